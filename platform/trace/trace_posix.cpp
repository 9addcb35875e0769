// The trace file on POSIX (opened in trace.cpp through files.h): written
// with retries, closed; and a trace opened for reading.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "files.h"
#include "process.h"
#include "trace_file.h"

namespace {

// Path opened with Flags (O_NONBLOCK among them: a FIFO must not hang the
// open), only when it is a regular file: a device is refused before it is
// opened (opening a serial port alone changes its modem lines), anything
// else once it is. St receives its status.
int OpenRegular(const std::string &Path, int Flags, struct stat &St, std::string &Why) {
    if (ProcessPathIsDevice(Path.c_str())) {
        Why = "not a regular file";
        return -1;
    }
    int Fd = open(Path.c_str(), Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) {
        Why = std::strerror(errno);
        return -1;
    }
    if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        Why = "not a regular file";
        close(Fd);
        return -1;
    }
    return Fd;
}

}  // namespace

bool TraceFileWrite(int Fd, const char *Data, size_t Length, std::string &Why) {
    while (Length > 0) {
        ssize_t Done = write(Fd, Data, Length);
        if (Done < 0) {
            if (errno == EINTR) continue;
            Why = std::strerror(errno);
            return false;
        }
        Data += Done;
        Length -= static_cast<size_t>(Done);
    }
    return true;
}

int TraceFileOpenToRead(const std::string &Path, std::string &Why) {
    // Only a regular file is read: a device such as /dev/zero never ends.
    struct stat St;
    return OpenRegular(Path, O_RDONLY, St, Why);
}

long TraceFileRead(int Fd, char *Data, size_t Size, std::string &Why) {
    for (;;) {
        ssize_t Done = read(Fd, Data, Size);
        if (Done >= 0) return static_cast<long>(Done);
        if (errno == EINTR) continue;
        Why = std::strerror(errno);
        return -1;
    }
}

void TraceFileClose(int Fd) {
    if (Fd >= 0) close(Fd);
}
