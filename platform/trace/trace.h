/*
 * trace.h - the protocol trace: one line per event on the serial line,
 * buffered in memory per card and appended to a file when the card ends.
 *
 *   TraceUseClock    the seam's clock, for the times of the lines
 *   TraceOpen        opens (creates, mode 0600) the trace file; false + Why
 *   TraceHeader      one more "# " line of the file's header (outside text escaped)
 *   TraceClose       writes what is buffered and closes the file
 *   TraceActive      true while a trace file is open (the byte path's check)
 *   TracePortIn/Out  a port access at a COM1 offset, with its value
 *   TraceClock       a clock reading of whole seconds, as the program saw it
 *   TraceStage       PlatformStage, as told
 *   TraceExpect, TraceCompared  a display comparison: the text expected
 *                    (never a secret), then whether the reply was it
 *   TraceCardResult  a card's run has ended: closing line, buffer written
 *   TraceExit        an exit line, then what is buffered (the way out)
 *   ExplainTrace     a trace file as a timeline per card, to Out; 0 = read
 *
 * What a trace never holds: a digit sent while a secret is being keyed (the
 * back-door code, a key, the PIN), nor the value of any byte received while
 * one is keyed or within four seconds after (the longest reply a wait takes),
 * from either partner: a reply or an echo of a digit may come that late.
 * Redaction is decided by the stage the program told and the time, not by
 * the bytes' values. A comparison's outcome is written (equal or not), as
 * the program's next step shows it on the line anyway; never the bytes. Lines, by event (time in microseconds since the card's
 * start, on the platform's clock; before the first card, since the trace
 * was opened):
 *
 *   card N start UTC                     the card's header line
 *   T stage NAME [key N of M]            a stage begins
 *   T line BAUD baud (divisor D)         the line's speed
 *   T line format 8N1 (LCR 0xHH)         its word format
 *   T modem DTR on|off RTS on|off (PARTNER)
 *   T send PARTNER 0xHH MEANING          a byte written to the transmitter
 *   T send card digit (redacted)
 *   T recv PARTNER 0xHH MEANING [drained]
 *   T recv PARTNER reply (redacted) [drained]
 *   T drain N bytes discarded            before a fixture command
 *   T expect "TEXT"                      the text the next reply is compared with
 *   T compared: equal                    the reply was that text
 *   T compared: differs, N of M bytes received
 *   T timeout WAIT after US us           a wait that ended without its byte
 *   T overrun: ...                       a byte received was lost unread
 *   T dropped N events (...)             the card's buffer was full
 *   card N end result CODE after US us
 *   T exit status S                      the program ends
 *
 * Times come from the platform's clock (simulated in tests); the trace makes
 * no port access and no clock reading of its own, so it changes nothing on
 * the line.
 */
#ifndef PLATFORM_TRACE_H
#define PLATFORM_TRACE_H

#include <cstdio>
#include <string>

class Clock;
void TraceUseClock(Clock *Clk);

// Opens Path for appending (created with mode 0600; a wider existing file
// is narrowed to 0600; anything but a regular file is refused). False with
// the reason in Why (no path in it) when the file cannot be used.
bool TraceOpen(const std::string &Path, std::string &Why);
void TraceHeader(const std::string &Text);
void TraceClose();

extern bool TraceOn;
inline bool TraceActive() {
    return TraceOn;
}

void TracePortIn(int Offset, unsigned char Value);
void TracePortOut(int Offset, unsigned char Value);
void TraceClock(long Seconds);
void TraceStage(int Stage, int Number, int Of);
void TraceExpect(const char *Text);
void TraceCompared(bool Equal);
void TraceCardResult(int Error);
void TraceExit(int Status);

// Reads the trace at Path and prints it to Out as a timeline: card by card,
// stage by stage, gaps longer than a character time marked, each display
// compared as the whole text the card showed ("(redacted)" where the trace
// holds no value) beside the text expected, each card's end in words and,
// for a failed card, the step that failed; every byte of the file outside
// printable ASCII escaped. Summary: one line a card instead (number, result
// code, its meaning, the stage it ended in, its duration). A last line
// without a newline, and a card without an end, are said. Returns 0; 1 when
// the file cannot be read, is not a regular file or has a line no trace has;
// 2 when it is no trace (empty, a record file, anything that does not begin
// as a trace does); one line on standard error for either.
int ExplainTrace(const std::string &Path, FILE *Out, bool Summary = false);
// The same on a trace's text (tests; no check of its first line).
std::string ExplainTraceText(const std::string &Text, bool Summary = false);

#endif
