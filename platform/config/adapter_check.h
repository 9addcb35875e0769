/*
 * adapter_check.h - the USB serial adapter behind the device, looked at
 * once at start (os/adapter.h does the looking).
 *
 *   AdapterCheckAtStart  where the adapter's latency timer is above 1 ms:
 *                        sets it to 1 ms when it may be written (given
 *                        back by AdapterGiveBack), else one line on
 *                        standard error: the timer, about what it adds to
 *                        each card, and what mends it (AdapterLatencyFix:
 *                        the command and udev rule; on Windows the Device
 *                        Manager's setting or the registry value). Nothing
 *                        said for a device that is not a USB adapter or
 *                        whose driver has no timer. Never fails.
 *   AdapterInUse         what the last check found (Chip empty: nothing)
 *   AdapterGiveBack      puts a timer set at start back as it was (the way
 *                        out; idempotent)
 */
#ifndef PLATFORM_ADAPTER_CHECK_H
#define PLATFORM_ADAPTER_CHECK_H

#include <string>

#include "adapter.h"

// Root: "/" in use, a fake tree in tests.
void AdapterCheckAtStart(const std::string &Root, const std::string &Device);
const AdapterInfo &AdapterInUse();
void AdapterGiveBack();

#endif
