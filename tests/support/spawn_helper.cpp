// The child the spawn tests start: tells on its OUT end what it was given,
// copies its IN end there, then does what ACTION says.
//
//   spawn_helper IN OUT ACTION [ARGUMENTS...]
//
// IN and OUT are the numbers the child was told (a descriptor or a handle's
// value; IN may be "-"). On OUT, one line each, "\" and newlines escaped:
//   arg TEXT       each argument, the program's name first
//   env TEXT       each variable of the environment
//   fd N           each open descriptor (POSIX)
//   group own      the child leads a process group of its own (POSIX)
//   stdin terminal standard input is a terminal (POSIX)
//   handle H open|closed   for "probe:H": whether handle value H is open
//                  in the child (Windows)
//   in TEXT        what IN held, read to its end
//   ready          before the action
// ACTION: exit:N (exit with N), say:TEXT (TEXT and a newline on standard
// error, then exit 0), raise:N (raise signal N), keys (copy
// standard input to OUT as "key TEXT" lines until its end, then exit 0),
// wait (wait to be stopped: by SIGINT's default on POSIX; on Windows a
// console control event is reported as "stop N" and ends it with 130).
#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
extern char **environ;
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#ifdef _WIN32
HANDLE Out = nullptr;
HANDLE AsHandle(const char *Text) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::strtoll(Text, nullptr, 10)));
}
void WriteOut(const std::string &Line) {
    DWORD N = 0;
    WriteFile(Out, Line.data(), static_cast<DWORD>(Line.size()), &N, nullptr);
}
long ReadFrom(const char *In, char *Buffer, size_t Size) {
    DWORD N = 0;
    if (!ReadFile(AsHandle(In), Buffer, static_cast<DWORD>(Size), &N, nullptr)) return 0;
    return static_cast<long>(N);
}
long ReadStdin(char *Buffer, size_t Size) {
    DWORD N = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), Buffer, static_cast<DWORD>(Size), &N, nullptr)) return 0;
    return static_cast<long>(N);
}
std::string Utf8(const wchar_t *Text) {
    int N = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
    std::string S(static_cast<size_t>(N > 0 ? N : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, -1, &S[0], N, nullptr, nullptr);
    S.resize(std::strlen(S.c_str()));
    return S;
}
BOOL WINAPI OnStop(DWORD Event) {
    WriteOut("stop " + std::to_string(Event) + "\n");
    ExitProcess(130);
}
#else
int Out = -1;
void WriteOut(const std::string &Line) {
    size_t Done = 0;
    while (Done < Line.size()) {
        ssize_t N = write(Out, Line.data() + Done, Line.size() - Done);
        if (N <= 0) return;
        Done += static_cast<size_t>(N);
    }
}
long ReadFrom(const char *In, char *Buffer, size_t Size) {
    return static_cast<long>(read(std::atoi(In), Buffer, Size));
}
long ReadStdin(char *Buffer, size_t Size) {
    return static_cast<long>(read(0, Buffer, Size));
}
#endif

std::string Escaped(const std::string &Text) {
    std::string E;
    for (char C : Text) {
        if (C == '\\')
            E += "\\\\";
        else if (C == '\n')
            E += "\\n";
        else
            E += C;
    }
    return E;
}

}  // namespace

int main(int Argc, char **Argv) {
    if (Argc < 4) return 100;
#ifdef _WIN32
    Out = AsHandle(Argv[2]);
    int WideCount = 0;
    wchar_t **Wide = CommandLineToArgvW(GetCommandLineW(), &WideCount);
    for (int I = 0; I < WideCount; ++I)
        WriteOut("arg " + Escaped(Utf8(Wide[I])) + "\n");
    wchar_t *Block = GetEnvironmentStringsW();
    for (wchar_t *P = Block; *P; P += wcslen(P) + 1)
        WriteOut("env " + Escaped(Utf8(P)) + "\n");
    FreeEnvironmentStringsW(Block);
    if (std::strncmp(Argv[3], "probe:", 6) == 0) {
        DWORD Flags = 0;
        bool Open = GetHandleInformation(AsHandle(Argv[3] + 6), &Flags) != 0;
        WriteOut(std::string("handle ") + (Argv[3] + 6) + (Open ? " open\n" : " closed\n"));
    }
#else
    Out = std::atoi(Argv[2]);
    for (int I = 0; I < Argc; ++I)
        WriteOut("arg " + Escaped(Argv[I]) + "\n");
    for (char **E = environ; *E; ++E)
        WriteOut("env " + Escaped(*E) + "\n");
    if (DIR *D = opendir("/proc/self/fd")) {
        int Own = dirfd(D);
        while (struct dirent *Entry = readdir(D))
            if (Entry->d_name[0] != '.' && std::atoi(Entry->d_name) != Own)
                WriteOut(std::string("fd ") + Entry->d_name + "\n");
        closedir(D);
    }
    if (getpgrp() == getpid()) WriteOut("group own\n");
    if (isatty(0)) WriteOut("stdin terminal\n");
#endif
    if (std::strcmp(Argv[1], "-") != 0) {
        std::string In;
        char Buffer[512];
        long N;
        while ((N = ReadFrom(Argv[1], Buffer, sizeof Buffer)) > 0)
            In.append(Buffer, static_cast<size_t>(N));
        WriteOut("in " + Escaped(In) + "\n");
    }
    WriteOut("ready\n");
    std::string Action = Argv[3];
    if (Action.rfind("exit:", 0) == 0) return std::atoi(Action.c_str() + 5);
    if (Action.rfind("say:", 0) == 0) {
#ifdef _WIN32
        _setmode(_fileno(stderr), _O_BINARY);  // "\n" as it is, as intlzr writes it
#endif
        std::fprintf(stderr, "%s\n", Action.c_str() + 4);
        return 0;
    }
#ifndef _WIN32
    if (Action.rfind("raise:", 0) == 0) {
        raise(std::atoi(Action.c_str() + 6));
        return 101;
    }
#endif
    if (Action == "keys") {
        char Buffer[512];
        long N;
        while ((N = ReadStdin(Buffer, sizeof Buffer)) > 0)
            WriteOut("key " + Escaped(std::string(Buffer, static_cast<size_t>(N))) + "\n");
        return 0;
    }
    if (Action == "wait") {
#ifdef _WIN32
        SetConsoleCtrlHandler(OnStop, TRUE);
        for (;;)
            Sleep(1000);
#else
        for (;;)
            pause();
#endif
    }
    return 0;
}
