// The socket calls of net.h on BSD sockets.
#include "net.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

bool NetStart() {
    return true;
}

NetSocket NetOpen(int Family, int Type, int Protocol) {
    return ::socket(Family, Type | SOCK_CLOEXEC | SOCK_NONBLOCK, Protocol);
}

void NetClose(NetSocket S) {
    if (S != NET_NONE) ::close(S);
}

static short Events(int What) {
    return static_cast<short>(((What & NET_READ) ? POLLIN : 0) | ((What & NET_WRITE) ? POLLOUT : 0) |
                              ((What & NET_HANGUP) ? POLLRDHUP : 0));
}

static int Got(short Revents) {
    return ((Revents & POLLIN) ? NET_READ : 0) | ((Revents & POLLOUT) ? NET_WRITE : 0) |
           ((Revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) ? NET_HANGUP : 0);
}

int NetWaitTwo(NetSocket S1, int What1, NetSocket S2, int What2, int64_t Us, int &Got1, int &Got2) {
    struct pollfd P[2] = {{S1, Events(What1), 0}, {S2, Events(What2), 0}};
    if (Us < 0) Us = 0;
    struct timespec Ts;
    Ts.tv_sec = static_cast<time_t>(Us / 1000000);
    Ts.tv_nsec = static_cast<long>((Us % 1000000) * 1000);
    int N = ppoll(P, 2, &Ts, nullptr);  // a negative descriptor is left out
    Got1 = S1 != NET_NONE ? Got(P[0].revents) : 0;
    Got2 = S2 != NET_NONE ? Got(P[1].revents) : 0;
    return N < 0 ? -1 : (N > 0 ? 1 : 0);
}

int NetWait(NetSocket S, int What, int64_t Us) {
    int Got1 = 0, Got2 = 0;
    return NetWaitTwo(S, What, NET_NONE, 0, Us, Got1, Got2);
}

int NetConnect(NetSocket S, const struct sockaddr *Address, socklen_t Length) {
    return ::connect(S, Address, Length);
}
int NetBind(NetSocket S, const struct sockaddr *Address, socklen_t Length) {
    return ::bind(S, Address, Length);
}
int NetListen(NetSocket S, int Backlog) {
    return ::listen(S, Backlog);
}

NetSocket NetAccept(NetSocket S, struct sockaddr_storage &Peer, socklen_t &Length) {
    Length = sizeof Peer;
    return ::accept4(S, reinterpret_cast<struct sockaddr *>(&Peer), &Length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

long NetSend(NetSocket S, const void *Data, size_t Length) {
    return static_cast<long>(::send(S, Data, Length, MSG_NOSIGNAL | MSG_DONTWAIT));
}

long NetRecv(NetSocket S, void *Data, size_t Length) {
    return static_cast<long>(::recv(S, Data, Length, MSG_DONTWAIT));
}

bool NetMayRead(NetSocket S) {
    (void)S;
    return true;
}

int NetConnectError(NetSocket S) {
    int Error = 0;
    socklen_t Len = sizeof Error;
    if (getsockopt(S, SOL_SOCKET, SO_ERROR, &Error, &Len) != 0) return errno;
    return Error;
}

void NetSetNoDelay(NetSocket S) {
    int On = 1;
    setsockopt(S, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
}

void NetSetReuseAddress(NetSocket S) {
    int On = 1;
    setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
}

void NetShutdownSend(NetSocket S) {
    ::shutdown(S, SHUT_WR);
}

int NetError() {
    return errno;
}

std::string NetErrorText(int Error) {
    return std::strerror(Error);
}

std::string NetResolveText(int Result) {
    return Result == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(Result);
}
