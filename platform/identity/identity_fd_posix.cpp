// The descriptor source's calls on POSIX: a pipe or socket the program
// inherits, made non-blocking; read and waited on with poll.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "identity.h"
#include "identity_fd.h"

std::string CheckIdentityDescriptor(long long Fd) {
    if (Fd < 3 || Fd > 1000000) return "it needs a descriptor number from 3 up";
    int D = static_cast<int>(Fd);
    int Flags = fcntl(D, F_GETFL);
    if (Flags < 0) return "not an open descriptor";
    if ((Flags & O_ACCMODE) == O_WRONLY) return "not open for reading";
    if (fcntl(D, F_SETFL, Flags | O_NONBLOCK) < 0) return "cannot be made non-blocking";
    int FdFlags = fcntl(D, F_GETFD);
    if (FdFlags >= 0) fcntl(D, F_SETFD, FdFlags | FD_CLOEXEC);
    return "";
}

long ReadIdentityDescriptor(long long Fd, char *Buf, size_t Size) {
    ssize_t N;
    do {
        N = read(static_cast<int>(Fd), Buf, Size);
    } while (N < 0 && errno == EINTR);
    if (N < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return N == 0 ? -1 : static_cast<long>(N);
}

bool WaitIdentityDescriptor(long long Fd, int64_t MaxUs) {
    struct pollfd P = {static_cast<int>(Fd), POLLIN, 0};
    int Ms = static_cast<int>((MaxUs + 999) / 1000);
    return poll(&P, 1, Ms) > 0;  // a signal (EINTR) ends the wait: the seam takes the stop
}

void CloseIdentityDescriptor(long long Fd) {
    close(static_cast<int>(Fd));
}
