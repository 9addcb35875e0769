/*
 * adapter.h - the USB serial adapter behind a serial device, one file per
 * platform (adapter_posix.cpp: Linux sysfs; adapter_windows.cpp: the FTDI
 * driver's keys in the registry). Every look goes through Root, so no test
 * touches a real device: on Linux the file system's top ("/" in use, a fake
 * tree in tests); on Windows "/" is HKEY_LOCAL_MACHINE, and any other Root
 * a key under HKEY_CURRENT_USER holding the same subtree (tests).
 *
 *   AdapterFind         what is known of the adapter behind Device: false
 *                       when it is not a USB serial adapter, or nothing can
 *                       be told (a pseudo-terminal, a built-in port, a COM
 *                       port of no FTDI adapter)
 *   AdapterSetLatency   writes the latency timer (ms); false when it cannot
 *                       (always on Windows: the program leaves the registry
 *                       as it is)
 *   AdapterLatencyFix   how the operator sets the timer to 1 ms: a command
 *                       and a rule (Linux), the Device Manager's setting or
 *                       the registry value (Windows); outside text escaped
 *   AdapterNodeGone     true when the device's name no longer exists (an
 *                       adapter pulled out); false while it does, or where
 *                       that cannot be told
 */
#ifndef OS_ADAPTER_H
#define OS_ADAPTER_H

#include <string>

struct AdapterInfo {
    std::string Tty;          // the kernel's name, e.g. "ttyUSB0"; on Windows the port's, "COM5"
    std::string Driver;       // the USB driver, e.g. "ftdi_sio", "cp210x", "ch341", "pl2303"; "ftdibus"
    std::string Chip;         // idVendor:idProduct, e.g. "0403:6001"
    int LatencyMs = -1;       // the latency timer, -1 where the driver has none
    bool LatencyWritable = false;
    std::string LatencyPath;  // where the timer is read and written ("" none); on Windows its key
};

bool AdapterFind(const std::string &Root, const std::string &Device, AdapterInfo &Out);
bool AdapterSetLatency(const AdapterInfo &Adapter, int Ms);
std::string AdapterLatencyFix(const AdapterInfo &Adapter);
bool AdapterNodeGone(const std::string &Device);

#endif
