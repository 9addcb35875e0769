// Preloaded (LD_PRELOAD) into a program under test so that the calls that
// finish a file fail as a failing disk makes them fail (EIO):
//   INTLZR_FAIL_FCHMOD=1           every fchmod
//   INTLZR_FAIL_FSYNC=1            every fsync
//   INTLZR_FAIL_CLOSE=PREFIX       the close of a file whose name starts with PREFIX
//                                  (the file is closed all the same)
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class Call> Call Next(const char *Name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, Name));
}

bool NamedWith(int Fd, const char *Prefix) {
    char Link[64], Target[4096];
    std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
    ssize_t N = readlink(Link, Target, sizeof Target - 1);
    if (N <= 0) return false;
    Target[N] = '\0';
    const char *Base = std::strrchr(Target, '/');
    Base = Base ? Base + 1 : Target;
    return std::strncmp(Base, Prefix, std::strlen(Prefix)) == 0;
}

}  // namespace

extern "C" int fchmod(int Fd, mode_t Mode) {
    if (std::getenv("INTLZR_FAIL_FCHMOD")) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(int, mode_t)>("fchmod")(Fd, Mode);
}

extern "C" int fsync(int Fd) {
    if (std::getenv("INTLZR_FAIL_FSYNC")) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(int)>("fsync")(Fd);
}

extern "C" int close(int Fd) {
    const char *Prefix = std::getenv("INTLZR_FAIL_CLOSE");
    bool Fail = Prefix && *Prefix && NamedWith(Fd, Prefix);
    int Result = Next<int (*)(int)>("close")(Fd);
    if (Fail && Result == 0) {
        errno = EIO;
        return -1;
    }
    return Result;
}
