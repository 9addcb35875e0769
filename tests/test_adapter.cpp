// The adapter behind a device found in a fake sysfs tree, its latency timer
// set and given back or named with its fix; and the USB adapter model of the
// simulated line: received bytes held as each
// chip holds them (until its timer runs out or a packet is full), modem-line
// changes that take a control transfer, and whole cards under it with every
// byte reaching its partner, all in simulated time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "adapter_check.h"
#include "bench.h"
#include "clock.h"
#include "harness.h"
#include "oracle.h"
#include "platform.h"
#include "sim_line.h"
#include "usb_adapter.h"
#include "zembrel.h"
#include "support/temp_path.h"

int IntlzrMain(int argc, char **argv);

namespace {

struct Packet {
    std::vector<uint8_t> Bytes;
    int64_t AtUs;
};

AdapterModel Model(const std::string &Text) {
    AdapterModel M;
    EXPECT_EQ(ParseAdapterModel(Text, M), "") << Text;
    return M;
}

TEST(AdapterModel, FiguresOfEachChip) {
    struct Case {
        const char *Text;
        int64_t TimerUs;
        size_t PacketBytes;
        int64_t ControlUs;
    } Cases[] = {
        {"none", 0, 0, 0},        {"", 0, 0, 0},           {"ftdi:1", 1000, 62, 1000}, {"ftdi:16", 16000, 62, 1000},
        {"ftdi:255", 255000, 62, 1000}, {"cp210x", 1000, 64, 1000}, {"ch340", 1000, 32, 1000}, {"pl2303", 1000, 64, 1000},
    };
    for (const Case &C : Cases) {
        AdapterModel M = Model(C.Text);
        EXPECT_EQ(M.TimerUs, C.TimerUs) << C.Text;
        EXPECT_EQ(M.PacketBytes, C.PacketBytes) << C.Text;
        EXPECT_EQ(M.ControlUs, C.ControlUs) << C.Text;
    }
    for (const char *Bad : {"ftdi", "ftdi:0", "ftdi:256", "ftdi:1000", "ftdi:1x", "cp2102", "NONE", " ftdi:1"}) {
        AdapterModel M;
        EXPECT_NE(ParseAdapterModel(Bad, M), "") << Bad;
    }
}

// A one-byte answer is handed over when the timer next runs out: the timer
// counts from the line's opening and from each packet sent, never from the
// byte's arrival.
TEST(AdapterModel, AOneByteAnswerArrivesWhenTheTimerRunsOut) {
    struct Case {
        const char *Text;
        int64_t ArrivesUs;
        int64_t HandedUs;
    } Cases[] = {
        {"none", 5000, 5000},      {"ftdi:16", 5000, 16000}, {"ftdi:16", 16000, 32000}, {"ftdi:16", 40001, 48000},
        {"ftdi:1", 5300, 6000},    {"ftdi:4", 100, 4000},    {"cp210x", 1500, 2000},    {"ch340", 999, 1000},
        {"pl2303", 2000, 3000},
    };
    for (const Case &C : Cases) {
        Clock Clk(true, 1);
        std::vector<Packet> Got;
        AdapterReceiver A(Clk, Model(C.Text), [&](const uint8_t *B, size_t N) {
            Got.push_back({std::vector<uint8_t>(B, B + N), Clk.Now()});
        });
        A.Start();
        Clk.AdvanceTo(C.ArrivesUs);
        A.OnByte(0x2A);
        Clk.AdvanceTo(C.ArrivesUs + 300000);
        ASSERT_EQ(Got.size(), 1u) << C.Text;
        EXPECT_EQ(Got[0].Bytes, std::vector<uint8_t>{0x2A}) << C.Text;
        EXPECT_EQ(Got[0].AtUs, C.HandedUs) << C.Text << " from " << C.ArrivesUs;
    }
}

// A burst that fills a packet goes at once, the moment its last byte is in
// (FTDI: 64-byte packets, 2 of them status, 62 data); the next byte starts a
// new packet and waits for the timer, which started again with the full one.
TEST(AdapterModel, AFullPacketIsHandedOverAtOnce) {
    struct Case {
        const char *Text;
        size_t Packet;
    } Cases[] = {{"ftdi:16", 62}, {"ftdi:255", 62}, {"cp210x", 64}, {"ch340", 32}, {"pl2303", 64}};
    for (const Case &C : Cases) {
        AdapterModel M = Model(C.Text);
        Clock Clk(true, 1);
        std::vector<Packet> Got;
        AdapterReceiver A(Clk, M, [&](const uint8_t *B, size_t N) {
            Got.push_back({std::vector<uint8_t>(B, B + N), Clk.Now()});
        });
        A.Start();
        // Bytes 10 µs apart (a fast line): the whole packet well within one
        // timer period, the last byte at Last.
        int64_t First = M.TimerUs + 100;
        for (size_t I = 0; I <= C.Packet; ++I) {
            Clk.AdvanceTo(First + static_cast<int64_t>(I) * 10);
            A.OnByte(static_cast<uint8_t>(I));
            if (I + 1 < C.Packet) {
                EXPECT_TRUE(Got.empty()) << C.Text << ": handed over after " << I + 1 << " bytes";
            }
        }
        int64_t Last = First + static_cast<int64_t>(C.Packet - 1) * 10;
        ASSERT_EQ(Got.size(), 1u) << C.Text;
        EXPECT_EQ(Got[0].Bytes.size(), C.Packet) << C.Text;
        EXPECT_EQ(Got[0].AtUs, Last) << C.Text;
        Clk.AdvanceTo(Last + 2 * M.TimerUs);
        ASSERT_EQ(Got.size(), 2u) << C.Text;
        EXPECT_EQ(Got[1].Bytes, std::vector<uint8_t>{static_cast<uint8_t>(C.Packet)}) << C.Text;
        EXPECT_EQ(Got[1].AtUs, Last + M.TimerUs) << C.Text;
    }
}

// Every byte that reached the bench, by partner, as RTS was when it arrived.
struct Traffic {
    std::vector<uint8_t> Commands, CardCodes;
    int64_t Us = 0;
};

Traffic GoodCardBehind(const AdapterModel &M) {
    Traffic T;
    Rig R([&](Clock &Clk) {
        SimLineTap Tap;
        Tap.ToBench = [&T](uint8_t Byte, bool Rts, bool Taken) {
            if (Taken) (Rts ? T.Commands : T.CardCodes).push_back(Byte);
        };
        return MakeSimLine(Clk, TestBench("ok"), M, Tap);
    });
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    Zembrel Card;
    TestProfile(&Card);
    SetPort(COM1_BASE);
    int64_t Start = R.Clk.Now();
    int Code = InitializeCard(&Card);
    T.Us = R.Clk.Now() - Start;
    EXPECT_EQ(Code, 0) << M.Name;
    return T;
}

// Under every adapter (and one whose control transfers outlast a character,
// 10 ms, and whose timer holds every answer for 50 ms) a good card's bytes
// reach the same partners in the same order as with none: the wait for the
// transmitter before and after each change of RTS never lets a byte go
// under the wrong RTS. Each adapter only makes the card slower.
TEST(AdapterModel, AGoodCardsTrafficIsUnchangedBehindEveryAdapter) {
    Traffic Plain = GoodCardBehind(AdapterModel());
    ASSERT_FALSE(Plain.Commands.empty());
    ASSERT_FALSE(Plain.CardCodes.empty());
    AdapterModel Slow = Model("ftdi:50");
    Slow.Name = "slow control transfers";
    Slow.ControlUs = 10000;
    std::vector<AdapterModel> Models = {Model("ftdi:1"),  Model("ftdi:2"), Model("ftdi:16"), Model("cp210x"),
                                        Model("ch340"),   Model("pl2303"), Slow};
    for (const AdapterModel &M : Models) {
        Traffic T = GoodCardBehind(M);
        EXPECT_EQ(Hex(T.Commands), Hex(Plain.Commands)) << M.Name;
        EXPECT_EQ(Hex(T.CardCodes), Hex(Plain.CardCodes)) << M.Name;
        EXPECT_GT(T.Us, Plain.Us) << M.Name;
    }
}


// --- the adapter behind a device, in a fake sysfs tree ---------------------

void Write(const std::string &Path, const std::string &Text) {
    std::ofstream(Path) << Text;
}
std::string Read(const std::string &Path) {
    std::ifstream In(Path);
    std::string Line;
    std::getline(In, Line);
    return Line;
}
void Run(const std::string &Command) {
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
}

// A tree as Linux has it for one tty: /sys/class/tty/NAME/device a link to
// the driver's device, its driver link, idVendor and idProduct on the USB
// device above, and the device node (a plain file here) under dev/.
struct FakeTree {
    std::string Root;
    std::string Timer;  // the latency_timer file ("" none)
    bool Immutable = false;

    // Kind: "ftdi", "ftdi-notimer" (no latency_timer), "cp210x", "builtin"
    // (no USB device above).
    FakeTree(const std::string &Kind, const std::string &Tty, int LatencyMs) {
        std::string DirName = TempPath("adapter-tree-XXXXXX");
        char *Dir = &DirName[0];
        EXPECT_NE(mkdtemp(Dir), nullptr);
        Root = Dir;
        bool Usb = Kind != "builtin";
        std::string Dev = Usb ? Root + "/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/" + Tty
                              : Root + "/sys/devices/platform/serial8250/tty/" + Tty;
        std::string Driver = Kind == "cp210x" ? "cp210x" : Usb ? "ftdi_sio" : "serial8250";
        Run("mkdir -p '" + Dev + "' '" + Root + "/sys/class/tty/" + Tty + "' '" + Root + "/sys/bus/drivers/" +
            Driver + "' '" + Root + "/dev/serial/by-id'");
        Run("ln -s '" + Dev + "' '" + Root + "/sys/class/tty/" + Tty + "/device'");
        Run("ln -s '" + Root + "/sys/bus/drivers/" + Driver + "' '" + Dev + "/driver'");
        if (Usb) {
            std::string UsbDev = Root + "/sys/devices/pci0000:00/usb1/1-1";
            Write(UsbDev + "/idVendor", Kind == "cp210x" ? "10c4\n" : "0403\n");
            Write(UsbDev + "/idProduct", Kind == "cp210x" ? "ea60\n" : "6001\n");
        }
        if (Kind == "ftdi") {
            Timer = Dev + "/latency_timer";
            Write(Timer, std::to_string(LatencyMs) + "\n");
        }
        Write(Root + "/dev/" + Tty, "");
        Run("ln -s ../../" + Tty + " '" + Root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0'");
    }
    ~FakeTree() {
        if (Immutable) SetImmutable(false);
        std::system(("rm -rf '" + Root + "'").c_str());
    }
    std::string Device(const std::string &Tty) const { return Root + "/dev/" + Tty; }
    std::string ById() const { return Root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"; }
    // The timer may not be written: read-only, and for root (whom a mode
    // does not stop) immutable as well.
    void MakeTimerReadOnly() {
        chmod(Timer.c_str(), 0444);
        if (access(Timer.c_str(), W_OK) == 0) Immutable = SetImmutable(true);
    }
    bool SetImmutable(bool On) {
        int Fd = open(Timer.c_str(), O_RDONLY);
        if (Fd < 0) return false;
        int Flags = 0;
        bool Ok = ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0;
        Flags = On ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
        Ok = Ok && ioctl(Fd, FS_IOC_SETFLAGS, &Flags) == 0;
        close(Fd);
        return Ok;
    }
};

TEST(AdapterLook, TheAdapterBehindATtyAndItsByIdName) {
    FakeTree T("ftdi", "ttyUSB0", 16);
    for (const std::string &Device : {T.Device("ttyUSB0"), T.ById()}) {
        AdapterInfo A;
        ASSERT_TRUE(AdapterFind(T.Root, Device, A)) << Device;
        EXPECT_EQ(A.Tty, "ttyUSB0");
        EXPECT_EQ(A.Driver, "ftdi_sio");
        EXPECT_EQ(A.Chip, "0403:6001");
        EXPECT_EQ(A.LatencyMs, 16);
    }
    FakeTree C("cp210x", "ttyUSB3", 0);
    AdapterInfo A;
    ASSERT_TRUE(AdapterFind(C.Root, C.Device("ttyUSB3"), A));
    EXPECT_EQ(A.Driver, "cp210x");
    EXPECT_EQ(A.Chip, "10c4:ea60");
    EXPECT_EQ(A.LatencyMs, -1);
    FakeTree B("builtin", "ttyS4", 0);
    EXPECT_FALSE(AdapterFind(B.Root, B.Device("ttyS4"), A));
    EXPECT_FALSE(AdapterFind(B.Root, B.Root + "/dev/nosuch", A));
}

struct Checked {
    std::string Errors;
    std::string TimerAfter;
};
Checked CheckAtStart(const FakeTree &T, const std::string &Device) {
    Checked C;
    testing::internal::CaptureStderr();
    AdapterCheckAtStart(T.Root, Device);
    C.Errors = testing::internal::GetCapturedStderr();
    if (!T.Timer.empty()) C.TimerAfter = Read(T.Timer);
    return C;
}

// Timer at 16 ms and writable: set to 1 ms, nothing said, and given back at
// the way out (PlatformExit).
TEST(AdapterLook, AWritableTimerIsSetTo1msAndGivenBackAtTheWayOut) {
    FakeTree T("ftdi", "ttyUSB0", 16);
    Checked C = CheckAtStart(T, T.ById());
    EXPECT_EQ(C.Errors, "");
    EXPECT_EQ(C.TimerAfter, "1");
    EXPECT_EQ(AdapterInUse().LatencyMs, 1);
    Rig R(TestBench("ok"));
    EXPECT_EQ(R.RunUntilExit([] { PlatformExit(1); }), 1);
    EXPECT_EQ(Read(T.Timer), "16");
    AdapterGiveBack();  // once only
    EXPECT_EQ(Read(T.Timer), "16");
}

// Not writable: one line on standard error naming the timer, what it costs
// and the fix; the timer left as it is. No timer, or not USB: nothing said.
TEST(AdapterLook, WhatIsSaidForEachAdapter) {
    {
        FakeTree T("ftdi", "ttyUSB0", 16);
        T.MakeTimerReadOnly();
        Checked C = CheckAtStart(T, T.Device("ttyUSB0"));
        EXPECT_EQ(C.TimerAfter, "16");
        EXPECT_EQ(std::count(C.Errors.begin(), C.Errors.end(), '\n'), 1) << C.Errors;
        for (const char *Says : {"intlzr: ", "latency timer (ftdi_sio, 0403:6001) is 16 ms", "about 1.0 s to each card",
                                 "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer",
                                 "99-zembrel-bench.rules"})
            EXPECT_NE(C.Errors.find(Says), std::string::npos) << Says << "\n" << C.Errors;
        Rig R(TestBench("ok"));
        EXPECT_EQ(R.RunUntilExit([] { PlatformExit(1); }), 1);
        EXPECT_EQ(Read(T.Timer), "16");
    }
    struct Case {
        const char *Kind, *Tty;
        int LatencyMs;
    } Quiet[] = {{"ftdi", "ttyUSB1", 1}, {"ftdi-notimer", "ttyUSB2", 0}, {"cp210x", "ttyUSB3", 0},
                 {"builtin", "ttyS4", 0}};
    for (const Case &Q : Quiet) {
        FakeTree T(Q.Kind, Q.Tty, Q.LatencyMs);
        Checked C = CheckAtStart(T, T.Device(Q.Tty));
        EXPECT_EQ(C.Errors, "") << Q.Kind;
        if (!T.Timer.empty()) {
            EXPECT_EQ(C.TimerAfter, "1") << Q.Kind;
        }
    }
}

// The adapter's facts go into the session record and the trace's header.
TEST(AdapterLook, TheRecordAndTheTraceNameTheAdapter) {
    FakeTree T("ftdi", "ttyUSB0", 16);
    AdapterCheckAtStart(T.Root, T.Device("ttyUSB0"));
    std::string Log = T.Root + "/cards.jsonl", Trace = T.Root + "/trace.txt";
    setenv("ZEMBREL_LOG", Log.c_str(), 1);
    setenv("ZEMBREL_TRACE", Trace.c_str(), 1);
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    {
        Rig R(TestBench("ok"));
        R.Con.AddPipedKeys(2);  // the summary's key and one after the card
        MainArgs Argv({});
        EXPECT_EQ(R.RunUntilExit([&] { IntlzrMain(Argv.Count(), Argv.Values()); }), 0);
    }
    unsetenv("ZEMBREL_LOG");
    unsetenv("ZEMBREL_TRACE");
    std::string Session = Read(Log);
    EXPECT_NE(Session.find("\"record\":\"session\""), std::string::npos) << Session;
    EXPECT_NE(Session.find("\"device\":\"sim\""), std::string::npos) << Session;
    EXPECT_NE(Session.find("\"adapter_driver\":\"ftdi_sio\",\"adapter_chip\":\"0403:6001\",\"adapter_latency_ms\":1"),
              std::string::npos)
        << Session;
    std::ifstream In(Trace);
    std::string Line, Head;
    while (std::getline(In, Line) && !Line.empty() && Line[0] == '#')
        Head += Line + "\n";
    EXPECT_NE(Head.find("# adapter: driver ftdi_sio, chip 0403:6001, latency timer 1 ms\n"), std::string::npos) << Head;
    EXPECT_EQ(Read(T.Timer), "16");  // given back at the way out
}

// What is said for a timer that may not be written, at its edges: 1 ms
// nothing (there is nothing to mend), above it the whole line with what the
// timer adds to a card (128 answers, each waiting half the timer above 1 ms
// on average).
TEST(AdapterLook, AReadOnlyTimerAtEachValue) {
    struct Case {
        int LatencyMs;
        const char *Adds;  // nullptr: nothing said
    } Cases[] = {{1, nullptr}, {2, "0.1"}, {16, "1.0"}, {32, "2.0"}, {255, "16.3"}};
    for (const Case &C : Cases) {
        FakeTree T("ftdi", "ttyUSB0", C.LatencyMs);
        T.MakeTimerReadOnly();
        Checked Got = CheckAtStart(T, T.Device("ttyUSB0"));
        EXPECT_EQ(Got.TimerAfter, std::to_string(C.LatencyMs));
        EXPECT_EQ(AdapterInUse().LatencyMs, C.LatencyMs);
        if (!C.Adds) {
            EXPECT_EQ(Got.Errors, "") << C.LatencyMs;
            continue;
        }
        AdapterInfo A;
        ASSERT_TRUE(AdapterFind(T.Root, T.Device("ttyUSB0"), A));
        EXPECT_EQ(Got.Errors, "intlzr: " + T.Device("ttyUSB0") +
                                  ": the USB adapter's latency timer (ftdi_sio, 0403:6001) is " +
                                  std::to_string(C.LatencyMs) + " ms, which adds about " + C.Adds +
                                  " s to each card; set it to 1 ms: " + AdapterLatencyFix(A) + ".\n");
    }
}

// The timer is given back once: a second way out (or a check again) leaves
// whatever the timer has been set to since, by the operator or a rule.
TEST(AdapterLook, TheTimerIsGivenBackOnceOnly) {
    FakeTree T("ftdi", "ttyUSB0", 16);
    Checked C = CheckAtStart(T, T.Device("ttyUSB0"));
    EXPECT_EQ(C.TimerAfter, "1");
    AdapterGiveBack();
    EXPECT_EQ(Read(T.Timer), "16");
    Write(T.Timer, "4\n");
    AdapterGiveBack();
    EXPECT_EQ(Read(T.Timer), "4") << "given back a second time";
    AdapterCheckAtStart(T.Root, "/nonexistent/ttyUSB9");  // a check again starts from nothing held
    EXPECT_EQ(Read(T.Timer), "4");
    EXPECT_EQ(AdapterInUse().Chip, "");
}

}  // namespace

