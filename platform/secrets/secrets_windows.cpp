// The system calls behind the secrets on Windows: locking memory
// (VirtualLock), and reading a secrets file only once it is known to be a
// regular file of the user's own that nobody else may read or write. A
// device is never opened: a name that is a device of DOS (COM1, CON, NUL,
// ...) or a \\.\ path is refused before anything is opened. In place of
// the mode bits, the file's access list is read: an entry that lets any
// account but the user, SYSTEM or the Administrators (who can take any file
// of the machine) read it, write it or change its access refuses the file.

#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "files.h"
#include "text.h"
#include "process.h"
#include "secrets.h"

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
    FileRefusal Refusal;
    int Fd = FileOpenOwn(Path, FILE_READ | FILE_PRIVATE, Refusal);
    const std::string Fix =
        "; give only yourself access: icacls \"" + Printable(Path) + "\" /inheritance:r /grant:r %USERNAME%:F";
    switch (Refusal.Problem) {
        case FILE_OK:
            break;
        case FILE_NOT_REGULAR:
        case FILE_LINK:
            Problem = "not a regular file; name a file of KEY1=, KEY2=, PIN= and BACKDOOR= lines";
            return false;
        case FILE_NOT_OWN:
            Problem = "not owned by the user running intlzr; it must be your own file (copy it as yourself) " +
                      Printable(Path);
            return false;
        case FILE_OPEN_TO_OTHERS:
            Problem = Refusal.Who.empty() ? "open to everyone (it has no access list)" + Fix
                                          : "readable or writable by others (" + Printable(Refusal.Who) + ")" + Fix;
            return false;
        case FILE_CANNOT_CHECK:
            Problem = "cannot be checked (" + Refusal.Why + "); name your secrets file";
            return false;
        case FILE_CHANGED:
            Problem = "changed while it was opened; try again";
            return false;
        case FILE_CANNOT_OPEN:
        case FILE_MODE_NOT_SET:
            Problem = "cannot be read (" + Refusal.Why + "); name your secrets file";
            return false;
    }
    HANDLE H = reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
    for (;;) {
        if (Length == Size) {
            char Extra;
            DWORD More = 0;
            BOOL Read = ReadFile(H, &Extra, 1, &More, nullptr);
            _close(Fd);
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
            _close(Fd);
            return false;
        }
        if (N == 0) break;
        Length += N;
    }
    _close(Fd);
    return true;
}

bool ReadInheritedPipe(long long Descriptor, char *Buffer, size_t Size, size_t &Length, std::string &Problem,
                       int (*Stopped)()) {
    Length = 0;
    HANDLE H = reinterpret_cast<HANDLE>(static_cast<intptr_t>(Descriptor));
    if (Descriptor <= 0 || GetFileType(H) != FILE_TYPE_PIPE) {
        Problem = "not an inherited pipe's handle; pass the read end of a pipe";
        return false;
    }
    for (;;) {
        if (Length == Size) {
            CloseHandle(H);
            Problem = "more than " + std::to_string(Size) + " bytes; the pipe takes the four lines of a secrets file";
            return false;
        }
        // An anonymous pipe cannot be waited on: looked at in slices, so
        // that a stop is seen while its writer holds it open.
        DWORD Ready = 0;
        if (!PeekNamedPipe(H, nullptr, 0, nullptr, &Ready, nullptr)) break;  // its end
        if (Ready == 0) {
            if (Stopped && Stopped()) {
                CloseHandle(H);
                Problem.clear();
                return false;
            }
            Sleep(20);
            continue;
        }
        DWORD N = 0;
        DWORD Want = static_cast<DWORD>(Size - Length < Ready ? Size - Length : Ready);
        if (!ReadFile(H, Buffer + Length, Want, &N, nullptr) || N == 0) break;
        Length += N;
    }
    CloseHandle(H);
    return true;
}
