// The console in use and the formatted output of every layer.

#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform.h"

namespace {

Console *InUse = nullptr;
ConsoleOutputWatch Watch;
const char *ProgramName = nullptr;  // nullptr: intlzr's own messages stay as written

// A message's leading "intlzr: " (after a newline that opens it) as the
// program's name.
std::string Named(const char *Text) {
    std::string Line = Text;
    size_t At = Line.rfind("\n", 0) == 0 ? 1 : 0;
    if (ProgramName && Line.compare(At, 8, "intlzr: ") == 0) Line.replace(At, 6, ProgramName);
    return Line;
}

__attribute__((format(printf, 2, 0))) void Format(void (Console::*Sink)(const char *), const char *Fmt,
                                                  va_list Args) {
    char Text[1024];  // the longest console line of the program is under 80 characters
    std::vsnprintf(Text, sizeof Text, Fmt, Args);
    if (Sink == &Console::Err && ProgramName) {
        std::string Line = Named(Text);
        std::snprintf(Text, sizeof Text, "%s", Line.c_str());
    }
    if (InUse) {
        if (Watch.Before) Watch.Before(Text, Sink == &Console::Out);
        (InUse->*Sink)(Text);
        if (Watch.After) Watch.After(Text, Sink == &Console::Out);
    } else {
        std::fputs(Text, Sink == &Console::Err ? stderr : stdout);
    }
}

}  // namespace

void ConsoleUseProgramName(const char *Name) {
    ProgramName = Name;
}

void UseConsole(Console *Con) {
    InUse = Con;
}

Console *ConsoleInUse() {
    return InUse;
}

void WatchConsoleOutput(ConsoleOutputWatch W) {
    Watch = W;
}

void ConsolePrintf(const char *Fmt, ...) {
    va_list Args;
    va_start(Args, Fmt);
    Format(&Console::Out, Fmt, Args);
    va_end(Args);
}

void ConsoleError(const char *Fmt, ...) {
    va_list Args;
    va_start(Args, Fmt);
    Format(&Console::Err, Fmt, Args);
    va_end(Args);
}
