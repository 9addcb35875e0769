// A whole file written safely on POSIX: a temporary file made beside it
// (mkstemp: created anew, never through a link), written, made durable, then
// renamed over the name. A name that is a symbolic link, anything but a
// regular file, or a file of another user is refused; the link's target is
// never written. The file gets the mode a new file of the user's gets
// (0666 less the umask: 0640 under umask 027). The temporary file's name is
// kept where a signal handler can remove it (RemoveUnfinishedFile).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "process.h"
#include "report.h"

namespace report {

namespace {

std::string Reason() {
    return ProcessErrorText(static_cast<unsigned long>(errno));
}

// The temporary file being written, for a signal handler ("" when none).
char Unfinished[4096];

// Every signal held off while the temporary file comes and goes, so that a
// handler sees it either named or gone.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t All;
        sigfillset(&All);
        sigprocmask(SIG_BLOCK, &All, &Before);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &Before, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t Before;
};

mode_t NewFileMode() {
    mode_t Mask = umask(0);
    umask(Mask);
    return static_cast<mode_t>(0666 & ~Mask);
}

}  // namespace

void RemoveUnfinishedFile() {
    if (Unfinished[0]) unlink(Unfinished);
}

std::string WriteFileReplacing(const std::string &Path, const std::string &Content) {
    return WriteFileReplacingInPieces(Path, [&](const PieceSink &Put) { Put(Content); });
}

std::string WriteFileReplacingInPieces(const std::string &Path, const std::function<void(const PieceSink &)> &Make) {
    if (Path.empty()) return "no file name";
    struct stat St;
    if (lstat(Path.c_str(), &St) == 0) {
        if (S_ISLNK(St.st_mode)) return "it is a symbolic link, which is not followed: name the file itself";
        if (!S_ISREG(St.st_mode)) return "it exists and is not a regular file";
        if (St.st_uid != geteuid())
            return "it belongs to another user (uid " + std::to_string(St.st_uid) +
                   "), whose file is not replaced: name a file of your own";
    } else if (errno != ENOENT) {
        return Reason();
    }
    size_t Slash = Path.rfind('/');
    std::string Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
    std::string Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    if (Base.empty()) return "it names a folder, not a file";
    std::string Temp = Dir + "/." + Base + ".XXXXXX";
    if (Temp.size() >= sizeof Unfinished) return "its name is too long";
    std::vector<char> Name(Temp.begin(), Temp.end());
    Name.push_back('\0');
    int Fd;
    {
        SignalsHeld Held;
        Fd = mkstemp(Name.data());
        if (Fd >= 0) std::memcpy(Unfinished, Name.data(), Name.size());
    }
    if (Fd < 0) return Reason();
    std::string Why;
    auto Write = [&](const char *P, size_t Left) {
        while (Left > 0 && Why.empty()) {
            ssize_t N = write(Fd, P, Left);
            if (N < 0 && errno == EINTR) continue;
            if (N <= 0) {
                Why = N < 0 ? Reason() : "nothing could be written";
                break;
            }
            P += N;
            Left -= static_cast<size_t>(N);
        }
    };
    // Small pieces gathered up to a block; a large one written as it is.
    constexpr size_t Block = 1 << 20;
    std::string Gathered;
    Make([&](const std::string &Piece) {
        if (!Why.empty()) return;
        if (Gathered.size() + Piece.size() > Block) {
            Write(Gathered.data(), Gathered.size());
            Gathered.clear();
        }
        if (Piece.size() >= Block)
            Write(Piece.data(), Piece.size());
        else
            Gathered += Piece;
    });
    Write(Gathered.data(), Gathered.size());
    if (Why.empty() && fchmod(Fd, NewFileMode()) != 0) Why = Reason();
    if (Why.empty() && fsync(Fd) != 0) Why = Reason();
    if (close(Fd) != 0 && Why.empty()) Why = Reason();
    SignalsHeld Held;
    if (Why.empty() && rename(Name.data(), Path.c_str()) != 0) Why = Reason();
    if (!Why.empty()) unlink(Name.data());
    Unfinished[0] = '\0';
    return Why;
}

}  // namespace report
