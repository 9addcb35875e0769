#include "device_name.h"

DeviceName ParseDeviceName(const std::string &Device) {
    static const std::string NETWORK_PREFIX = "rfc2217://";
    DeviceName D;
    if (Device == "sim") {
        D.Kind = DeviceName::SIMULATED;
        return D;
    }
    if (Device.rfind(NETWORK_PREFIX, 0) != 0) return D;
    D.Kind = DeviceName::NETWORK;
    std::string HostPort = Device.substr(NETWORK_PREFIX.size());
    size_t Colon = HostPort.rfind(':');
    D.HasPort = Colon != std::string::npos;
    D.Host = HostPort.substr(0, Colon);
    if (D.HasPort) D.Port = HostPort.substr(Colon + 1);
    if (D.Host.size() >= 2 && D.Host.front() == '[' && D.Host.back() == ']') D.Host = D.Host.substr(1, D.Host.size() - 2);
    return D;
}

// HOST of rfc2217://HOST:PORT, brackets taken off: a name or an address,
// printable, without spaces or further brackets.
static bool UsableHost(const std::string &Host) {
    if (Host.empty()) return false;
    for (char C : Host)
        if (C <= 0x20 || C >= 0x7F || C == '[' || C == ']') return false;
    return true;
}

std::string DeviceFormProblem(const DeviceName &Name) {
    if (Name.Kind != DeviceName::NETWORK) return "";
    const std::string &Port = Name.Port;
    if (Name.HasPort && !UsableHost(Name.Host))
        return "a network port needs rfc2217://HOST:PORT with a host name or address (an IPv6 address in "
               "brackets), without spaces";
    if (!Name.HasPort || Port.empty() || Port.size() > 5 || Port.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(Port) < 1 || std::stol(Port) > 65535)
        return "a network port needs rfc2217://HOST:PORT, PORT 1 to 65535";
    return "";
}
