/*
 * lines.h - the kinds of line behind COM1, one file each. Each maker returns
 * a line that opens nothing until the program first reaches the UART.
 */
#ifndef UART_LINES_H
#define UART_LINES_H

#include <string>

#include "line.h"

class Clock;

// A Linux serial device (termios). Path is the device, e.g. /dev/ttyUSB0.
Line *MakeSerialLine(Clock &Clk, const std::string &Path);
// Checks, without opening it, that Path names a device this user may open.
// Returns "" when it does, else a one-line message naming the problem and
// the fix.
std::string CheckSerialPath(const std::string &Path);

// A network serial port (RFC 2217), Host and Port as in rfc2217://HOST:PORT.
Line *MakeRfc2217Line(Clock &Clk, const std::string &Host, const std::string &Port);
// The same over a stream socket already connected to the server (tests,
// fuzzers); the line owns Fd and closes it. Name stands in messages.
Line *MakeRfc2217LineOnSocket(Clock &Clk, int Fd, const std::string &Name);

#endif
