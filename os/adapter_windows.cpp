// The FTDI adapter behind a COM port, from the keys its Windows driver (the
// VCP driver, ftdibus.sys) keeps for each device it has seen:
//
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\FTDIBUS
//     VID_0403+PID_6001+A10K1234A        the device: vendor, product, the
//                                        chip's serial number and its port letter
//       0000                             the instance
//         Device Parameters
//           PortName     REG_SZ      "COM5"
//           LatencyTimer REG_DWORD   ms, 1 to 255, 16 by default
//
// Sources: FTDI knowledge base, "Setting a Custom Default Latency Timer
// Value" (LatencyTimer under ...\Enum\FTDIBUS\{VID, PID and serial
// number}\0000\Device Parameters; 1 to 255 ms, 16 by default); FTDI AN_107
// "Advanced Driver Options", section 3 (the COM port's Advanced properties
// page that sets it); FTDI AN_132 "Re-Assigning COM Port Numbers Using the
// Windows Registry" (PortName beside it); Microsoft, "Registry Settings for
// a Plug and Play Serial Device" (PortName, REG_SZ, the device's COM name).
// Nothing here writes the registry.

#include <windows.h>

#include <cctype>
#include <string>

#include "adapter.h"
#include "text.h"

namespace {

const char FTDI_KEYS[] = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
const size_t MAX_KEYS = 4096;  // far more devices than a PC has seen

// COM5, \\.\COM5 and com5 name one port: "COM5"; "" for anything else.
std::string PortKey(const std::string &Name) {
    std::string N = Name.rfind("\\\\.\\", 0) == 0 ? Name.substr(4) : Name;
    for (char &C : N)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (N.size() < 4 || N.compare(0, 3, "COM") != 0) return "";
    return N;
}

std::string SubKey(HKEY Key, DWORD Index) {
    char Name[256];  // a key's name is at most 255 characters
    DWORD Length = sizeof Name;
    if (RegEnumKeyExA(Key, Index, Name, &Length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return "";
    return std::string(Name, Length);
}

bool ReadText(HKEY Key, const char *Value, std::string &Out) {
    char Text[256];
    DWORD Type = 0, Size = sizeof Text - 1;
    if (RegQueryValueExA(Key, Value, nullptr, &Type, reinterpret_cast<BYTE *>(Text), &Size) != ERROR_SUCCESS ||
        Type != REG_SZ)
        return false;
    Text[Size] = '\0';
    Out = Text;  // up to the first NUL (the data may or may not end with one)
    return true;
}

bool ReadNumber(HKEY Key, const char *Value, DWORD &Out) {
    DWORD Type = 0, Size = sizeof Out;
    return RegQueryValueExA(Key, Value, nullptr, &Type, reinterpret_cast<BYTE *>(&Out), &Size) == ERROR_SUCCESS &&
           Type == REG_DWORD && Size == sizeof Out;
}

bool IsHex4(const std::string &Text, size_t At) {
    if (Text.size() < At + 4) return false;
    for (size_t I = At; I < At + 4; ++I)
        if (!std::isxdigit(static_cast<unsigned char>(Text[I]))) return false;
    return true;
}

// "VID_0403+PID_6001+..." as "0403:6001" (lower case, as Linux shows it);
// "" when the name is not of that form.
std::string ChipOf(const std::string &Device) {
    if (Device.compare(0, 4, "VID_") != 0 || !IsHex4(Device, 4) || Device.compare(8, 5, "+PID_") != 0 ||
        !IsHex4(Device, 13))
        return "";
    std::string Chip = Device.substr(4, 4) + ":" + Device.substr(13, 4);
    for (char &C : Chip)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Chip;
}

// The Device Parameters of one instance: whether its PortName is Port, and
// then its latency timer.
bool ReadInstance(HKEY Instance, const std::string &Port, AdapterInfo &A) {
    HKEY Parameters;
    if (RegOpenKeyExA(Instance, "Device Parameters", 0, KEY_READ, &Parameters) != ERROR_SUCCESS) return false;
    std::string Name;
    bool Match = ReadText(Parameters, "PortName", Name) && PortKey(Name) == Port;
    DWORD Ms = 0;
    if (Match) {
        A.Tty = Name;
        if (ReadNumber(Parameters, "LatencyTimer", Ms) && Ms >= 1 && Ms <= 255) A.LatencyMs = static_cast<int>(Ms);
    }
    RegCloseKey(Parameters);
    return Match;
}

}  // namespace

bool AdapterFind(const std::string &Root, const std::string &Device, AdapterInfo &Out) {
    std::string Port = PortKey(Device);
    if (Port.empty()) return false;
    HKEY Top = Root == "/" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::string Shown = Root == "/" ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\" + Root + "\\";
    std::string Path = Root == "/" ? std::string(FTDI_KEYS) : Root + "\\" + FTDI_KEYS;
    HKEY Devices;
    if (RegOpenKeyExA(Top, Path.c_str(), 0, KEY_READ, &Devices) != ERROR_SUCCESS) return false;  // no FTDI driver
    bool Found = false;
    for (DWORD D = 0; D < MAX_KEYS && !Found; ++D) {
        std::string DeviceId = SubKey(Devices, D);
        if (DeviceId.empty()) break;
        std::string Chip = ChipOf(DeviceId);
        HKEY Instances;
        if (Chip.empty() || RegOpenKeyExA(Devices, DeviceId.c_str(), 0, KEY_READ, &Instances) != ERROR_SUCCESS)
            continue;
        for (DWORD I = 0; I < MAX_KEYS && !Found; ++I) {
            std::string InstanceId = SubKey(Instances, I);
            if (InstanceId.empty()) break;
            HKEY Instance;
            if (RegOpenKeyExA(Instances, InstanceId.c_str(), 0, KEY_READ, &Instance) != ERROR_SUCCESS) continue;
            AdapterInfo A;
            if (ReadInstance(Instance, Port, A)) {
                A.Driver = "ftdibus";
                A.Chip = Chip;
                A.LatencyPath = Shown + FTDI_KEYS + "\\" + DeviceId + "\\" + InstanceId + "\\Device Parameters";
                Out = A;
                Found = true;
            }
            RegCloseKey(Instance);
        }
        RegCloseKey(Instances);
    }
    RegCloseKey(Devices);
    return Found;
}

bool AdapterSetLatency(const AdapterInfo &, int) { return false; }

std::string AdapterLatencyFix(const AdapterInfo &Adapter) {
    // The key's parts escaped, its backslashes kept.
    std::string Key, Part;
    for (char C : Adapter.LatencyPath + "\\") {
        if (C != '\\') {
            Part += C;
            continue;
        }
        Key += (Key.empty() ? "" : "\\") + Printable(Part);
        Part.clear();
    }
    return "Device Manager > Ports (COM & LPT) > USB Serial Port (" + Printable(Adapter.Tty) +
           ") > Properties > Port Settings > Advanced > Latency Timer (msec), or the registry value LatencyTimer in " +
           Key + " (then plug the adapter in again)";
}

bool AdapterNodeGone(const std::string &) { return false; }
