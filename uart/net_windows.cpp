// The socket calls of net.h on Winsock 2.
//
// Winsock reports its own error codes; each call here turns a failure into
// the errno value net.h promises (WSAEWOULDBLOCK -> EAGAIN, or EINPROGRESS
// for a connect under way), kept for NetError(). Windows has no signals to
// end a wait early, so a wait ends at least every quarter second with -1
// (a send or receive that waits: EINTR), and the caller looks at a pending
// stop as after a signal.
//
// Every socket stays non-blocking in the system: a look at a socket
// (NetRecv with Now) is then one plain recv(), where switching the mode or
// asking select() first would cost a call more each time (under wine a round
// trip to its server). A socket set blocking waits here instead, in select().
#include "net.h"

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdio>

namespace {

// A wait longer than this ends early (-1) so that a stop is seen.
constexpr int64_t WAKE_US = 250000;

// Winsock error codes and the errno values (and texts) they stand for.
struct Mapped {
    int Wsa;
    int Errno;
    const char *Text;
};
const Mapped Errors[] = {
    {WSAEWOULDBLOCK, EAGAIN, "Resource temporarily unavailable"},
    {WSAEINTR, EINTR, "Interrupted system call"},
    {WSAEINPROGRESS, EINPROGRESS, "Operation now in progress"},
    {WSAECONNREFUSED, ECONNREFUSED, "Connection refused"},
    {WSAETIMEDOUT, ETIMEDOUT, "Connection timed out"},
    {WSAECONNRESET, ECONNRESET, "Connection reset by peer"},
    {WSAECONNABORTED, ECONNABORTED, "Software caused connection abort"},
    {WSAESHUTDOWN, EPIPE, "Broken pipe"},
    {WSAENOTCONN, ENOTCONN, "Transport endpoint is not connected"},
    {WSAEADDRINUSE, EADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETUNREACH, ENETUNREACH, "Network is unreachable"},
    {WSAEHOSTUNREACH, EHOSTUNREACH, "No route to host"},
    {WSAEACCES, EACCES, "Permission denied"},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT, "Address family not supported by protocol"},
};

// What the caller asked of each open socket (a process has a handful).
struct Mode {
    bool Blocking = false;
    int64_t SendLimitUs = 0;   // 0: a blocking send waits as long as it takes
    double StalledSince = -1;  // when a blocking send first found no room
};
std::map<NetSocket, Mode> Modes;

double NowUs() {
    LARGE_INTEGER F, C;
    QueryPerformanceFrequency(&F);
    QueryPerformanceCounter(&C);
    return static_cast<double>(C.QuadPart) * 1e6 / static_cast<double>(F.QuadPart);
}

thread_local int LastError = 0;
thread_local int LastWsa = 0;  // for the text of an error without an errno value

// Winsock codes without an errno value of their own are passed on above this.
constexpr int UNMAPPED = 100000;

int Keep(int Wsa) {
    LastWsa = Wsa;
    for (const Mapped &M : Errors) {
        if (M.Wsa == Wsa) return LastError = M.Errno;
    }
    return LastError = UNMAPPED + Wsa;
}

int Failed() {
    Keep(WSAGetLastError());
    return -1;
}

void SetInherit(NetSocket S, bool Inherit) {
    SetHandleInformation(reinterpret_cast<HANDLE>(S), HANDLE_FLAG_INHERIT, Inherit ? HANDLE_FLAG_INHERIT : 0);
}

}  // namespace

bool NetStart() {
    static bool Started = false;
    if (Started) return true;
    WSADATA Data;
    int Rc = WSAStartup(MAKEWORD(2, 2), &Data);
    if (Rc != 0) {
        Keep(Rc);
        return false;
    }
    Started = true;
    return true;
}

NetSocket NetOpen(int Family, int Type, int Protocol) {
    NetSocket S = ::socket(Family, Type, Protocol);
    if (S == NET_NONE) {
        Failed();
        return S;
    }
    SetInherit(S, false);
    u_long NonBlocking = 1;
    ioctlsocket(S, static_cast<long>(FIONBIO), &NonBlocking);
    Modes[S] = Mode();
    return S;
}

void NetClose(NetSocket S) {
    if (S == NET_NONE) return;
    Modes.erase(S);
    ::closesocket(S);
}

int NetWaitTwo(NetSocket S1, int What1, NetSocket S2, int What2, int64_t Us, int &Got1, int &Got2) {
    Got1 = Got2 = 0;
    if (Us < 0) Us = 0;
    int64_t Slice = std::min(Us, WAKE_US);
    fd_set Read, Write, Error;
    FD_ZERO(&Read);
    FD_ZERO(&Write);
    FD_ZERO(&Error);
    int Count = 0;
    for (int I = 0; I < 2; ++I) {
        NetSocket S = I == 0 ? S1 : S2;
        int What = I == 0 ? What1 : What2;
        if (S == NET_NONE || (What & (NET_READ | NET_WRITE)) == 0) continue;  // no hang-up alone here
        if (What & NET_READ) FD_SET(S, &Read);
        if (What & NET_WRITE) FD_SET(S, &Write);
        FD_SET(S, &Error);  // a failed connect shows here
        ++Count;
    }
    if (Count == 0) {  // select() wants at least one socket
        Sleep(static_cast<DWORD>(Slice > 0 ? std::max<int64_t>(1, (Slice + 500) / 1000) : 0));
        return Slice < Us ? -1 : 0;
    }
    // Windows waits in whole milliseconds, rounding up: a wait for one
    // character time (4167 us at 2400 baud) would end near 5 ms. To the
    // nearest millisecond instead (at least one, so that nothing spins).
    int64_t Ms = Slice > 0 ? std::max<int64_t>(1, (Slice + 500) / 1000) : 0;
    struct timeval Tv;
    Tv.tv_sec = static_cast<long>(Ms / 1000);
    Tv.tv_usec = static_cast<long>(Ms % 1000 * 1000);
    int N = ::select(0, &Read, &Write, &Error, &Tv);
    if (N == SOCKET_ERROR) {
        Failed();
        return -1;
    }
    auto Found = [&](NetSocket S) {
        if (S == NET_NONE) return 0;
        return (FD_ISSET(S, &Read) ? NET_READ : 0) | (FD_ISSET(S, &Write) ? NET_WRITE : 0) |
               (FD_ISSET(S, &Error) ? NET_HANGUP : 0);
    };
    Got1 = Found(S1);
    Got2 = Found(S2);
    if (N > 0) return 1;
    return Slice < Us ? -1 : 0;
}

int NetWait(NetSocket S, int What, int64_t Us) {
    int Got1 = 0, Got2 = 0;
    return NetWaitTwo(S, What, NET_NONE, 0, Us, Got1, Got2);
}

int NetConnect(NetSocket S, const struct sockaddr *Address, socklen_t Length) {
    if (::connect(S, Address, Length) == 0) return 0;
    int Wsa = WSAGetLastError();
    if (Wsa == WSAEWOULDBLOCK) {
        LastWsa = Wsa;
        LastError = EINPROGRESS;  // under way, as a non-blocking connect says on POSIX
    } else {
        Keep(Wsa);
    }
    return -1;
}

int NetBind(NetSocket S, const struct sockaddr *Address, socklen_t Length) {
    return ::bind(S, Address, Length) == 0 ? 0 : Failed();
}

int NetListen(NetSocket S, int Backlog) {
    return ::listen(S, Backlog) == 0 ? 0 : Failed();
}

NetSocket NetAccept(NetSocket S, struct sockaddr_storage &Peer, socklen_t &Length) {
    Length = sizeof Peer;
    NetSocket C = ::accept(S, reinterpret_cast<struct sockaddr *>(&Peer), &Length);
    if (C == NET_NONE) {
        Failed();
        return C;
    }
    SetInherit(C, false);
    u_long NonBlocking = 1;
    ioctlsocket(C, static_cast<long>(FIONBIO), &NonBlocking);
    Modes[C] = Mode();
    return C;
}

// A wait that ended without the socket ready: -1 with EINTR (a stop may be
// pending), or EAGAIN once Mode's send limit has passed.
long Interrupted(int Error) {
    LastWsa = 0;
    LastError = Error;
    return -1;
}

long NetSend(NetSocket S, const void *Data, size_t Length) {
    int Count = static_cast<int>(std::min<size_t>(Length, 1 << 30));
    Mode &M = Modes[S];
    for (;;) {
        int N = ::send(S, static_cast<const char *>(Data), Count, 0);
        if (N != SOCKET_ERROR) {
            M.StalledSince = -1;
            return N;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK || !M.Blocking) return Failed();
        // No room: wait, as a blocking send would, up to the send limit
        // (counted over the calls, as the caller retries after each wake).
        if (M.StalledSince < 0) M.StalledSince = NowUs();
        double Left = M.SendLimitUs > 0 ? M.StalledSince + static_cast<double>(M.SendLimitUs) - NowUs() : WAKE_US;
        if (Left <= 0) {
            M.StalledSince = -1;
            return Interrupted(EAGAIN);
        }
        if (NetWait(S, NET_WRITE, static_cast<int64_t>(Left)) <= 0) return Interrupted(EINTR);
    }
}

long NetRecv(NetSocket S, void *Data, size_t Length, bool Now) {
    int Count = static_cast<int>(std::min<size_t>(Length, 1 << 30));
    for (;;) {
        int N = ::recv(S, static_cast<char *>(Data), Count, 0);
        if (N != SOCKET_ERROR) return N;
        if (WSAGetLastError() != WSAEWOULDBLOCK || Now || !Modes[S].Blocking) return Failed();
        if (NetWait(S, NET_READ, WAKE_US) <= 0) return Interrupted(EINTR);
    }
}

int NetConnectError(NetSocket S) {
    int Error = 0;
    int Len = sizeof Error;
    if (getsockopt(S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&Error), &Len) != 0) return Keep(WSAGetLastError());
    return Error == 0 ? 0 : Keep(Error);
}

void NetSetBlocking(NetSocket S, bool Blocking) {
    Modes[S].Blocking = Blocking;  // the system socket stays non-blocking
}

void NetSetNoDelay(NetSocket S) {
    BOOL On = TRUE;
    setsockopt(S, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&On), sizeof On);
}

void NetSetSendLimit(NetSocket S, int Seconds) {
    Modes[S].SendLimitUs = static_cast<int64_t>(Seconds) * 1000000;
}

void NetSetReuseAddress(NetSocket S) {
    // SO_REUSEADDR on Windows lets another program take a port in use; a
    // port left in TIME_WAIT can be bound again without it.
    BOOL On = TRUE;
    setsockopt(S, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&On), sizeof On);
}

void NetShutdownSend(NetSocket S) {
    ::shutdown(S, SD_SEND);
}

int NetError() {
    return LastError;
}

std::string NetErrorText(int Error) {
    for (const Mapped &M : Errors) {
        if (M.Errno == Error) return M.Text;
    }
    int Wsa = Error >= UNMAPPED ? Error - UNMAPPED : LastWsa;
    char Text[256];  // Winsock's messages are one sentence
    DWORD N = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(Wsa), 0, Text, sizeof Text, nullptr);
    while (N > 0 && (Text[N - 1] == '\n' || Text[N - 1] == '\r' || Text[N - 1] == '.'))
        Text[--N] = '\0';
    if (N == 0) std::snprintf(Text, sizeof Text, "Winsock error %d", Wsa);
    return Text;
}

std::string NetResolveText(int Result) {
    return NetErrorText(Keep(Result));
}
