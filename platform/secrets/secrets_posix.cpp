// The system calls behind the secrets: locking memory, and opening and
// reading a secrets file only once it is known to be the user's own,
// private, regular file.

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "secrets.h"
#include "text.h"

bool LockMemory(const void *Buffer, size_t Length, std::string &Why) {
    // The system call itself: the sanitizers' runtimes make mlock() a no-op
    // that reports success, and the sanitizer build must lock the same.
    if (syscall(SYS_mlock, Buffer, Length) == 0) return true;
    int Error = errno;
    struct rlimit Limit;
    char Text[160];  // the reason (under 60 characters) and a number
    if (getrlimit(RLIMIT_MEMLOCK, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY) {
        std::snprintf(Text, sizeof Text, "mlock: %s; locked-memory limit %llu KiB", std::strerror(Error),
                      static_cast<unsigned long long>(Limit.rlim_cur / 1024));
    } else {
        std::snprintf(Text, sizeof Text, "mlock: %s", std::strerror(Error));
    }
    Why = Text;
    return false;
}

// Reads Fd to its end into Buffer (Size bytes), Length what was read. Full
// when Buffer filled and at least one more byte was there. False with the
// reason in Problem when a read fails; the caller closes Fd.
static bool ReadToEnd(int Fd, char *Buffer, size_t Size, size_t &Length, bool &Full, std::string &Problem,
                      int (*Stopped)() = nullptr) {
    Full = false;
    for (;;) {
        if (Stopped && Stopped()) return false;
        if (Stopped) {
            // Each read waits in slices, so that a stop is seen (its signal
            // interrupts the wait; one just before it, by the next slice).
            pollfd P = {Fd, POLLIN, 0};
            int Ready = poll(&P, 1, 200);
            if (Ready == 0 || (Ready < 0 && errno == EINTR)) continue;
        }
        if (Length == Size) {
            char Extra;
            ssize_t More = read(Fd, &Extra, 1);
            if (More < 0 && errno == EINTR) continue;
            Full = More != 0;
            return true;
        }
        ssize_t N = read(Fd, Buffer + Length, Size - Length);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) {
            Problem = std::string("cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        if (N == 0) return true;
        Length += static_cast<size_t>(N);
    }
}

bool ReadProtectedFile(const char *Path, char *Buffer, size_t Size, size_t &Length, std::string &Problem) {
    Length = 0;
    // Looked at before it is opened (files.h): a device (a serial port above
    // all) is never opened, a link never followed, and a file of someone
    // else's or open to others is never read.
    FileRefusal Refusal;
    int Fd = FileOpenOwn(Path, FILE_READ | FILE_PRIVATE, Refusal);
    char Text[200];  // the longest reason below is about 150 characters with its numbers
    switch (Refusal.Problem) {
        case FILE_OK:
            break;
        case FILE_NOT_REGULAR:
            Problem = "not a regular file; name a file of KEY1=, KEY2=, PIN= and BACKDOOR= lines";
            return false;
        case FILE_LINK:
            Problem = "a symbolic link, which is never followed; name the file itself";
            return false;
        case FILE_NOT_OWN:
            std::snprintf(Text, sizeof Text,
                          "owned by uid %s, not by the user running intlzr (uid %s); it must be your own file "
                          "(chown it, or copy it as yourself), then chmod 600 ",
                          Refusal.Owner.c_str(), Refusal.User.c_str());
            Problem = Text + Printable(Path);
            return false;
        case FILE_OPEN_TO_OTHERS:
            std::snprintf(Text, sizeof Text, "readable or writable by group or others (mode %04o); chmod 600 ",
                          Refusal.Mode);
            Problem = Text + Printable(Path);
            return false;
        case FILE_CHANGED:
            Problem = "changed while it was opened; try again";
            return false;
        case FILE_CANNOT_OPEN:
        case FILE_CANNOT_CHECK:
        case FILE_MODE_NOT_SET:
            Problem = "cannot be read (" + Refusal.Why + "); name your secrets file";
            return false;
    }
    bool Full = false;
    bool Read = ReadToEnd(Fd, Buffer, Size, Length, Full, Problem);
    close(Fd);
    if (Read && Full) {
        std::snprintf(Text, sizeof Text, "longer than %zu bytes; a secrets file holds four lines", Size);
        Problem = Text;
        return false;
    }
    return Read;
}

bool ReadInheritedPipe(long long Descriptor, char *Buffer, size_t Size, size_t &Length, std::string &Problem,
                       int (*Stopped)()) {
    Length = 0;
    struct stat St;
    if (Descriptor < 3 || Descriptor > 1000000) {
        Problem = "it needs a descriptor number from 3 up";
        return false;
    }
    int Fd = static_cast<int>(Descriptor);
    if (fstat(Fd, &St) != 0) {
        Problem = "not an open descriptor; pass the read end of a pipe";
        return false;
    }
    if (!S_ISFIFO(St.st_mode) && !S_ISSOCK(St.st_mode)) {
        close(Fd);
        Problem = "not a pipe; the secrets never come from a file this way, pass the read end of a pipe";
        return false;
    }
    // Its writer may hold it open: a stop noted ends the read.
    bool Full = false;
    bool Read = ReadToEnd(Fd, Buffer, Size, Length, Full, Problem, Stopped);
    close(Fd);
    if (Stopped && Stopped()) {
        Problem.clear();
        return false;
    }
    if (Read && Full) {
        Problem = "more than " + std::to_string(Size) + " bytes; the pipe takes the four lines of a secrets file";
        return false;
    }
    return Read;
}
