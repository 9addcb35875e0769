// The process on Windows.
//
// No crash dump: a crash would go to Windows Error Reporting, which can be
// set (LocalDumps) to write the whole memory, keys included, to disk. The
// unhandled-exception filter ends the process at once instead, the error
// boxes are off and abort() ends it the same way. (Another process of the same
// user can still read this one's memory; Windows has no per-process switch
// against that like Linux's non-dumpable flag.)
//
// Stops come from the console: Ctrl-C and Ctrl-Break, the console window
// closed, logoff and shutdown, through SetConsoleCtrlHandler. The handler
// runs in a thread of its own; a window that closes ends the process as soon
// as the handler returns, so for those it waits for the program to exit.
//
// The environment is held twice: the C runtime's copy (getenv) and the
// process's own block (GetEnvironmentVariable). Both values are overwritten
// before the variable goes.
// windows.h comes first.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process.h"

namespace {

void (*StopHandler)(int) = nullptr;

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS *Info) {
    (void)Info;
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

void EndOnAbort(int) {
    TerminateProcess(GetCurrentProcess(), 3);
}

BOOL WINAPI OnConsoleEvent(DWORD Event) {
    if (!StopHandler) return FALSE;
    switch (Event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            StopHandler(STOP_INTERRUPT);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            StopHandler(STOP_HANGUP);
            break;
        default:  // logoff, shutdown
            StopHandler(STOP_TERMINATE);
            break;
    }
    // Windows ends the process when this returns (and after 5 s anyway): give
    // the program the time to drop RTS and release the port first.
    Sleep(4000);
    return TRUE;
}

}  // namespace

void ProcessProtect() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndAtOnce);
    std::signal(SIGABRT, EndOnAbort);  // abort() too, without its report
}

void ProcessCatchStops(void (*OnStop)(int Stop)) {
    StopHandler = OnStop;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

const char *ProcessStopName(int Stop) {
    switch (Stop) {
        case STOP_INTERRUPT:
            return "Interrupt";
        case STOP_HANGUP:
            return "console closed";
        case STOP_TERMINATE:
            return "Terminated";
        default:
            return "stop";
    }
}

void ProcessWipe(void *Buffer, size_t Length) {
    SecureZeroMemory(Buffer, Length);
}

void ProcessDropEnvironment(const char *Name) {
    if (char *Value = std::getenv(Name)) SecureZeroMemory(Value, std::strlen(Value));
    DWORD Length = GetEnvironmentVariableA(Name, nullptr, 0);
    if (Length > 1) {
        // The same length again, so that the block keeps its place and the
        // old value is overwritten where it stood.
        std::string Blank(Length - 1, '0');
        SetEnvironmentVariableA(Name, Blank.c_str());
    }
    _putenv_s(Name, "");  // removes it from both copies
    SetEnvironmentVariableA(Name, nullptr);
}

void ProcessSetEnvironment(const char *Name, const char *Value) {
    _putenv_s(Name, Value);
}

void ProcessPreciseTimers() {
    timeBeginPeriod(1);
}

namespace {

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, in any
// folder; or a path into the device namespace.
bool NamesADevice(const std::string &Path) {
    if (Path.rfind("\\\\.\\", 0) == 0 || Path.rfind("\\\\?\\", 0) == 0) return true;
    size_t Slash = Path.find_last_of("\\/:");
    std::string Base = Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
    Base = Base.substr(0, Base.find('.'));
    while (!Base.empty() && Base.back() == ' ')
        Base.pop_back();
    for (char &C : Base)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (Base == "CON" || Base == "PRN" || Base == "AUX" || Base == "NUL" || Base == "CONIN$" || Base == "CONOUT$")
        return true;
    return Base.size() == 4 && (Base.rfind("COM", 0) == 0 || Base.rfind("LPT", 0) == 0) && Base[3] >= '1' &&
           Base[3] <= '9';
}

}  // namespace

bool ProcessPathIsDevice(const char *Path) {
    if (NamesADevice(Path)) return true;
    DWORD Attributes = GetFileAttributesA(Path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DEVICE) != 0;
}

std::string ProcessResolvedPath(const char *Path) {
    // A COM name is a device of the \\.\ namespace whatever its case; a path
    // is made full (the current folder, "." and ".." taken in) by its text
    // alone: GetFullPathName looks at nothing on the disk.
    std::string Base = Path;
    if (Base.rfind("\\\\.\\", 0) == 0) Base = Base.substr(4);
    if (NamesADevice(Base.c_str())) {
        for (char &C : Base)
            C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
        return "\\\\.\\" + Base;
    }
    if (GetFileAttributesA(Path) == INVALID_FILE_ATTRIBUTES) return "";
    char Full[MAX_PATH];
    DWORD N = GetFullPathNameA(Path, sizeof Full, Full, nullptr);
    if (N == 0 || N >= sizeof Full) return "";
    std::string Text(Full, N);
    for (char &C : Text)  // the file systems of Windows ignore case
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Text;
}

std::string ProcessErrorText(unsigned long Code) {
    char Text[256];  // the system's messages are one sentence
    DWORD N = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(Code), 0, Text, sizeof Text, nullptr);
    while (N > 0 && (Text[N - 1] == '\n' || Text[N - 1] == '\r' || Text[N - 1] == '.' || Text[N - 1] == ' '))
        Text[--N] = '\0';
    if (N == 0) std::snprintf(Text, sizeof Text, "error %lu", Code);
    return Text;
}

std::string HostName() {
    char Name[256];  // DNS host names are at most 255 bytes
    DWORD Size = sizeof Name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, Name, &Size)) return "";
    return std::string(Name, Size);
}

long ProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}
