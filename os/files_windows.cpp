// A file of the user's own on Windows. What is at the path is looked at
// before anything is opened: a device (COM1, CON, a \\.\ path) is never
// opened, a reparse point (a symbolic link, a junction) never followed. A
// missing file is made with CREATE_NEW and an access list of its own (the
// user, SYSTEM and the Administrators, nothing inherited), so that access
// is set on a file this process has just made and never on one found there;
// an existing one is opened with OPEN_EXISTING and FILE_FLAG_OPEN_REPARSE_POINT,
// and what was opened is checked again by its handle: a file on disk, no
// reparse point, owned by the user, and no entry of its access list that
// lets another account (but SYSTEM and the Administrators, who can take any
// file of the machine) write it, change its access or, for a private file,
// read it.

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <windows.h>

#include <cctype>
#include <string>

#include "files.h"
#include "text.h"
#include "process.h"

namespace {

// The user running the program; false if it cannot be told.
bool CurrentUser(char (&Buffer)[256], PSID &User) {
    HANDLE Token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) return false;
    DWORD Size = 0;  // a TOKEN_USER with one SID: at most 76 bytes
    bool Got = GetTokenInformation(Token, TokenUser, Buffer, sizeof Buffer, &Size) != 0;
    CloseHandle(Token);
    if (Got) User = reinterpret_cast<TOKEN_USER *>(Buffer)->User.Sid;
    return Got;
}

// An account's name for a message ("BUILTIN\Users"), or its SID.
std::string AccountName(PSID Sid) {
    char Name[256], Domain[256];
    DWORD NameLength = sizeof Name, DomainLength = sizeof Domain;
    SID_NAME_USE Use;
    if (LookupAccountSidA(nullptr, Sid, Name, &NameLength, Domain, &DomainLength, &Use))
        return Domain[0] ? std::string(Domain) + "\\" + Name : std::string(Name);
    char *Text = nullptr;
    if (!ConvertSidToStringSidA(Sid, &Text)) return "an account of another machine";
    std::string Out = Text;
    LocalFree(Text);
    return Out;
}

bool Refuse(FileRefusal &Refusal, FileProblem Problem, const std::string &Why = "") {
    Refusal.Problem = Problem;
    Refusal.Why = Why;
    return false;
}

// The owner and the access list of the open file H.
bool AccessAcceptable(HANDLE H, int How, FileRefusal &Refusal) {
    char UserBuffer[256];
    PSID User = nullptr;
    if (!CurrentUser(UserBuffer, User))
        return Refuse(Refusal, FILE_CANNOT_CHECK, "the user running intlzr is not known");
    PSID Owner = nullptr;
    PACL Dacl = nullptr;
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    DWORD Rc = GetSecurityInfo(H, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &Owner,
                               nullptr, &Dacl, nullptr, &Descriptor);
    if (Rc != ERROR_SUCCESS) return Refuse(Refusal, FILE_CANNOT_CHECK, ProcessErrorText(Rc));
    DWORD Reach = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    if (How & FILE_PRIVATE) Reach |= FILE_READ_DATA | GENERIC_READ;
    bool Ok = true;
    if (!Owner || !EqualSid(Owner, User)) {
        Refusal.Owner = Owner ? AccountName(Owner) : "nobody";
        Ok = Refuse(Refusal, FILE_NOT_OWN);
    } else if (!Dacl) {
        Ok = Refuse(Refusal, FILE_OPEN_TO_OTHERS);  // Who empty: no access list at all
    } else {
        for (DWORD I = 0; I < Dacl->AceCount && Ok; ++I) {
            void *Ace = nullptr;
            if (!GetAce(Dacl, I, &Ace)) continue;
            const ACE_HEADER *Header = static_cast<const ACE_HEADER *>(Ace);
            if (Header->AceType != ACCESS_ALLOWED_ACE_TYPE || (Header->AceFlags & INHERIT_ONLY_ACE)) continue;
            const ACCESS_ALLOWED_ACE *Allowed = static_cast<const ACCESS_ALLOWED_ACE *>(Ace);
            PSID Sid = const_cast<DWORD *>(&Allowed->SidStart);
            if (!(Allowed->Mask & Reach) || EqualSid(Sid, User) || IsWellKnownSid(Sid, WinLocalSystemSid) ||
                IsWellKnownSid(Sid, WinBuiltinAdministratorsSid))
                continue;
            Refusal.Who = AccountName(Sid);
            Ok = Refuse(Refusal, FILE_OPEN_TO_OTHERS);
        }
    }
    LocalFree(Descriptor);
    return Ok;
}

// The rules on what was opened.
bool Acceptable(HANDLE H, int How, FileRefusal &Refusal) {
    if (GetFileType(H) != FILE_TYPE_DISK) return Refuse(Refusal, FILE_NOT_REGULAR);
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(H, &Info))
        return Refuse(Refusal, FILE_CANNOT_CHECK, ProcessErrorText(GetLastError()));
    if (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Refuse(Refusal, FILE_LINK);
    if (Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return Refuse(Refusal, FILE_NOT_REGULAR);
    return AccessAcceptable(H, How, Refusal);
}

// The access list of a file made here: the user, SYSTEM and the
// Administrators, full control, nothing inherited from the folder.
bool OwnDescriptor(PSECURITY_DESCRIPTOR &Descriptor) {
    char UserBuffer[256];
    PSID User = nullptr;
    char *Sid = nullptr;
    if (!CurrentUser(UserBuffer, User) || !ConvertSidToStringSidA(User, &Sid)) return false;
    std::string Sddl = std::string("O:") + Sid + "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + Sid + ")";
    LocalFree(Sid);
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(Sddl.c_str(), SDDL_REVISION_1, &Descriptor, nullptr) !=
           0;
}

int Descriptor(HANDLE H, int How) {
    int Fd = _open_osfhandle(reinterpret_cast<intptr_t>(H),
                             (How & FILE_APPEND) ? (_O_APPEND | _O_BINARY) : (_O_RDONLY | _O_BINARY));
    if (Fd < 0) CloseHandle(H);
    return Fd;
}

HANDLE HandleOf(int Fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
}

}  // namespace

int FileOpenOwn(const char *Path, int How, FileRefusal &Refusal) {
    Refusal = FileRefusal();
    if (ProcessPathIsDevice(Path)) {
        Refuse(Refusal, FILE_NOT_REGULAR);
        return -1;
    }
    // Appending, the file is also read (its last byte, after a cut-off line)
    // and may be cut back: GENERIC_WRITE, every write placed at the end.
    DWORD Access = (How & FILE_APPEND) ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    for (int Try = 0; Try < 3; ++Try) {
        WIN32_FILE_ATTRIBUTE_DATA Before;
        if (GetFileAttributesExA(Path, GetFileExInfoStandard, &Before)) {
            if (Before.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                Refuse(Refusal, FILE_LINK);
                return -1;
            }
            if (Before.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
                Refuse(Refusal, FILE_NOT_REGULAR);
                return -1;
            }
            HANDLE H = CreateFileA(Path, Access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (H == INVALID_HANDLE_VALUE) {
                DWORD Error = GetLastError();
                if (Error == ERROR_FILE_NOT_FOUND && (How & FILE_APPEND)) continue;
                Refuse(Refusal, FILE_CANNOT_OPEN, ProcessErrorText(Error));
                return -1;
            }
            if (!Acceptable(H, How, Refusal)) {
                CloseHandle(H);
                return -1;
            }
            return Descriptor(H, How);
        }
        DWORD Error = GetLastError();
        if (Error != ERROR_FILE_NOT_FOUND || !(How & FILE_APPEND)) {
            Refuse(Refusal, FILE_CANNOT_OPEN, ProcessErrorText(Error));
            return -1;
        }
        PSECURITY_DESCRIPTOR Own = nullptr;
        if (!OwnDescriptor(Own)) {
            Refuse(Refusal, FILE_MODE_NOT_SET, ProcessErrorText(GetLastError()));
            return -1;
        }
        SECURITY_ATTRIBUTES Attributes = {sizeof Attributes, Own, FALSE};
        HANDLE H = CreateFileA(Path, Access, FILE_SHARE_READ | FILE_SHARE_WRITE, &Attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        Error = GetLastError();
        LocalFree(Own);
        if (H == INVALID_HANDLE_VALUE && (Error == ERROR_FILE_EXISTS || Error == ERROR_ALREADY_EXISTS)) continue;
        if (H == INVALID_HANDLE_VALUE) {
            Refuse(Refusal, FILE_CANNOT_OPEN, ProcessErrorText(Error));
            return -1;
        }
        if (GetFileType(H) != FILE_TYPE_DISK) {
            CloseHandle(H);
            Refuse(Refusal, FILE_NOT_REGULAR);
            return -1;
        }
        return Descriptor(H, How);
    }
    Refuse(Refusal, FILE_CHANGED);
    return -1;
}

std::string FileRefusalText(const FileRefusal &Refusal, const std::string &Path, int How) {
    const std::string Shown = Printable(Path);
    const std::string Fix =
        "; give only yourself access: icacls \"" + Shown + "\" /inheritance:r /grant:r %USERNAME%:F";
    switch (Refusal.Problem) {
        case FILE_OK:
            return "";
        case FILE_NOT_REGULAR:
            return "not a regular file";
        case FILE_LINK:
            return "a symbolic link or other reparse point, which is never followed; remove the link " + Shown +
                   ", or name the file itself";
        case FILE_NOT_OWN:
            return "owned by " + Printable(Refusal.Owner) + ", not by the user running the program; move " + Shown +
                   " away, or name a file of your own";
        case FILE_OPEN_TO_OTHERS:
            if (Refusal.Who.empty()) return "open to everyone (it has no access list)" + Fix;
            return std::string((How & FILE_PRIVATE) ? "readable or writable" : "writable") + " by others (" +
                   Printable(Refusal.Who) + ")" + Fix;
        case FILE_CHANGED:
            return "changed while it was opened; try again";
        case FILE_MODE_NOT_SET:
            return "its access cannot be set (" + Refusal.Why + ")";
        case FILE_CANNOT_CHECK:
            return "its access cannot be checked (" + Refusal.Why + ")";
        case FILE_CANNOT_OPEN:
            break;
    }
    return Refusal.Why;
}

bool FileEndsInNewline(int Fd) {
    int64_t Size = FileSize(Fd);
    if (Size <= 0) return Size == 0;
    OVERLAPPED At = {};
    At.Offset = static_cast<DWORD>(Size - 1);
    At.OffsetHigh = static_cast<DWORD>((Size - 1) >> 32);
    char Last = 0;
    DWORD Read = 0;
    return ReadFile(HandleOf(Fd), &Last, 1, &Read, &At) && Read == 1 && Last == '\n';
}

int64_t FileSize(int Fd) {
    LARGE_INTEGER Size;
    if (!GetFileSizeEx(HandleOf(Fd), &Size)) return -1;
    return static_cast<int64_t>(Size.QuadPart);
}

bool FileCutBack(int Fd, int64_t Size, std::string &Why) {
    HANDLE H = HandleOf(Fd);
    LARGE_INTEGER To;
    To.QuadPart = Size;
    if (SetFilePointerEx(H, To, nullptr, FILE_BEGIN) && SetEndOfFile(H)) return true;
    Why = ProcessErrorText(GetLastError());
    return false;
}

std::string FileIdentity(const std::string &Path) {
    if (Path.empty()) return "";
    // A COM name or a file that exists as ProcessResolvedPath finds it; one
    // not there yet by its full path (GetFullPathName looks at nothing on
    // the disk), in capitals as the file systems of Windows ignore case.
    std::string Resolved = ProcessResolvedPath(Path.c_str());
    if (!Resolved.empty()) return Resolved;
    char Full[MAX_PATH];
    DWORD N = GetFullPathNameA(Path.c_str(), sizeof Full, Full, nullptr);
    std::string Text = N == 0 || N >= sizeof Full ? Path : std::string(Full, N);
    for (char &C : Text)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Text;
}
