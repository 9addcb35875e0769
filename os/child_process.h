/*
 * child_process.h - child processes with pipes they inherit, one file per
 * platform (spawn_posix.cpp, spawn_windows.cpp; not spawn.h, which would
 * hide the system's). The station runs one intlzr per fixture through it:
 *
 *   MakeChildPipes(Pipes, Why);            // each pipe's Number now known
 *   Arguments = {"intlzr", "--events-fd", ChildNumberText(Pipes[0].Number), ...};
 *   SpawnChild(Program, Arguments, Environment, Pipes, false, C, Why);
 *
 *   MakeChildPipes  makes each ChildPipe's pipe and sets its Number, what
 *                   the child is to be told on its command line (the
 *                   descriptor number on POSIX, ChildNumber; on Windows the
 *                   value of the handle it inherits, known only once the
 *                   pipe is made). False with Why, nothing left open.
 *   CloseChildPipes closes both ends of pipes made but not given to a child
 *
 *   SpawnChild      starts Program with Arguments (Arguments[0] is the
 *                   program's name) and exactly the Environment given
 *                   ("NAME=VALUE" each; nothing of the caller's own is
 *                   passed on). Each ChildPipe is a pipe (made here unless
 *                   MakeChildPipes made it already): the child
 *                   inherits one end, the caller keeps the other
 *                   (ParentEnd, non-blocking, not inherited by later
 *                   children). Number is what the child is told on its
 *                   command line (--events-fd N): the descriptor number on
 *                   POSIX (3, 4, ...: the caller chooses it in ChildNumber),
 *                   the inherited handle's value on Windows; a
 *                   StandardError pipe is the child's standard error
 *                   instead (it blocks a child whose caller does not read
 *                   it: read it as the events are). Standard input
 *                   is ours too (StdinEnd, for keys): on POSIX a
 *                   pseudo-terminal's master (intlzr takes a waiting key
 *                   only from a terminal), on Windows a pipe; standard
 *                   output and
 *                   error go to the null device or are inherited
 *                   (OutputInherit; on POSIX a child in its own group that
 *                   changes the terminal's modes is stopped by SIGTTOU).
 *                   Program is a path (no search of PATH). The terminal's
 *                   Ctrl-C reaches the caller alone, which stops each child
 *                   with ChildStop: on POSIX the child is a process group
 *                   of its own, with the default handling of every signal;
 *                   on Windows it has a console of its own without a
 *                   window (give it SystemRoot: Winsock needs it). Should
 *                   the caller die, its children go too: on POSIX the
 *                   child's terminal hangs up (its way out as on SIGHUP),
 *                   on Windows the job object they are all in ends each. Returns false with Why
 *                   (nothing left open) when the program cannot be started.
 *   ChildNumberText the Number as the child's command line takes it
 *   ReadPipe        what is there to read, without waiting: bytes read,
 *                   0 at the end (the child closed its end), -1 when nothing
 *                   is there yet; 0 on an error too
 *   WritePipe       writes all of Data (the secrets are small; blocks until
 *                   written or the child closed its end); false on failure
 *                   (a child gone is a failed write: SpawnChild has SIGPIPE
 *                   ignored if it was not already)
 *   ClosePipe       closes one end
 *   ChildStop       asks a child to stop as Ctrl-C would (SIGINT on POSIX;
 *                   on Windows Ctrl-Break, run in the child as its console
 *                   would run it)
 *   ChildKill       ends it for good (SIGKILL; TerminateProcess with 137, the
 *                   status SIGKILL gives on POSIX)
 *   ChildEnded      true once the child has ended, with Status as a shell
 *                   shows it (the exit code, or 128+N for signal N); never
 *                   waits. Reaps only its own child (waitpid on its pid).
 *   WaitForActivity waits up to Ms milliseconds for any of the parent ends
 *                   to be readable or a child to end; returns early on a key
 *                   or a signal too (the caller then looks at each): Ends
 *                   may hold the caller's standard input (POSIX) or console
 *                   input handle (Windows)
 *   WakeWaitForActivity  makes the current or next WaitForActivity return at
 *                   once; safe in a signal handler or a console control
 *                   handler's thread (a stop caught by the caller calls it)
 */
#ifndef OS_CHILD_PROCESS_H
#define OS_CHILD_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

typedef intptr_t PipeEnd;  // a descriptor (POSIX) or a HANDLE (Windows)
constexpr PipeEnd NO_PIPE = -1;

struct ChildPipe {
    bool ChildWrites = true;  // true: the child writes (events), false: reads (secrets)
    bool StandardError = false;  // the child's standard error (it writes), not a numbered descriptor
    int ChildNumber = 3;      // POSIX: the descriptor number in the child
    int64_t Number = -1;      // set by MakeChildPipes: what the child is told
    PipeEnd ParentEnd = NO_PIPE;
    PipeEnd ChildEnd = NO_PIPE;  // the child's, until SpawnChild closes it here
};

struct Child {
    intptr_t Process = -1;  // pid (POSIX) or process HANDLE (Windows)
    long Pid = 0;
    PipeEnd StdinEnd = NO_PIPE;
    bool Ended = false;
    int Status = 0;
};

bool MakeChildPipes(std::vector<ChildPipe> &Pipes, std::string &Why);
void CloseChildPipes(std::vector<ChildPipe> &Pipes);
bool SpawnChild(const std::string &Program, const std::vector<std::string> &Arguments,
                const std::vector<std::string> &Environment, std::vector<ChildPipe> &Pipes, bool OutputInherit,
                Child &C, std::string &Why);
std::string ChildNumberText(int64_t Number);
long ReadPipe(PipeEnd End, char *Buffer, size_t Size);
bool WritePipe(PipeEnd End, const char *Data, size_t Length);
void ClosePipe(PipeEnd &End);
void ChildStop(Child &C);
void ChildKill(Child &C);
bool ChildEnded(Child &C);
void WaitForActivity(const std::vector<PipeEnd> &Ends, int Ms);
void WakeWaitForActivity();

#endif
