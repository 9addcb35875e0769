// Placeholder until the RFC 2217 line lands.
#include "lines.h"
#include "platform.h"

Line *MakeRfc2217Line(Clock &Clk, const std::string &Host, const std::string &Port) {
    (void)Clk;
    ConsoleError("intlzr: network serial ports are not supported yet (%s:%s).\n", Host.c_str(), Port.c_str());
    PlatformExit(1);
}
