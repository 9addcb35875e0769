// A file of the user's own on POSIX. What is at the path is looked at
// (lstat) before anything is opened: a device is never opened (opening a
// serial port alone changes its modem lines), a symbolic link never
// followed. A missing file is made with O_CREAT|O_EXCL, so that its mode is
// set on a file this process has just made and never on one found there; an
// existing one is opened without O_CREAT and O_NOFOLLOW, and what was opened
// (fstat) is checked again: a regular file, the user's own, closed to others.
// O_NONBLOCK: a FIFO put there since must not hang the open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "text.h"

namespace {

int OpenNoFollow(const char *Path, int Flags, mode_t Mode) {
    int Fd;
    do {
        Fd = open(Path, Flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, Mode);
    } while (Fd < 0 && errno == EINTR);
    return Fd;
}

bool Refuse(FileRefusal &Refusal, FileProblem Problem, const std::string &Why = "") {
    Refusal.Problem = Problem;
    Refusal.Why = Why;
    return false;
}

// The rules on what is at the path, or on what was opened.
bool Acceptable(const struct stat &St, int How, FileRefusal &Refusal) {
    if (S_ISLNK(St.st_mode)) return Refuse(Refusal, FILE_LINK);
    if (!S_ISREG(St.st_mode)) return Refuse(Refusal, FILE_NOT_REGULAR);
    if (St.st_uid != geteuid() && !((How & FILE_ANY_OWNER) && !(How & FILE_APPEND))) {
        Refusal.Owner = std::to_string(St.st_uid);
        Refusal.User = std::to_string(geteuid());
        return Refuse(Refusal, FILE_NOT_OWN);
    }
    mode_t Closed = (How & FILE_PRIVATE) ? (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) : (S_IWGRP | S_IWOTH);
    if (St.st_mode & Closed) {
        Refusal.Mode = static_cast<unsigned>(St.st_mode & 07777);
        return Refuse(Refusal, FILE_OPEN_TO_OTHERS);
    }
    return true;
}

}  // namespace

int FileOpenOwn(const char *Path, int How, FileRefusal &Refusal) {
    Refusal = FileRefusal();
    // Appending, the file is also read: its last byte, after a cut-off line.
    int Access = (How & FILE_APPEND) ? (O_RDWR | O_APPEND) : O_RDONLY;
    mode_t NewMode = (How & FILE_PRIVATE) ? 0600 : 0640;
    // A file removed between the two opens is made afresh: twice at most.
    for (int Try = 0; Try < 3; ++Try) {
        struct stat Before;
        if (lstat(Path, &Before) == 0) {
            if (!Acceptable(Before, How, Refusal)) return -1;
            int Fd = OpenNoFollow(Path, Access, 0);
            if (Fd < 0 && errno == ENOENT && (How & FILE_APPEND)) continue;
            if (Fd < 0) {
                int Error = errno;
                if (Error == ELOOP)
                    Refuse(Refusal, FILE_LINK);
                else if (Error == ENXIO)
                    Refuse(Refusal, FILE_NOT_REGULAR);  // a FIFO without a reader
                else
                    Refuse(Refusal, FILE_CANNOT_OPEN, std::strerror(Error));
                return -1;
            }
            struct stat After;
            if (fstat(Fd, &After) != 0 || !Acceptable(After, How, Refusal)) {
                if (Refusal.Problem == FILE_OK) Refuse(Refusal, FILE_CHANGED);
                close(Fd);
                return -1;
            }
            if (After.st_dev != Before.st_dev || After.st_ino != Before.st_ino) {
                close(Fd);
                Refuse(Refusal, FILE_CHANGED);
                return -1;
            }
            int Flags = fcntl(Fd, F_GETFL);
            if (Flags >= 0) fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK);
            return Fd;
        }
        if (errno != ENOENT || !(How & FILE_APPEND)) {
            Refuse(Refusal, FILE_CANNOT_OPEN, std::strerror(errno));
            return -1;
        }
        int Fd = OpenNoFollow(Path, Access | O_CREAT | O_EXCL, NewMode);
        if (Fd < 0 && errno == EEXIST) continue;  // made by someone else meanwhile: looked at as theirs
        if (Fd < 0) {
            Refuse(Refusal, FILE_CANNOT_OPEN, std::strerror(errno));
            return -1;
        }
        // Made here, now: the umask may have taken bits off a private file's
        // 0600 (the owner's own write among them); it is set exactly.
        struct stat Made;
        if ((How & FILE_PRIVATE) && (fstat(Fd, &Made) != 0 || (Made.st_mode & 07777) != NewMode) &&
            fchmod(Fd, NewMode) != 0) {
            Refuse(Refusal, FILE_MODE_NOT_SET, std::strerror(errno));
            close(Fd);
            return -1;
        }
        int Flags = fcntl(Fd, F_GETFL);
        if (Flags >= 0) fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK);
        return Fd;
    }
    Refuse(Refusal, FILE_CHANGED);
    return -1;
}

std::string FileRefusalText(const FileRefusal &Refusal, const std::string &Path, int How) {
    const std::string Shown = Printable(Path);
    char Mode[8];  // four octal digits
    std::snprintf(Mode, sizeof Mode, "%04o", Refusal.Mode);
    switch (Refusal.Problem) {
        case FILE_OK:
            return "";
        case FILE_NOT_REGULAR:
            return "not a regular file";
        case FILE_LINK:
            return "a symbolic link, which is never followed; remove the link " + Shown + ", or name the file itself";
        case FILE_NOT_OWN:
            return "owned by uid " + Refusal.Owner + ", not by the user running the program (uid " + Refusal.User +
                   "); move " + Shown + " away, or name a file of your own";
        case FILE_OPEN_TO_OTHERS:
            return (How & FILE_PRIVATE)
                       ? std::string("readable or writable by group or others (mode ") + Mode + "); chmod 600 " + Shown
                       : std::string("writable by group or others (mode ") + Mode + "); chmod go-w " + Shown;
        case FILE_CHANGED:
            return "changed while it was opened; try again";
        case FILE_MODE_NOT_SET:
            return "its mode cannot be set to 0600 (" + Refusal.Why + ")";
        case FILE_CANNOT_OPEN:
        case FILE_CANNOT_CHECK:
            break;
    }
    return Refusal.Why;
}

bool FileEndsInNewline(int Fd) {
    struct stat St;
    if (fstat(Fd, &St) != 0) return false;
    if (St.st_size == 0) return true;
    char Last = 0;
    if (pread(Fd, &Last, 1, St.st_size - 1) == 1) return Last == '\n';
    return false;
}

int64_t FileSize(int Fd) {
    struct stat St;
    if (fstat(Fd, &St) != 0) return -1;
    return static_cast<int64_t>(St.st_size);
}

bool FileCutBack(int Fd, int64_t Size, std::string &Why) {
    int R;
    do {
        R = ftruncate(Fd, static_cast<off_t>(Size));
    } while (R < 0 && errno == EINTR);
    if (R == 0) return true;
    Why = std::strerror(errno);
    return false;
}

namespace {

// Path made absolute by its text alone: the current folder before a
// relative one, "." and empty parts taken out, ".." taking the part before.
std::string AbsoluteByText(const std::string &Path) {
    std::string Full = Path;
    if (Full[0] != '/') {
        char *Here = getcwd(nullptr, 0);
        Full = std::string(Here ? Here : "") + "/" + Path;
        std::free(Here);
    }
    std::vector<std::string> Parts;
    for (size_t Begin = 0; Begin <= Full.size();) {
        size_t End = Full.find('/', Begin);
        if (End == std::string::npos) End = Full.size();
        std::string Part = Full.substr(Begin, End - Begin);
        if (Part == "..") {
            if (!Parts.empty()) Parts.pop_back();
        } else if (!Part.empty() && Part != ".") {
            Parts.push_back(Part);
        }
        Begin = End + 1;
    }
    std::string Out;
    for (const std::string &Part : Parts)
        Out += "/" + Part;
    return Out.empty() ? "/" : Out;
}

}  // namespace

std::string FileIdentity(const std::string &Path) {
    if (Path.empty()) return "";
    struct stat St;
    if (stat(Path.c_str(), &St) == 0) {  // follows links; opens nothing
        if (S_ISCHR(St.st_mode) || S_ISBLK(St.st_mode))
            return std::string(S_ISCHR(St.st_mode) ? "character" : "block") + " device " +
                   std::to_string(static_cast<unsigned long long>(St.st_rdev));
        return "file " + std::to_string(static_cast<unsigned long long>(St.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(St.st_ino));
    }
    // Not there yet: its folder as the system finds it (links, "." and ".."
    // resolved), then its own name; a folder that is not there either by
    // the text alone.
    size_t Slash = Path.rfind('/');
    std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
    std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    if (!Name.empty() && Name != "." && Name != "..") {
        if (char *Resolved = realpath(Folder.c_str(), nullptr)) {
            std::string Text = Resolved;
            std::free(Resolved);
            return "path " + Text + (Text == "/" ? "" : "/") + Name;
        }
    }
    return "path " + AbsoluteByText(Path);
}
