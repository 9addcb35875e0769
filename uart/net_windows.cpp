// The socket calls of net.h on Winsock 2.
//
// Winsock reports its own error codes; each call here turns a failure into
// the errno value net.h promises (WSAEWOULDBLOCK -> EAGAIN, or EINPROGRESS
// for a connect under way), kept for NetError(). Windows has no signals to
// end a wait early, so a wait ends at least every quarter second with -1,
// and the caller looks at a pending stop as after a signal.
//
// Every socket is non-blocking: a look at one is one plain recv() (under
// wine each call is a round trip to its server, so no select() before it),
// and a wait for one socket's data alone is one wait on an event of its own.
#include "net.h"

#include <algorithm>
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

// The one socket waited on for reading alone (the RFC 2217 line, once or
// twice a character): its network events set an auto-reset event of its
// own, and the wait is one wait on that event, where select() takes wine
// more than one round trip to its server. A recv() re-arms the socket's
// read event; data that is still unread, or arrived since, sets the event
// again.
struct ReadWatch {
    NetSocket Socket = NET_NONE;
    HANDLE Event = nullptr;
};
ReadWatch Watch;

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
    return S;
}

void NetClose(NetSocket S) {
    if (S == NET_NONE) return;
    if (Watch.Socket == S) Watch.Socket = NET_NONE;  // a new socket may get the same handle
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
    // The wait to the microsecond: Windows rounds it up to its timer's
    // step, wine keeps it. A wait cut to the nearest millisecond would end
    // before the clock's event (4 ms for the 4167 us of a character at 2400
    // baud) and need a second wait, a second system call, for the rest.
    struct timeval Tv;
    Tv.tv_sec = static_cast<long>(Slice / 1000000);
    Tv.tv_usec = static_cast<long>(Slice % 1000000);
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

namespace {

// NtWaitForSingleObject: a wait to 100 ns (WaitForSingleObject takes
// milliseconds); nullptr where ntdll does not offer it.
using NtWaitFn = LONG(WINAPI *)(HANDLE, BOOLEAN, PLARGE_INTEGER);
NtWaitFn NtWait() {
    static NtWaitFn Fn = reinterpret_cast<NtWaitFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtWaitForSingleObject")));
    return Fn;
}

// 1 readable (or closed), 0 timed out, -1 a slice ended early; -2: this
// socket cannot be watched so, the caller takes select().
int WaitReadable(NetSocket S, int64_t Us) {
    if (!NtWait()) return -2;
    if (Watch.Socket != S) {
        if (!Watch.Event) Watch.Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!Watch.Event) return -2;
        if (WSAEventSelect(S, Watch.Event, FD_READ | FD_ACCEPT | FD_CLOSE) != 0) return -2;
        Watch.Socket = S;
    }
    if (Us < 0) Us = 0;
    int64_t Slice = std::min(Us, WAKE_US);
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = -Slice * 10;  // relative, in 100 ns
    LONG Status = NtWait()(Watch.Event, FALSE, &Timeout);
    if (Status == 0) return 1;  // STATUS_SUCCESS: signalled
    if (Status == static_cast<LONG>(WAIT_TIMEOUT)) return Slice < Us ? -1 : 0;
    return -2;
}

}  // namespace

bool NetMayRead(NetSocket S) {
    // The socket's read event is set by whatever arrived (or the peer's end)
    // since it was last taken; a look takes it, and the recv() that follows
    // re-arms it (so a byte that arrives meanwhile sets it again). One call,
    // where a recv() that finds nothing is two round trips under wine.
    if (Watch.Socket != S || !NtWait()) return true;
    LARGE_INTEGER Now;
    Now.QuadPart = 0;
    return NtWait()(Watch.Event, FALSE, &Now) != static_cast<LONG>(WAIT_TIMEOUT);
}

int NetWait(NetSocket S, int What, int64_t Us) {
    if (What == NET_READ && S != NET_NONE) {
        int Got = WaitReadable(S, Us);
        if (Got != -2) return Got;
    }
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
    return C;
}

long NetSend(NetSocket S, const void *Data, size_t Length) {
    int N = ::send(S, static_cast<const char *>(Data), static_cast<int>(std::min<size_t>(Length, 1 << 30)), 0);
    return N == SOCKET_ERROR ? Failed() : N;
}

long NetRecv(NetSocket S, void *Data, size_t Length) {
    int N = ::recv(S, static_cast<char *>(Data), static_cast<int>(std::min<size_t>(Length, 1 << 30)), 0);
    return N == SOCKET_ERROR ? Failed() : N;
}


int NetConnectError(NetSocket S) {
    int Error = 0;
    int Len = sizeof Error;
    if (getsockopt(S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&Error), &Len) != 0) return Keep(WSAGetLastError());
    return Error == 0 ? 0 : Keep(Error);
}

void NetSetNoDelay(NetSocket S) {
    BOOL On = TRUE;
    setsockopt(S, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&On), sizeof On);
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
