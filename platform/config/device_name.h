/*
 * device_name.h - what ZEMBREL_DEVICE names, read in one place: the
 * simulated bench ("sim"), a network serial port (rfc2217://HOST:PORT) or a
 * serial device (anything else: a path, on Windows a COM name).
 *
 *   ParseDeviceName  the kind, and for a network port its host and port as
 *                    written (an IPv6 address's brackets taken off); never
 *                    fails
 *   DeviceFormProblem  "" when the name has a usable form (a network port:
 *                    a host without spaces, PORT 1 to 65535), else what is
 *                    wrong, to follow "ZEMBREL_DEVICE is malformed: "; only
 *                    the form: whether the device is there is the line's
 *                    business
 */
#ifndef PLATFORM_DEVICE_NAME_H
#define PLATFORM_DEVICE_NAME_H

#include <string>

struct DeviceName {
    enum Kinds { SIMULATED, NETWORK, SERIAL } Kind = SERIAL;
    std::string Host, Port;  // NETWORK only
    bool HasPort = false;    // NETWORK: a colon after the host
};

DeviceName ParseDeviceName(const std::string &Device);
std::string DeviceFormProblem(const DeviceName &Name);

#endif
