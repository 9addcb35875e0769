// Child processes on Windows: CreateProcessW.
//
// Pipes are made not inheritable; the child's ends (and its standard
// handles) are made inheritable just for CreateProcessW and named in its
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so that the child inherits exactly
// those, whatever else of the caller's is inheritable. An inherited handle
// keeps its value: that value is the number the child is told.
//
// The command line is built so that the C runtime's parsing (and
// CommandLineToArgvW's) gives back each argument as it was: quotes around
// an argument that is empty or holds white space or a quote, a quote
// escaped with a backslash, and backslashes doubled only where they come
// before a quote. The program's name (Arguments[0]) is parsed by other
// rules (backslashes literal, no escaped quote): one with a quote is
// refused.
//
// Each child has a console of its own, without a window (CREATE_NO_WINDOW):
// the caller's console, its keys and its Ctrl-C, stay the caller's alone.
// ChildStop runs the child's console control handlers with Ctrl-Break the
// way a console runs them: in a new thread of the child's at kernel32's
// CtrlRoutine (kernel32 sits at the same address in every process of the
// session). A program that handles Ctrl-C takes Ctrl-Break the same way.
// (No CREATE_NEW_PROCESS_GROUP: a new group starts with Ctrl-C ignored, and
// wine then ignores every control event in it.)
//
// Every child is in one job object that ends its processes when its last
// handle is closed: a caller that dies (killed outright) takes its children
// with it rather than leave them running with nobody to follow them. The
// child starts suspended and runs once it is in the job.
//
// Anonymous pipes cannot be waited on: WaitForActivity peeks at the pipes
// and waits on the child processes, the wake event and any other handle
// in short slices.
// windows.h comes first.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "child_process.h"
#include "process.h"

namespace {

constexpr DWORD PIPE_SIZE = 65536;
constexpr DWORD SLICE_MS = 10;

HANDLE WakeEvent() {
    static HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return Event;
}

// The children not yet seen ended, for WaitForActivity.
// The job of every child, made with the first; never closed (the caller's
// end closes it).
HANDLE ChildrenJob() {
    static HANDLE Job = [] {
        HANDLE J = CreateJobObjectW(nullptr, nullptr);
        if (J == nullptr) return J;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits;
        std::memset(&Limits, 0, sizeof Limits);
        Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(J, JobObjectExtendedLimitInformation, &Limits, sizeof Limits)) {
            CloseHandle(J);
            return static_cast<HANDLE>(nullptr);
        }
        return J;
    }();
    return Job;
}

std::vector<HANDLE> &Running() {
    static std::vector<HANDLE> Handles;
    return Handles;
}

HANDLE AsHandle(PipeEnd End) {
    return reinterpret_cast<HANDLE>(End);
}
PipeEnd AsEnd(HANDLE H) {
    return reinterpret_cast<PipeEnd>(H);
}

std::wstring Wide(const std::string &Text) {
    if (Text.empty()) return std::wstring();
    int N = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring W(static_cast<size_t>(N), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), &W[0], N);
    return W;
}

void AppendQuoted(std::wstring &Line, const std::wstring &Argument) {
    if (!Argument.empty() && Argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        Line += Argument;
        return;
    }
    Line += L'"';
    for (size_t I = 0;; ++I) {
        size_t Backslashes = 0;
        while (I < Argument.size() && Argument[I] == L'\\') {
            ++I;
            ++Backslashes;
        }
        if (I == Argument.size()) {
            Line.append(Backslashes * 2, L'\\');  // before the closing quote
            break;
        }
        if (Argument[I] == L'"') {
            Line.append(Backslashes * 2 + 1, L'\\');
            Line += L'"';
        } else {
            Line.append(Backslashes, L'\\');
            Line += Argument[I];
        }
    }
    Line += L'"';
}

bool CommandLine(const std::vector<std::string> &Arguments, std::wstring &Line, std::string &Why) {
    std::wstring Name = Wide(Arguments[0]);
    if (Name.find(L'"') != std::wstring::npos) {
        Why = "the program's name holds a quote, which its command line cannot carry";
        return false;
    }
    if (Name.empty() || Name.find_first_of(L" \t") != std::wstring::npos)
        Line = L"\"" + Name + L"\"";
    else
        Line = Name;
    for (size_t I = 1; I < Arguments.size(); ++I) {
        Line += L' ';
        AppendQuoted(Line, Wide(Arguments[I]));
    }
    return true;
}

std::wstring NameOf(const std::wstring &Entry) {
    return Entry.substr(0, Entry.find(L'=', 1));
}

// The block CreateProcessW takes: sorted by name, case aside, as Windows
// keeps its own.
bool EnvironmentBlock(const std::vector<std::string> &Environment, std::wstring &Block, std::string &Why) {
    std::vector<std::wstring> Entries;
    for (const std::string &E : Environment) {
        if (E.find('=', 1) == std::string::npos || E.find('\0') != std::string::npos) {
            Why = "an environment entry is not NAME=VALUE";
            return false;
        }
        Entries.push_back(Wide(E));
    }
    std::stable_sort(Entries.begin(), Entries.end(), [](const std::wstring &A, const std::wstring &B) {
        std::wstring NA = NameOf(A), NB = NameOf(B);
        return CompareStringOrdinal(NA.c_str(), static_cast<int>(NA.size()), NB.c_str(), static_cast<int>(NB.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    Block.clear();
    for (const std::wstring &E : Entries) {
        Block += E;
        Block += L'\0';
    }
    if (Entries.empty()) Block += L'\0';
    Block += L'\0';
    return true;
}

void CloseQuietly(HANDLE &H) {
    if (H && H != INVALID_HANDLE_VALUE) CloseHandle(H);
    H = nullptr;
}

HANDLE Inheritable(HANDLE H) {
    HANDLE Copy = nullptr;
    if (!H || H == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), H, GetCurrentProcess(), &Copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return Copy;
}

}  // namespace

bool MakeChildPipes(std::vector<ChildPipe> &Pipes, std::string &Why) {
    for (ChildPipe &P : Pipes) {
        HANDLE Read = nullptr, Write = nullptr;
        if (!CreatePipe(&Read, &Write, nullptr, PIPE_SIZE)) {
            Why = "no pipe: " + ProcessErrorText(GetLastError());
            CloseChildPipes(Pipes);
            return false;
        }
        P.ParentEnd = AsEnd(P.ChildWrites ? Read : Write);
        P.ChildEnd = AsEnd(P.ChildWrites ? Write : Read);
        P.Number = static_cast<int64_t>(P.ChildEnd);
    }
    return true;
}

void CloseChildPipes(std::vector<ChildPipe> &Pipes) {
    for (ChildPipe &P : Pipes) {
        ClosePipe(P.ParentEnd);
        ClosePipe(P.ChildEnd);
    }
}

bool SpawnChild(const std::string &Program, const std::vector<std::string> &Arguments,
                const std::vector<std::string> &Environment, std::vector<ChildPipe> &Pipes, bool OutputInherit,
                Child &C, std::string &Why) {
    C = Child();
    std::wstring Line, Block;
    if (Arguments.empty()) Why = "no arguments (the first is the program's name)";
    if (Arguments.empty() || !CommandLine(Arguments, Line, Why) || !EnvironmentBlock(Environment, Block, Why)) {
        CloseChildPipes(Pipes);
        return false;
    }
    bool Made = true;
    for (const ChildPipe &P : Pipes)
        Made = Made && P.ParentEnd != NO_PIPE && P.ChildEnd != NO_PIPE;
    if (!Made && !MakeChildPipes(Pipes, Why)) return false;

    HANDLE StdinRead = nullptr, StdinWrite = nullptr, Output = nullptr, Error = nullptr;
    LPPROC_THREAD_ATTRIBUTE_LIST Attributes = nullptr;
    std::vector<char> AttributeSpace;
    auto CloseAll = [&](bool Started) {
        if (!Started) {
            CloseChildPipes(Pipes);
            CloseQuietly(StdinWrite);
        }
        for (ChildPipe &P : Pipes)
            ClosePipe(P.ChildEnd);
        CloseQuietly(StdinRead);
        if (Error == Output) Error = nullptr;
        CloseQuietly(Output);
        CloseQuietly(Error);
        if (Attributes) DeleteProcThreadAttributeList(Attributes);
    };
    if (!CreatePipe(&StdinRead, &StdinWrite, nullptr, 4096)) {
        Why = "no pipe: " + ProcessErrorText(GetLastError());
        CloseAll(false);
        return false;
    }
    SetHandleInformation(StdinRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    if (OutputInherit) {
        Output = Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
        Error = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
    } else {
        SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
        Output =
            CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit, OPEN_EXISTING, 0, nullptr);
        if (Output == INVALID_HANDLE_VALUE) Output = nullptr;
        Error = Output;
    }
    std::vector<HANDLE> Inherited = {StdinRead};
    for (HANDLE H : {Output, Error})
        if (H && std::find(Inherited.begin(), Inherited.end(), H) == Inherited.end()) Inherited.push_back(H);
    for (const ChildPipe &P : Pipes) {
        SetHandleInformation(AsHandle(P.ChildEnd), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        Inherited.push_back(AsHandle(P.ChildEnd));
    }

    SIZE_T Size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &Size);
    AttributeSpace.resize(Size);
    Attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttributeSpace.data());
    if (!InitializeProcThreadAttributeList(Attributes, 1, 0, &Size)) {
        Attributes = nullptr;
        Why = "cannot start a process: " + ProcessErrorText(GetLastError());
        CloseAll(false);
        return false;
    }
    if (!UpdateProcThreadAttribute(Attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Inherited.data(),
                                   Inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        Why = "cannot start a process: " + ProcessErrorText(GetLastError());
        CloseAll(false);
        return false;
    }
    STARTUPINFOEXW Start;
    std::memset(&Start, 0, sizeof Start);
    Start.StartupInfo.cb = sizeof Start;
    Start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    Start.StartupInfo.hStdInput = StdinRead;
    Start.StartupInfo.hStdOutput = Output;
    Start.StartupInfo.hStdError = Error;
    for (const ChildPipe &P : Pipes)
        if (P.StandardError) Start.StartupInfo.hStdError = AsHandle(P.ChildEnd);
    Start.lpAttributeList = Attributes;
    PROCESS_INFORMATION Info;
    std::memset(&Info, 0, sizeof Info);
    std::wstring Path = Wide(Program);
    DWORD Flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    BOOL Started = CreateProcessW(Path.c_str(), &Line[0], nullptr, nullptr, TRUE, Flags, &Block[0], nullptr,
                                  &Start.StartupInfo, &Info);
    if (!Started) {
        Why = Program + ": " + ProcessErrorText(GetLastError());
        CloseAll(false);
        return false;
    }
    HANDLE Job = ChildrenJob();
    if (Job == nullptr || !AssignProcessToJobObject(Job, Info.hProcess)) {
        DWORD JobError = GetLastError();
        TerminateProcess(Info.hProcess, 127);
        CloseHandle(Info.hThread);
        CloseHandle(Info.hProcess);
        Why = "cannot start a process in the children's job: " + ProcessErrorText(JobError);
        CloseAll(false);
        return false;
    }
    ResumeThread(Info.hThread);
    CloseAll(true);
    CloseHandle(Info.hThread);
    C.Process = reinterpret_cast<intptr_t>(Info.hProcess);
    C.Pid = static_cast<long>(Info.dwProcessId);
    C.StdinEnd = AsEnd(StdinWrite);
    Running().push_back(Info.hProcess);
    return true;
}

std::string ChildNumberText(int64_t Number) {
    return std::to_string(Number);
}

long ReadPipe(PipeEnd End, char *Buffer, size_t Size) {
    if (End == NO_PIPE) return 0;
    DWORD Available = 0;
    if (!PeekNamedPipe(AsHandle(End), nullptr, 0, nullptr, &Available, nullptr)) return 0;  // the end
    if (Available == 0) return -1;
    DWORD N = 0;
    DWORD Want = static_cast<DWORD>(std::min<size_t>(Size, Available));
    if (!ReadFile(AsHandle(End), Buffer, Want, &N, nullptr)) return 0;
    return static_cast<long>(N);
}

bool WritePipe(PipeEnd End, const char *Data, size_t Length) {
    if (End == NO_PIPE) return false;
    while (Length > 0) {
        DWORD N = 0;
        DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Length, PIPE_SIZE));
        if (!WriteFile(AsHandle(End), Data, Chunk, &N, nullptr) || N == 0) return false;
        Data += N;
        Length -= N;
    }
    return true;
}

void ClosePipe(PipeEnd &End) {
    if (End != NO_PIPE) CloseHandle(AsHandle(End));
    End = NO_PIPE;
}

void ChildStop(Child &C) {
    if (C.Process == -1 || C.Ended) return;
    FARPROC Found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (!Found) return;
    LPTHREAD_START_ROUTINE Routine;
    static_assert(sizeof Routine == sizeof Found, "function pointers of one size");
    std::memcpy(&Routine, &Found, sizeof Routine);
    HANDLE Thread = CreateRemoteThread(reinterpret_cast<HANDLE>(C.Process), nullptr, 0, Routine,
                                       reinterpret_cast<LPVOID>(static_cast<intptr_t>(CTRL_BREAK_EVENT)), 0, nullptr);
    if (Thread) CloseHandle(Thread);
}

void ChildKill(Child &C) {
    if (C.Process != -1 && !C.Ended) TerminateProcess(reinterpret_cast<HANDLE>(C.Process), 137);
}

bool ChildEnded(Child &C) {
    if (C.Ended) return true;
    if (C.Process == -1) return false;
    HANDLE H = reinterpret_cast<HANDLE>(C.Process);
    if (WaitForSingleObject(H, 0) != WAIT_OBJECT_0) return false;
    DWORD Code = 0;
    GetExitCodeProcess(H, &Code);
    C.Status = static_cast<int>(Code);
    C.Ended = true;
    std::vector<HANDLE> &R = Running();
    R.erase(std::remove(R.begin(), R.end(), H), R.end());
    CloseHandle(H);
    C.Process = -1;
    return true;
}

void WaitForActivity(const std::vector<PipeEnd> &Ends, int Ms) {
    ULONGLONG Deadline = GetTickCount64() + static_cast<ULONGLONG>(Ms > 0 ? Ms : 0);
    for (;;) {
        std::vector<HANDLE> Waits = {WakeEvent()};
        for (HANDLE H : Running())
            Waits.push_back(H);
        for (PipeEnd E : Ends) {
            if (E == NO_PIPE) continue;
            HANDLE H = AsHandle(E);
            if (GetFileType(H) == FILE_TYPE_PIPE) {
                DWORD Available = 0;
                if (!PeekNamedPipe(H, nullptr, 0, nullptr, &Available, nullptr) || Available > 0) return;
            } else {
                Waits.push_back(H);  // a console's input, say
            }
        }
        if (Waits.size() > MAXIMUM_WAIT_OBJECTS) Waits.resize(MAXIMUM_WAIT_OBJECTS);
        ULONGLONG Now = GetTickCount64();
        if (Now >= Deadline) return;
        DWORD Slice = static_cast<DWORD>(std::min<ULONGLONG>(Deadline - Now, SLICE_MS));
        DWORD Woken = WaitForMultipleObjects(static_cast<DWORD>(Waits.size()), Waits.data(), FALSE, Slice);
        if (Woken != WAIT_TIMEOUT) return;
    }
}

void WakeWaitForActivity() {
    SetEvent(WakeEvent());
}
