// The FTDI adapter behind a COM port, found in a fake registry: the FTDI
// driver's subtree (Enum\FTDIBUS\<device>\<instance>\Device Parameters, with
// PortName and LatencyTimer) made under a key of the test's own in
// HKEY_CURRENT_USER, never the machine's keys, and no port opened. Its
// timer named with the fix where it is above 1 ms, nothing said otherwise;
// the facts in the session record and the trace's header, a card's traffic
// the same as without.

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "adapter_check.h"
#include "harness.h"
#include "sim_line.h"

int IntlzrMain(int argc, char **argv);

namespace {

const char FTDI_KEYS[] = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

struct Entry {
    const char *Device, *Instance;
    const char *PortName;  // nullptr: no Device Parameters at all
    int LatencyMs;         // -1: no LatencyTimer value
};

// The same devices as a PC with the FTDI driver has them: a FT232R at 16 ms
// (the driver's default), a FT230X set to 1 ms, the two ports of a FT2232
// (one without the value, one at 4 ms), one seen once whose key has no
// parameters. COM3 has no FTDI entry (a built-in port).
const Entry ENTRIES[] = {
    {"VID_0403+PID_6001+A10K1234A", "0000", "COM5", 16},
    {"VID_0403+PID_6001+A90OLD00A", "0000", nullptr, 0},
    {"VID_0403+PID_6015+DN05XYZ1A", "0000", "COM7", 1},
    {"VID_0403+PID_6010+FT2232ABA", "0000", "COM12", -1},
    {"VID_0403+PID_6010+FT2232ABB", "0000", "COM13", 4},
};

// The fake tree, under HKEY_CURRENT_USER\Root; removed at the end.
struct FakeRegistry {
    std::string Root = "Software\\intlzr-adapter-test-" + std::to_string(GetCurrentProcessId());

    FakeRegistry() {
        RegDeleteTreeA(HKEY_CURRENT_USER, Root.c_str());
        for (const Entry &E : ENTRIES) {
            std::string Instance = Root + "\\" + FTDI_KEYS + "\\" + E.Device + "\\" + E.Instance;
            HKEY Key;
            std::string Path = E.PortName ? Instance + "\\Device Parameters" : Instance;
            EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &Key, nullptr),
                      ERROR_SUCCESS)
                << Path;
            if (E.PortName) {
                EXPECT_EQ(RegSetValueExA(Key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE *>(E.PortName),
                                         static_cast<DWORD>(strlen(E.PortName) + 1)),
                          ERROR_SUCCESS);
                DWORD Ms = static_cast<DWORD>(E.LatencyMs);
                if (E.LatencyMs >= 0) {
                    EXPECT_EQ(RegSetValueExA(Key, "LatencyTimer", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&Ms),
                                             sizeof Ms),
                              ERROR_SUCCESS);
                }
            }
            RegCloseKey(Key);
        }
    }
    ~FakeRegistry() { RegDeleteTreeA(HKEY_CURRENT_USER, Root.c_str()); }
    FakeRegistry(const FakeRegistry &) = delete;
    FakeRegistry &operator=(const FakeRegistry &) = delete;

    std::string Parameters(const char *Device) const {
        return "HKEY_CURRENT_USER\\" + Root + "\\" + FTDI_KEYS + "\\" + Device + "\\0000\\Device Parameters";
    }
    // The timer as the registry holds it now (-1: no value).
    int LatencyOf(const char *Device) const {
        std::string Path = Root + "\\" + FTDI_KEYS + "\\" + Device + "\\0000\\Device Parameters";
        DWORD Ms = 0, Size = sizeof Ms;
        if (RegGetValueA(HKEY_CURRENT_USER, Path.c_str(), "LatencyTimer", RRF_RT_REG_DWORD, nullptr, &Ms, &Size) !=
            ERROR_SUCCESS)
            return -1;
        return static_cast<int>(Ms);
    }
};

// Each form of a COM name ZEMBREL_DEVICE takes finds the entry whose
// PortName it is; a name of another port, or no COM name, finds none.
TEST(AdapterRegistry, ThePortNameInEachFormFindsItsEntry) {
    FakeRegistry R;
    struct Case {
        const char *Device;
        const char *Tty, *Chip;
        int LatencyMs;
    } Found[] = {
        {"COM5", "COM5", "0403:6001", 16},     {"\\\\.\\COM5", "COM5", "0403:6001", 16},
        {"com5", "COM5", "0403:6001", 16},     {"\\\\.\\com5", "COM5", "0403:6001", 16},
        {"Com7", "COM7", "0403:6015", 1},      {"COM12", "COM12", "0403:6010", -1},
        {"\\\\.\\COM13", "COM13", "0403:6010", 4},
    };
    for (const Case &C : Found) {
        AdapterInfo A;
        ASSERT_TRUE(AdapterFind(R.Root, C.Device, A)) << C.Device;
        EXPECT_EQ(A.Tty, C.Tty) << C.Device;
        EXPECT_EQ(A.Driver, "ftdibus") << C.Device;
        EXPECT_EQ(A.Chip, C.Chip) << C.Device;
        EXPECT_EQ(A.LatencyMs, C.LatencyMs) << C.Device;
        EXPECT_FALSE(A.LatencyWritable) << C.Device;
        EXPECT_FALSE(AdapterSetLatency(A, 1)) << C.Device;
    }
    for (const char *Device : {"COM3", "COM50", "COM1", "COM05", "COM", "\\\\.\\COM", "COM5 ", "\\\\?\\COM5", "sim", ""}) {
        AdapterInfo A;
        EXPECT_FALSE(AdapterFind(R.Root, Device, A)) << Device;
    }
    // Without the driver's keys at all (no FTDI driver installed): none.
    AdapterInfo A;
    EXPECT_FALSE(AdapterFind(R.Root + "\\nosuch", "COM5", A));
}

std::string CheckAtStart(const std::string &Root, const std::string &Device) {
    testing::internal::CaptureStderr();
    AdapterCheckAtStart(Root, Device);
    return testing::internal::GetCapturedStderr();
}

// Above 1 ms: one line on standard error with the timer, what it costs and
// the fix (the Device Manager's setting or the registry value); the
// registry left as it was. At 1 ms, without the value, or a COM port with
// no FTDI entry: nothing said.
TEST(AdapterRegistry, WhatIsSaidForEachPort) {
    FakeRegistry R;
    struct Case {
        const char *Device, *Entry;
        std::string Says;
    } Cases[] = {
        {"COM5", "VID_0403+PID_6001+A10K1234A",
         "intlzr: COM5: the USB adapter's latency timer (ftdibus, 0403:6001) is 16 ms, which adds about 1.0 s to each "
         "card; set it to 1 ms: Device Manager > Ports (COM & LPT) > USB Serial Port (COM5) > Properties > Port "
         "Settings > Advanced > Latency Timer (msec), or the registry value LatencyTimer in " +
             R.Parameters("VID_0403+PID_6001+A10K1234A") + " (then plug the adapter in again).\n"},
        {"com13", "VID_0403+PID_6010+FT2232ABB",
         "intlzr: com13: the USB adapter's latency timer (ftdibus, 0403:6010) is 4 ms, which adds about 0.2 s to each "
         "card; set it to 1 ms: Device Manager > Ports (COM & LPT) > USB Serial Port (COM13) > Properties > Port "
         "Settings > Advanced > Latency Timer (msec), or the registry value LatencyTimer in " +
             R.Parameters("VID_0403+PID_6010+FT2232ABB") + " (then plug the adapter in again).\n"},
        {"COM7", "VID_0403+PID_6015+DN05XYZ1A", ""},
        {"\\\\.\\COM12", "VID_0403+PID_6010+FT2232ABA", ""},
        {"COM3", nullptr, ""},
    };
    for (const Case &C : Cases) {
        int Before = C.Entry ? R.LatencyOf(C.Entry) : -1;
        EXPECT_EQ(CheckAtStart(R.Root, C.Device), C.Says) << C.Device;
        if (C.Entry) {
            EXPECT_EQ(R.LatencyOf(C.Entry), Before) << C.Device;
        }
    }
}

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::string TempPath(const std::string &Name) {
    char Folder[MAX_PATH];
    GetTempPathA(sizeof Folder, Folder);
    std::string Path = std::string(Folder) + "intlzr-adapter-" + std::to_string(GetCurrentProcessId()) + "-" + Name;
    DeleteFileA(Path.c_str());
    return Path;
}

// Every byte that reached the bench, by partner, as RTS was when it arrived;
// the session record and the trace of that run.
struct CardRun {
    std::vector<uint8_t> Commands, CardCodes;
    std::string Session, TraceHead;
};

CardRun OneGoodCard(const std::string &Name) {
    CardRun Out;
    std::string Log = TempPath(Name + ".jsonl"), Trace = TempPath(Name + ".trace");
    setenv("ZEMBREL_LOG", Log.c_str(), 1);
    setenv("ZEMBREL_TRACE", Trace.c_str(), 1);
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    {
        Rig R([&](Clock &Clk) {
            SimLineTap Tap;
            Tap.ToBench = [&Out](uint8_t Byte, bool Rts, bool Taken) {
                if (Taken) (Rts ? Out.Commands : Out.CardCodes).push_back(Byte);
            };
            return MakeSimLine(Clk, TestBench("ok"), Tap);
        });
        R.Con.AddPipedKeys(2);  // the summary's key and one after the card
        MainArgs Argv({});
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); }), 0);
    }
    unsetenv("ZEMBREL_LOG");
    unsetenv("ZEMBREL_TRACE");
    Out.Session = ReadAll(Log);
    Out.Session = Out.Session.substr(0, Out.Session.find('\n'));
    std::string Text = ReadAll(Trace);
    for (size_t At = 0; At < Text.size() && Text[At] == '#';) {
        size_t End = Text.find('\n', At);
        if (End == std::string::npos) break;
        Out.TraceHead += Text.substr(At, End + 1 - At);
        At = End + 1;
    }
    DeleteFileA(Log.c_str());
    DeleteFileA(Trace.c_str());
    return Out;
}

// Behind a FTDI adapter at 16 ms that the program may not set, the card's
// traffic is that of a port with no adapter; the session record and the
// trace's header name driver, chip and timer as on Linux.
TEST(AdapterRegistry, TheRecordAndTheTraceNameTheAdapterAndTheTrafficIsTheSame) {
    FakeRegistry R;
    EXPECT_EQ(CheckAtStart(R.Root, "COM3"), "");
    CardRun Plain = OneGoodCard("plain");
    ASSERT_FALSE(Plain.Commands.empty());
    ASSERT_FALSE(Plain.CardCodes.empty());
    EXPECT_EQ(Plain.Session.find("adapter_"), std::string::npos) << Plain.Session;
    EXPECT_EQ(Plain.TraceHead.find("# adapter:"), std::string::npos) << Plain.TraceHead;

    std::string Said = CheckAtStart(R.Root, "COM5");
    EXPECT_NE(Said.find("is 16 ms"), std::string::npos) << Said;
    CardRun Behind = OneGoodCard("ftdi");
    EXPECT_EQ(Hex(Behind.Commands), Hex(Plain.Commands));
    EXPECT_EQ(Hex(Behind.CardCodes), Hex(Plain.CardCodes));
    EXPECT_NE(Behind.Session.find("\"record\":\"session\""), std::string::npos) << Behind.Session;
    EXPECT_NE(Behind.Session.find("\"adapter_driver\":\"ftdibus\",\"adapter_chip\":\"0403:6001\",\"adapter_latency_ms\":16"),
              std::string::npos)
        << Behind.Session;
    EXPECT_NE(Behind.TraceHead.find("# adapter: driver ftdibus, chip 0403:6001, latency timer 16 ms\n"), std::string::npos)
        << Behind.TraceHead;
    EXPECT_EQ(R.LatencyOf("VID_0403+PID_6001+A10K1234A"), 16);
}

}  // namespace
