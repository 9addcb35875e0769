// The system calls behind the secrets on Windows: locking memory
// (VirtualLock), and reading a secrets file only once it is known to be a
// regular file of the user's own. A device is never opened: a name that is
// a device of DOS (COM1, CON, NUL, ...) or a \\.\ path is refused before
// anything is opened. Windows has no mode bits: the file's owner is checked,
// its access list is not (keep it in a folder of the user's own).

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "backend.h"
#include "process.h"
#include "secrets.h"

namespace {

// Whether the file's owner is the user running the program.
bool OwnedByUser(const char *Path) {
    PSID Owner = nullptr;
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    if (GetNamedSecurityInfoA(Path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &Owner, nullptr, nullptr, nullptr,
                              &Descriptor) != ERROR_SUCCESS)
        return false;
    bool Own = false;
    HANDLE Token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) {
        char Buffer[256];  // a TOKEN_USER with one SID (at most 68 bytes)
        DWORD Size = 0;
        if (GetTokenInformation(Token, TokenUser, Buffer, sizeof Buffer, &Size))
            Own = EqualSid(Owner, reinterpret_cast<TOKEN_USER *>(Buffer)->User.Sid) != 0;
        CloseHandle(Token);
    }
    LocalFree(Descriptor);
    return Own;
}

}  // namespace

bool LockMemory(const void *Buffer, size_t Length, std::string &Why) {
    if (VirtualLock(const_cast<void *>(Buffer), Length)) return true;
    Why = "VirtualLock: " + ProcessErrorText(GetLastError());
    return false;
}

bool ReadProtectedFile(const char *Path, char *Buffer, size_t Size, size_t &Length, std::string &Problem) {
    Length = 0;
    if (ProcessPathIsDevice(Path)) {
        Problem = "a device, not a file; name a file of KEY1=, KEY2=, PIN= and BACKDOOR= lines";
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA Before;
    if (!GetFileAttributesExA(Path, GetFileExInfoStandard, &Before)) {
        Problem = "cannot be read (" + ProcessErrorText(GetLastError()) + "); name your secrets file";
        return false;
    }
    if (Before.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) {
        Problem = "not a regular file; name a file of KEY1=, KEY2=, PIN= and BACKDOOR= lines";
        return false;
    }
    if (!OwnedByUser(Path)) {
        Problem = "not owned by the user running intlzr; it must be your own file (copy it as yourself) ";
        Problem += Printable(Path);
        return false;
    }
    HANDLE H = CreateFileA(Path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
        Problem = "cannot be read (" + ProcessErrorText(GetLastError()) + "); name your secrets file";
        return false;
    }
    if (GetFileType(H) != FILE_TYPE_DISK) {
        CloseHandle(H);
        Problem = "not a regular file; name a file of KEY1=, KEY2=, PIN= and BACKDOOR= lines";
        return false;
    }
    for (;;) {
        if (Length == Size) {
            char Extra;
            DWORD More = 0;
            BOOL Read = ReadFile(H, &Extra, 1, &More, nullptr);
            CloseHandle(H);
            if (!Read || More != 0) {
                char Text[100];  // the reason and a number
                std::snprintf(Text, sizeof Text, "longer than %zu bytes; a secrets file holds four lines", Size);
                Problem = Text;
                return false;
            }
            return true;
        }
        DWORD N = 0;
        if (!ReadFile(H, Buffer + Length, static_cast<DWORD>(Size - Length), &N, nullptr)) {
            Problem = "cannot be read (" + ProcessErrorText(GetLastError()) + ")";
            CloseHandle(H);
            return false;
        }
        if (N == 0) break;
        Length += N;
    }
    CloseHandle(H);
    return true;
}
