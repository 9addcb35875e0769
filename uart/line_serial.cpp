// Placeholder until the serial device line lands.
#include <cstdio>

#include "lines.h"
#include "platform.h"

Line *MakeSerialLine(Clock &Clk, const std::string &Path) {
    (void)Clk;
    ConsoleError("intlzr: serial devices are not supported yet (%s).\n", Path.c_str());
    PlatformExit(1);
}

std::string CheckSerialPath(const std::string &Path) {
    return "ZEMBREL_DEVICE=" + Path + ": serial devices are not supported yet; use ZEMBREL_DEVICE=sim.";
}
