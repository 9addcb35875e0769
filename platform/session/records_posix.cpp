// The record file's OS calls on POSIX: an O_APPEND descriptor (every write
// lands at the end, whoever else appends) of the user's own file, one write
// a record (cut back when it stops short), fdatasync.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "records.h"

std::string AppendDurably(int Fd, const std::string &Text) {
    // Where the record begins: what a write that stops short adds is cut
    // off again, so that the file holds whole lines only.
    HoldRecordFile(Fd, true);
    int64_t Begin = FileSize(Fd);
    ssize_t N;
    do {
        N = write(Fd, Text.data(), Text.size());
    } while (N < 0 && errno == EINTR);
    int WriteError = errno;
    HoldRecordFile(Fd, false);
    if (N < 0) return std::strerror(WriteError);  // nothing was written
    // A second write for the rest could land after another program's line.
    if (static_cast<size_t>(N) != Text.size()) {
        // Cut only when the file grew by this write alone: had another
        // program appended meanwhile, its line would go too.
        std::string Why;
        if (Begin >= 0 && FileSize(Fd) == Begin + N) FileCutBack(Fd, Begin, Why);
        return "the record was written only in part (disk full?)";
    }
    int R;
    do {
        R = fdatasync(Fd);
    } while (R < 0 && errno == EINTR);
    if (R < 0) return std::strerror(errno);
    return "";
}

void HoldRecordFile(int Fd, bool Hold) {
    while (flock(Fd, Hold ? LOCK_EX : LOCK_UN) < 0 && errno == EINTR) {
    }
}

void CloseRecordFile(int Fd) {
    close(Fd);
}
