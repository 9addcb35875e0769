// The descriptor source's calls on Windows: the number is an inherited
// handle's value (an anonymous pipe), looked at with PeekNamedPipe so that a
// read never blocks.

#include <windows.h>

#include <string>

#include "identity.h"
#include "identity_fd.h"

namespace {
HANDLE AsHandle(long long Fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(Fd));
}
}  // namespace

std::string CheckIdentityDescriptor(long long Fd) {
    if (Fd <= 0) return "it needs an inherited handle's number";
    HANDLE H = AsHandle(Fd);
    if (GetFileType(H) != FILE_TYPE_PIPE) return "not a pipe";
    SetHandleInformation(H, HANDLE_FLAG_INHERIT, 0);
    return "";
}

long ReadIdentityDescriptor(long long Fd, char *Buf, size_t Size) {
    HANDLE H = AsHandle(Fd);
    DWORD Ready = 0;
    if (!PeekNamedPipe(H, nullptr, 0, nullptr, &Ready, nullptr)) return -1;  // its end
    if (Ready == 0) return 0;
    DWORD Got = 0;
    if (!ReadFile(H, Buf, static_cast<DWORD>(Size < Ready ? Size : Ready), &Got, nullptr) || Got == 0) return -1;
    return static_cast<long>(Got);
}

bool WaitIdentityDescriptor(long long Fd, int64_t MaxUs) {
    // A pipe cannot be waited on: looked at every 10 ms.
    int64_t Slice = MaxUs < 10000 ? MaxUs : 10000;
    Sleep(static_cast<DWORD>((Slice + 999) / 1000));
    DWORD Ready = 0;
    return !PeekNamedPipe(AsHandle(Fd), nullptr, 0, nullptr, &Ready, nullptr) || Ready > 0;
}

void CloseIdentityDescriptor(long long Fd) {
    CloseHandle(AsHandle(Fd));
}
