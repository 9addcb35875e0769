// The adapter behind a tty, from Linux sysfs: /sys/class/tty/NAME/device is
// the driver's device (for usb-serial drivers the port, whose latency_timer
// is FTDI's; for cdc_acm the USB interface); its driver link names the
// driver, and idVendor and idProduct sit on the USB device a few levels up.

#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "adapter.h"
#include "text.h"

namespace {

std::string ReadLine(const std::string &Path) {
    std::ifstream In(Path);
    std::string Line;
    if (!In || !std::getline(In, Line)) return "";
    return Line;
}

std::string Resolved(const std::string &Path) {
    char Buf[PATH_MAX];
    if (!realpath(Path.c_str(), Buf)) return "";
    return Buf;
}

std::string BaseName(const std::string &Path) {
    size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string Parent(const std::string &Path) {
    size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos || Slash == 0 ? "/" : Path.substr(0, Slash);
}

}  // namespace

bool AdapterFind(const std::string &Root, const std::string &Device, AdapterInfo &Out) {
    AdapterInfo A;
    // A /dev/serial/by-id/ name is a link to the tty itself.
    std::string Real = Resolved(Device);
    if (Real.empty()) return false;
    A.Tty = BaseName(Real);
    if (A.Tty.empty() || A.Tty == "." || A.Tty == "..") return false;
    std::string Sys = Root + "/sys/class/tty/" + A.Tty + "/device";
    std::string Dev = Resolved(Sys);
    if (Dev.empty()) return false;
    A.Driver = BaseName(Resolved(Dev + "/driver"));
    // The USB device: the nearest directory above with idVendor (the port,
    // then the interface, then the device).
    std::string Up = Dev;
    for (int Level = 0; Level < 4 && A.Chip.empty(); ++Level) {
        std::string Vendor = ReadLine(Up + "/idVendor"), Product = ReadLine(Up + "/idProduct");
        if (!Vendor.empty() && !Product.empty()) A.Chip = Vendor + ":" + Product;
        Up = Parent(Up);
    }
    if (A.Chip.empty()) return false;  // not USB
    std::string Timer = Dev + "/latency_timer";
    std::string Value = ReadLine(Timer);
    if (!Value.empty() && Value.size() <= 3 && Value.find_first_not_of("0123456789") == std::string::npos) {
        A.LatencyMs = std::stoi(Value);
        A.LatencyPath = Timer;
        A.LatencyWritable = access(Timer.c_str(), W_OK) == 0;
    }
    Out = A;
    return true;
}

bool AdapterSetLatency(const AdapterInfo &Adapter, int Ms) {
    if (Adapter.LatencyPath.empty() || Ms < 1 || Ms > 255) return false;
    FILE *F = std::fopen(Adapter.LatencyPath.c_str(), "w");
    if (!F) return false;
    bool Ok = std::fprintf(F, "%d\n", Ms) > 0;
    Ok = std::fclose(F) == 0 && Ok;
    return Ok;
}

std::string AdapterLatencyFix(const AdapterInfo &Adapter) {
    return "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + Printable(Adapter.Tty) +
           "/latency_timer (for good: the udev rule in /usr/share/doc/intlzr/examples/99-zembrel-bench.rules)";
}

bool AdapterNodeGone(const std::string &Device) {
    struct stat St;
    return lstat(Device.c_str(), &St) != 0 && errno == ENOENT;
}
