/*
 * process.h - what the operating system offers for the process as a whole,
 * one file per platform: process_posix.cpp (Linux) and process_windows.cpp.
 * The bottom of the layers: the seam (platform/) and zembrel-bench use it.
 *
 *   ProcessProtect         no core file or crash dump can carry a secret
 *   ProcessCatchStops      a stop request (Ctrl-C, Ctrl-\\, termination, hang-up
 *                          or the console window closed) calls OnStop with its code
 *   CatchEndingSignals     the other signals that would end the process take
 *                          the way out of a stop (signals_posix.cpp,
 *                          signals_windows.cpp)
 *   ProcessStopName        the name of a stop code, e.g. "Interrupt"
 *   ProcessWipe            zeros a buffer with stores the compiler keeps
 *   ProcessDropEnvironment wipes a variable's value where the environment
 *                          keeps it, then removes the variable
 *   ProcessSetEnvironment  sets a variable (the command line, tests)
 *   ProcessPreciseTimers   waits and sleeps end on time: on the millisecond on
 *                          Windows (which otherwise rounds them up to its
 *                          15.6 ms tick), with no timer slack on Linux
 *                          (otherwise up to 50 us late)
 *   ProcessErrorText       the system's words for an error code
 *   ProcessPathIsDevice    a path that names a device, to refuse before it
 *                          is opened (opening a serial port alone changes
 *                          its modem lines)
 *   ProcessResolvedPath    the file a path names, links and "." and ".."
 *                          resolved, without opening it ("" where it cannot
 *                          be resolved: it names nothing yet)
 *
 *   HostName               this machine's name ("" when it has none)
 *   ProcessId              this process's id
 *
 * Nothing here fails in a way the caller could act on: each does what the
 * platform allows and returns.
 */
#ifndef OS_PROCESS_H
#define OS_PROCESS_H

#include <cstddef>
#include <string>

// Stop codes, the POSIX signal numbers on every platform, so that the exit
// status of a stopped program (128 + code) is the same everywhere.
enum { STOP_HANGUP = 1, STOP_INTERRUPT = 2, STOP_TERMINATE = 15 };

void ProcessProtect();
// OnStop runs in a signal handler (POSIX) or in a thread of its own (Windows):
// it may only set a flag. On Windows a closed console window ends the process
// once OnStop returns and a grace time has passed, so the handler thread waits
// there (up to 4 s) for the program to take the stop and exit.
void ProcessCatchStops(void (*OnStop)(int Stop));
// Every signal whose default action ends the process and that is not a stop
// of its own (SIGUSR1, SIGUSR2, SIGALRM, the real-time signals, ...) calls
// OnStop with its number, in the signal handler: OnStop may only set a flag.
// Not caught: SIGKILL, SIGPIPE (ignored), the faults (SIGSEGV, SIGABRT, ...)
// and a signal ignored when the program started. Windows has none of them.
void CatchEndingSignals(void (*OnStop)(int Signal));
const char *ProcessStopName(int Stop);
void ProcessWipe(void *Buffer, size_t Length);
void ProcessDropEnvironment(const char *Name);
void ProcessSetEnvironment(const char *Name, const char *Value);
void ProcessPreciseTimers();
// True when Path names a device or anything else that is neither a regular
// file nor a folder (a serial port, a terminal, a pipe; on Windows also the
// DOS device names COM1, CON, NUL ... and the \\.\ namespace). A path that
// names nothing yet is no device.
bool ProcessPathIsDevice(const char *Path);
// The system's one-sentence message for Code (errno on POSIX, GetLastError on
// Windows), without a closing full stop; "error N" where it has none.
// Two names of one device (a /dev/serial/by-id link and its /dev/ttyUSB0;
// on Windows com3 and \\.\COM3) resolve to the same text.
std::string ProcessResolvedPath(const char *Path);
std::string ProcessErrorText(unsigned long Code);
std::string HostName();
long ProcessId();

#endif
