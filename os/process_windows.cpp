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
#include "process.h"

#include <windows.h>

#include <mmsystem.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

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
