// The Linux serial device line, driven by the program's own driver
// functions through the register file, on a pseudo-terminal: the test holds
// the master side (the far end of the wire) and an extra descriptor on the
// slave side to look at its termios and input queue. No real serial port is
// ever opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "serial_line_posix.h"
#include "serial_line.h"
#include "platform.h"
#include "zembrel.h"
#include "support/temp_path.h"

namespace {

enum { REG_DATA = 0, REG_LCR = 3, REG_MCR = 4, REG_LSR = 5 };
const int64_t CHAR_US_2400 = LineSettings{2400, 8, 'N', 1, false}.CharTimeUs();

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A pseudo-terminal pair: Master is the far end; Peek a plain descriptor on
// the slave (no lock) to read its termios and input queue.
class Pty {
  public:
    Pty() {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) std::abort();
        SlavePath = ptsname(Master);
        Peek = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Peek < 0) std::abort();
        tcgetattr(Peek, &Original);
    }
    ~Pty() {
        close(Peek);
        CloseMaster();
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    void CloseMaster() {
        if (Master >= 0) close(Master);
        Master = -1;
    }
    void Write(const std::vector<uint8_t> &Bytes) const {
        ASSERT_EQ(write(Master, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    }
    // What has reached the master within a bounded wait (at most Count bytes).
    std::vector<uint8_t> Read(size_t Count, int TimeoutMs = 2000) const {
        std::vector<uint8_t> Out;
        int64_t End = NowUs() + TimeoutMs * 1000;
        while (Out.size() < Count && NowUs() < End) {
            struct pollfd P = {Master, POLLIN, 0};
            if (poll(&P, 1, 10) <= 0) continue;
            uint8_t Buf[512];
            ssize_t N = read(Master, Buf, std::min(sizeof Buf, Count - Out.size()));
            if (N > 0) Out.insert(Out.end(), Buf, Buf + N);
        }
        return Out;
    }
    // Waits (bounded) until the slave's input queue holds Count bytes.
    bool SlaveHolds(int Count) const {
        for (int I = 0; I < 2000; ++I) {
            int Queued = 0;
            ioctl(Peek, FIONREAD, &Queued);
            if (Queued >= Count) return Queued == Count;
            usleep(1000);
        }
        return false;
    }
    struct termios SlaveTermios() const {
        struct termios T;
        tcgetattr(Peek, &T);
        return T;
    }

    int Master = -1;
    int Peek = -1;
    std::string SlavePath;
    struct termios Original;
};

// What the line did, as its hooks saw it.
struct Event {
    char Kind;  // 'M' modem change, 'T' byte written
    bool Dtr, Rts;
    uint8_t Byte;
    int64_t AtUs;
};

// The program's driver on a serial line on Path (a pty unless told), with a
// register file at COM1, a scripted console and an exit that unwinds.
class SerialRig {
  public:
    explicit SerialRig(bool Simulated = false, const std::string &Path = "")
        : Clk(Simulated, 1), Con(Clk), Ln(MakeSerialLine(Clk, Path.empty() ? P.SlavePath : Path)), Uart(Clk, *Ln) {
        Hooks.OnModem = [this](bool Dtr, bool Rts) { Events.push_back({'M', Dtr, Rts, 0, NowUs()}); };
        Hooks.OnTransmit = [this](uint8_t Byte) { Events.push_back({'T', false, false, Byte, NowUs()}); };
        SetSerialLineHooks(&Hooks);
        PlatformInstall(&Clk, &Con, &Uart);
        PlatformSetExitHook(ThrowProgramExit);
        _Port = 0x2F8;
    }
    ~SerialRig() {
        Uart.Close();
        PlatformUninstall();
        PlatformSetExitHook(nullptr);
        SetSerialLineHooks(nullptr);
    }
    SerialRig(const SerialRig &) = delete;
    SerialRig &operator=(const SerialRig &) = delete;

    // Runs Fn; the status it left with through PlatformExit, else -1000.
    static int Run(const std::function<void()> &Fn) {
        try {
            Fn();
        } catch (const ProgramExit &E) {
            return E.Status;
        }
        return -1000;
    }
    int Fd() { return SerialLineFd(Ln.get()); }
    std::vector<Event> Modem() const {
        std::vector<Event> Out;
        for (const Event &E : Events) {
            if (E.Kind == 'M') Out.push_back(E);
        }
        return Out;
    }

    Pty P;
    Clock Clk;
    ScriptedConsole Con;
    std::unique_ptr<Line> Ln;
    Uart8250 Uart;
    SerialLineHooks Hooks;
    std::vector<Event> Events;
};

// ---------------------------------------------------------------- settings

TEST(SerialSettings, InitPortLeavesARaw2400Baud8N1LineWithoutFlowControlOrHangUp) {
    SerialRig R;
    SetPort(COM1_BASE);
    struct termios T = R.P.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&T), static_cast<speed_t>(B2400));
    EXPECT_EQ(cfgetispeed(&T), static_cast<speed_t>(B2400));
    EXPECT_EQ(T.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    struct Flag {
        tcflag_t Set;
        tcflag_t Bit;
        bool Wanted;
        const char *Name;
    };
    const Flag Flags[] = {
        {T.c_cflag, PARENB, false, "PARENB"},   {T.c_cflag, CSTOPB, false, "CSTOPB"},
        {T.c_cflag, CRTSCTS, false, "CRTSCTS"}, {T.c_cflag, CLOCAL, true, "CLOCAL"},
        {T.c_cflag, HUPCL, false, "HUPCL"},     {T.c_cflag, CREAD, true, "CREAD"},
        {T.c_iflag, IXON, false, "IXON"},       {T.c_iflag, IXOFF, false, "IXOFF"},
        {T.c_iflag, IXANY, false, "IXANY"},     {T.c_iflag, ICRNL, false, "ICRNL"},
        {T.c_iflag, INLCR, false, "INLCR"},     {T.c_iflag, IGNCR, false, "IGNCR"},
        {T.c_iflag, ISTRIP, false, "ISTRIP"},   {T.c_iflag, PARMRK, false, "PARMRK"},
        {T.c_iflag, BRKINT, false, "BRKINT"},   {T.c_oflag, OPOST, false, "OPOST"},
        {T.c_lflag, ICANON, false, "ICANON"},   {T.c_lflag, ECHO, false, "ECHO"},
        {T.c_lflag, ISIG, false, "ISIG"},       {T.c_lflag, IEXTEN, false, "IEXTEN"},
    };
    for (const Flag &F : Flags)
        EXPECT_EQ((F.Set & F.Bit) != 0, F.Wanted) << F.Name;
    EXPECT_EQ(T.c_cc[VMIN], 1);
    EXPECT_EQ(T.c_cc[VTIME], 0);
}

TEST(SerialSettings, RatesAndFramesMapToTheNearestStandardSpeedAtOrBelow) {
    struct Case {
        long Baud;
        int DataBits;
        char Parity;
        int StopBits;
        speed_t Speed;
        tcflag_t Frame;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
    };
    const Case Cases[] = {
        {2400, 8, 'N', 1, B2400, CS8},
        {9600, 7, 'E', 1, B9600, CS7 | PARENB},
        {115200 / 7, 8, 'N', 1, B9600, CS8},  // divisor 7: 16457 baud
        {2000, 6, 'O', 2, B1800, CS6 | PARENB | PARODD | CSTOPB},
        {57600, 5, 'N', 2, B57600, CS5 | CSTOPB},
        {230400, 8, 'M', 1, B230400, CS8 | PARENB | PARODD | CMSPAR},
        {1200, 8, 'S', 1, B1200, CS8 | PARENB | CMSPAR},
        {1, 8, 'N', 1, B50, CS8},  // divisor 0xFFFF and below anything standard
    };
    SerialRig R;
    SetPort(COM1_BASE);
    for (const Case &C : Cases) {
        LineSettings S;
        S.Baud = C.Baud;
        S.DataBits = C.DataBits;
        S.Parity = C.Parity;
        S.StopBits = C.StopBits;
        std::string Name =
            std::to_string(C.Baud) + " " + std::to_string(C.DataBits) + C.Parity + std::to_string(C.StopBits);
        struct termios Made = MakeSerialTermios(R.P.Original, S);
        EXPECT_EQ(cfgetospeed(&Made), C.Speed) << Name;
        EXPECT_EQ(cfgetispeed(&Made), C.Speed) << Name;
        EXPECT_EQ(Made.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), C.Frame) << Name;
        EXPECT_EQ(Made.c_cflag & (CLOCAL | CREAD | HUPCL | CRTSCTS), CLOCAL | CREAD) << Name;
        EXPECT_EQ(Made.c_iflag | Made.c_oflag | Made.c_lflag, 0u) << Name;
        // What reaches the device (a pty forces CS8 and no PARENB itself).
        R.Ln->Configure(S);
        struct termios T = R.P.SlaveTermios();
        EXPECT_EQ(cfgetospeed(&T), C.Speed) << Name;
        EXPECT_EQ(T.c_cflag & (PARODD | CMSPAR | CSTOPB), C.Frame & (PARODD | CMSPAR | CSTOPB)) << Name;
        EXPECT_EQ(T.c_cflag & (CLOCAL | HUPCL | CRTSCTS), CLOCAL) << Name;
    }
}

// Every way out gives the device back as it was found and RTS low; doing it
// twice does nothing more.
TEST(SerialSettings, CloseRestoresTheTermiosFoundAndIsIdempotent) {
    SerialRig R;
    SetPort(COM1_BASE);
    PortOut(COM1_BASE + REG_MCR, 0x03);
    ASSERT_NE(R.P.SlaveTermios().c_lflag, R.P.Original.c_lflag);
    R.Uart.Close();
    struct termios T = R.P.SlaveTermios();
    EXPECT_EQ(T.c_iflag, R.P.Original.c_iflag);
    EXPECT_EQ(T.c_oflag, R.P.Original.c_oflag);
    EXPECT_EQ(T.c_cflag, R.P.Original.c_cflag);
    EXPECT_EQ(T.c_lflag, R.P.Original.c_lflag);
    EXPECT_EQ(R.Fd(), -1);
    ASSERT_FALSE(R.Modem().empty());
    EXPECT_FALSE(R.Modem().back().Rts);
    size_t Seen = R.Events.size();
    R.Uart.Close();
    R.Ln->Close();
    EXPECT_EQ(R.Events.size(), Seen);
}

// A stop request (Ctrl-C, SIGTERM, SIGHUP) leaves through PlatformExit,
// which gives the device back too.
TEST(SerialSettings, AStopRequestDropsRtsAndRestoresTheDevice) {
    for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        SerialRig R;
        SetPort(COM1_BASE);
        PortOut(COM1_BASE + REG_MCR, 0x03);
        PlatformRequestStop(Signal);
        EXPECT_EQ(SerialRig::Run([] { GetByte(COM1_BASE); }), 128 + Signal);
        EXPECT_EQ(R.Fd(), -1) << Signal;
        EXPECT_FALSE(R.Modem().back().Rts) << Signal;
        EXPECT_EQ(R.P.SlaveTermios().c_lflag, R.P.Original.c_lflag) << Signal;
        EXPECT_EQ(R.Con.Errors().find("intlzr: " + R.P.SlavePath), std::string::npos) << R.Con.Errors();
    }
}

// -------------------------------------------------------------------- data

// Bytes a cooked terminal would eat, map or answer: they must cross as is.
const std::vector<uint8_t> AWKWARD_BYTES = {0x00, 0xFF, 0x11, 0x13, 0x0D, 0x0A, 0x03,
                                            0x04, 0x1A, 0x7F, 0x80, 0x1C, 0x55, 0xAA};

TEST(SerialData, EveryAwkwardByteLeavesUnchanged) {
    SerialRig R;
    SetPort(COM1_BASE);
    R.P.Read(16, 50);  // the 0x00 InitPort sends before the line is set up
    for (uint8_t B : AWKWARD_BYTES) {
        EXPECT_EQ(SendByte(B, COM1_BASE), B);
        EXPECT_EQ(R.P.Read(1), std::vector<uint8_t>{B}) << Hex(std::vector<uint8_t>{B});
    }
    EXPECT_EQ(R.P.Read(1, 20), std::vector<uint8_t>{}) << "nothing more, no echo";
}

TEST(SerialData, EveryByteValueArrivesUnchangedAndInOrder) {
    SerialRig R;
    SetPort(COM1_BASE);
    std::vector<uint8_t> All;
    for (int I = 0; I < 256; ++I)
        All.push_back(static_cast<uint8_t>(I));
    All.insert(All.end(), AWKWARD_BYTES.begin(), AWKWARD_BYTES.end());
    R.P.Write(All);
    std::vector<uint8_t> Got;
    for (size_t I = 0; I < All.size(); ++I) {
        int B = GetByte(COM1_BASE);
        ASSERT_GE(B, 0) << "byte " << I;
        Got.push_back(static_cast<uint8_t>(B));
    }
    EXPECT_EQ(Hex(Got), Hex(All));
    EXPECT_EQ(R.P.Read(1, 20), std::vector<uint8_t>{0x00}) << "only InitPort's byte went out: no echo";
}

TEST(SerialData, DataReadyFollowsTheReceiver) {
    SerialRig R;
    SetPort(COM1_BASE);
    EXPECT_EQ(PortIn(COM1_BASE + REG_LSR) & 0x01, 0);
    R.P.Write({0x42, 0x43});
    ASSERT_TRUE(R.P.SlaveHolds(2));
    EXPECT_EQ(PortIn(COM1_BASE + REG_LSR) & 0x01, 0x01);
    EXPECT_EQ(PortIn(COM1_BASE + REG_DATA), 0x42);
    EXPECT_EQ(PortIn(COM1_BASE + REG_LSR) & 0x01, 0x01);
    EXPECT_EQ(PortIn(COM1_BASE + REG_DATA), 0x43);
    EXPECT_EQ(PortIn(COM1_BASE + REG_LSR) & 0x01, 0);
}

TEST(SerialData, ClearPortEmptiesEverythingReceivedAndNothingAfter) {
    SerialRig R;
    SetPort(COM1_BASE);
    std::vector<uint8_t> Stale(600, 0xEE);  // more than the line's own buffer
    R.P.Write(Stale);
    ASSERT_TRUE(R.P.SlaveHolds(600));
    ClearPort(COM1_BASE);
    EXPECT_EQ(PortIn(COM1_BASE + REG_LSR) & 0x01, 0);
    EXPECT_TRUE(R.P.SlaveHolds(0));
    R.P.Write({0x5A});
    EXPECT_EQ(GetByte(COM1_BASE), 0x5A);
}

// Bytes that come in while the receiver is full and the program is sending
// wait in order; the send is not held up by them.
TEST(SerialData, BytesWaitingWhileSendingAreKeptInOrder) {
    SerialRig R;
    SetPort(COM1_BASE);
    R.P.Read(16, 20);  // InitPort's first byte
    R.P.Write({0x31, 0x32, 0x33});
    ASSERT_TRUE(R.P.SlaveHolds(3));
    ASSERT_EQ(PortIn(COM1_BASE + REG_LSR) & 0x01, 0x01);  // the first is in the receiver now
    EXPECT_EQ(SendByte(0x61, COM1_BASE), 0x61);
    EXPECT_EQ(SendByte(0x62, COM1_BASE), 0x62);
    EXPECT_EQ(R.P.Read(2), (std::vector<uint8_t>{0x61, 0x62}));
    EXPECT_EQ(GetByte(COM1_BASE), 0x31);
    EXPECT_EQ(GetByte(COM1_BASE), 0x32);
    EXPECT_EQ(GetByte(COM1_BASE), 0x33);
    EXPECT_EQ(PortIn(COM1_BASE + REG_LSR) & 0x03, 0) << "nothing more, no overrun";
}

TEST(SerialData, GetByteTimesOutAfterTheDriversWindowAndTheLineGoesOn) {
    SerialRig R(true);  // simulated clock: the three seconds are the clock's to jump
    SetPort(COM1_BASE);
    int64_t Start = R.Clk.Now();
    EXPECT_EQ(GetByte(COM1_BASE), -1);
    int64_t Waited = R.Clk.Now() - Start;
    EXPECT_GT(Waited, 3000000);
    EXPECT_LE(Waited, 5000000);
    R.P.Write({0x21});
    ASSERT_TRUE(R.P.SlaveHolds(1));
    EXPECT_EQ(GetByte(COM1_BASE), 0x21);
}

// ------------------------------------------------------------------- modem

TEST(SerialModem, RtsDropsAtOpenBeforeAnyByteAndFollowsTheModemControlRegister) {
    SerialRig R;
    SetPort(COM1_BASE);
    ASSERT_GE(R.Events.size(), 3u);
    EXPECT_EQ(R.Events[0].Kind, 'M');
    EXPECT_FALSE(R.Events[0].Rts) << "RTS dropped at open";
    EXPECT_FALSE(R.Events[0].Dtr) << "the register file starts with DTR off";
    EXPECT_EQ(R.Events[1].Kind, 'T') << "then InitPort's first byte";
    EXPECT_EQ(R.Events[1].Byte, 0x00);
    std::vector<std::pair<bool, bool>> Lines;
    for (const Event &E : R.Modem())
        Lines.push_back({E.Dtr, E.Rts});
    EXPECT_EQ(Lines, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}}));

    struct Step {
        uint8_t Mcr;
        bool Dtr, Rts;
    };
    const Step Steps[] = {{0x03, true, true},   {0x01, true, false}, {0x02, false, true},
                          {0x00, false, false}, {0x03, true, true},  {0x01, true, false}};
    for (const Step &S : Steps) {
        PortOut(COM1_BASE + REG_MCR, S.Mcr);
        ASSERT_FALSE(R.Events.empty());
        EXPECT_EQ(R.Events.back().Kind, 'M');
        EXPECT_EQ(R.Events.back().Dtr, S.Dtr) << int{S.Mcr};
        EXPECT_EQ(R.Events.back().Rts, S.Rts) << int{S.Mcr};
    }
    size_t Seen = R.Events.size();
    PortOut(COM1_BASE + REG_MCR, 0x01);  // no change: nothing done
    EXPECT_EQ(R.Events.size(), Seen);
}

// A modem change never cuts short the byte leaving: it comes one character
// time (at least) after the byte was written, whether the register file
// holds it back or the line is asked at once.
TEST(SerialModem, AChangeWaitsForTheByteStillLeaving) {
    struct Case {
        const char *Name;
        std::function<void(SerialRig &)> SendThenDrop;
    };
    const Case Cases[] = {
        {"through the register file",
         [](SerialRig &) {
             PortOut(COM1_BASE + REG_DATA, FIX_PULSE_ON);
             PortOut(COM1_BASE + REG_MCR, 0x01);
             WaitOnSentByte(COM1_BASE);
         }},
        {"on the line itself",
         [](SerialRig &R) {
             R.Ln->Transmit(FIX_PULSE_ON);
             R.Ln->SetModem(true, false);
         }},
    };
    for (const Case &C : Cases) {
        SerialRig R;
        SetPort(COM1_BASE);
        PortOut(COM1_BASE + REG_MCR, 0x03);
        R.P.Read(16, 20);  // InitPort's first byte
        size_t From = R.Events.size();
        C.SendThenDrop(R);
        ASSERT_EQ(R.Events.size(), From + 2) << C.Name;
        const Event &Sent = R.Events[From], &Dropped = R.Events[From + 1];
        EXPECT_EQ(Sent.Kind, 'T') << C.Name;
        EXPECT_EQ(Sent.Byte, FIX_PULSE_ON) << C.Name;
        EXPECT_EQ(Dropped.Kind, 'M') << C.Name;
        EXPECT_FALSE(Dropped.Rts) << C.Name;
        EXPECT_GE(Dropped.AtUs - Sent.AtUs, CHAR_US_2400) << C.Name;
        EXPECT_EQ(R.P.Read(1), std::vector<uint8_t>{FIX_PULSE_ON}) << C.Name;
    }
}

// ------------------------------------------------------------------ errors

std::string TempFile() {
    std::string NameName = TempPath("test_serial_XXXXXX");
    char *Name = &NameName[0];
    int Fd = mkstemp(Name);
    if (Fd < 0) std::abort();
    close(Fd);
    return Name;
}

std::string TempDir() {
    std::string NameName = TempPath("test_serial_dir_XXXXXX");
    char *Name = &NameName[0];
    if (!mkdtemp(Name)) std::abort();
    return Name;
}

TEST(SerialErrors, ADeviceThatCannotBeUsedEndsTheProgramWithOneLine) {
    std::string File = TempFile(), Dir = TempDir();
    struct Case {
        std::string Path;
        const char *Problem;
    };
    const Case Cases[] = {
        {File, "not a serial port."},
        {"/dev/null", "not a serial port."},
        {Dir, "not a serial port."},
        {Dir + "/ttyUSB9", "no such device; plug the adapter in or name the right device."},
    };
    for (const Case &C : Cases) {
        SerialRig R(false, C.Path);
        EXPECT_EQ(SerialRig::Run([] { SetPort(COM1_BASE); }), 1) << C.Path;
        EXPECT_EQ(R.Con.Errors(), "intlzr: " + C.Path + ": " + C.Problem + "\n");
        EXPECT_TRUE(R.Events.empty()) << C.Path;
        EXPECT_EQ(R.Fd(), -1) << C.Path;
    }
    unlink(File.c_str());
    rmdir(Dir.c_str());
}

TEST(SerialErrors, ASecondProgramOnThePortFailsAtOnceAndLeavesTheFirstAlone) {
    SerialRig First;
    SetPort(COM1_BASE);
    PortOut(COM1_BASE + REG_MCR, 0x03);
    size_t Seen = First.Events.size();

    std::unique_ptr<Line> SecondLine(MakeSerialLine(First.Clk, First.P.SlavePath));
    Uart8250 SecondUart(First.Clk, *SecondLine);
    PlatformInstall(&First.Clk, &First.Con, &SecondUart);
    EXPECT_EQ(SerialRig::Run([] { SetPort(COM1_BASE); }), 1);
    EXPECT_EQ(First.Con.Errors(), "intlzr: " + First.P.SlavePath + ": the port is in use by another program.\n");
    EXPECT_EQ(SerialLineFd(SecondLine.get()), -1);
    EXPECT_EQ(First.Events.size(), Seen) << "the second touched no modem line";

    PlatformInstall(&First.Clk, &First.Con, &First.Uart);
    EXPECT_EQ(First.P.SlaveTermios().c_lflag, 0u) << "the first one's settings stand";
    EXPECT_EQ(SendByte(0x61, COM1_BASE), 0x61);
    EXPECT_EQ(First.P.Read(2), (std::vector<uint8_t>{0x00, 0x61}));
}

// File permissions do not stop root: as root, the check runs in a child
// that has become an ordinary user (nobody). Returns what Check returned.
bool AsOrdinaryUser(const std::function<bool()> &Check) {
    if (geteuid() != 0) return Check();
    pid_t Pid = fork();
    if (Pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(Check() ? 0 : 1);
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

TEST(SerialErrors, PermissionDeniedAtOpenNamesTheGroup) {
    SerialRig R;
    ASSERT_EQ(chmod(R.P.SlavePath.c_str(), 0), 0);
    EXPECT_TRUE(AsOrdinaryUser([&R] {
        return SerialRig::Run([] { SetPort(COM1_BASE); }) == 1 &&
               R.Con.Errors().find(": permission denied; add the user to the ") != std::string::npos;
    }));
}

// The far end goes away (a USB adapter pulled out): whatever the program is
// doing, it stops at once with one line and status 1, never spinning or
// waiting out its time-outs.
TEST(SerialErrors, TheDeviceGoingAwayStopsTheProgram) {
    struct Case {
        const char *Name;
        bool Simulated;
        std::function<void()> Act;
    };
    const Case Cases[] = {
        {"waiting for a byte", false, [] { GetByte(COM1_BASE); }},
        {"waiting for a byte, simulated clock", true, [] { GetByte(COM1_BASE); }},
        {"sending a byte", false, [] { SendByte(0x02, COM1_BASE); }},
        {"writing the transmit register", false, [] { PortOut(COM1_BASE + REG_DATA, 0x02); }},
        {"draining", false, [] { ClearPort(COM1_BASE); }},
        {"changing RTS, then looking at the status", false,
         [] {
             PortOut(COM1_BASE + REG_MCR, 0x03);
             PortIn(COM1_BASE + REG_LSR);
         }},
    };
    for (const Case &C : Cases) {
        SerialRig R(C.Simulated);
        SetPort(COM1_BASE);
        R.P.CloseMaster();
        EXPECT_EQ(SerialRig::Run(C.Act), 1) << C.Name;
        EXPECT_EQ(R.Con.Errors(), "intlzr: " + R.P.SlavePath + ": the device went away (unplugged?); stopping.\n")
            << C.Name;
        EXPECT_EQ(R.Fd(), -1) << C.Name << ": released on the way out";
        EXPECT_FALSE(R.Modem().back().Rts) << C.Name;
    }
}

// A stop that comes while the device is gone: the way out must not turn
// into a second exit from inside Close.
TEST(SerialErrors, AStopWithTheDeviceGoneLeavesOnceWithTheStopsStatus) {
    SerialRig R;
    SetPort(COM1_BASE);
    PortOut(COM1_BASE + REG_MCR, 0x03);
    R.P.CloseMaster();
    PlatformRequestStop(SIGTERM);
    EXPECT_EQ(SerialRig::Run([] { PortIn(COM1_BASE + REG_LSR); }), 128 + SIGTERM);
    EXPECT_EQ(R.Con.Errors().find("went away"), std::string::npos) << R.Con.Errors();
    EXPECT_EQ(R.Fd(), -1);
}

// --------------------------------------------------------- start-up check

TEST(SerialCheck, ThePathIsCheckedWithoutOpeningIt) {
    Pty P;
    std::string File = TempFile(), Dir = TempDir();
    struct Case {
        std::string Path;
        std::string Problem;  // "" when usable
    };
    const Case Cases[] = {
        {P.SlavePath, ""},
        {"/dev/null", ""},  // a character device: that it is no serial port shows at open
        {Dir + "/ttyUSB0", "no such device; plug the adapter in or name the right device"},
        {File + "/ttyUSB0", "no such device; plug the adapter in or name the right device"},
        {File, "not a character device, so not a serial port"},
        {Dir, "not a character device, so not a serial port"},
    };
    for (const Case &C : Cases) {
        std::string Want = C.Problem.empty() ? "" : "ZEMBREL_DEVICE=" + C.Path + ": " + C.Problem;
        EXPECT_EQ(CheckSerialPath(C.Path), Want) << C.Path;
    }
    unlink(File.c_str());
    rmdir(Dir.c_str());
}

TEST(SerialCheck, AnUnreadableDeviceNamesTheGroupToJoin) {
    Pty P;
    ASSERT_EQ(chmod(P.SlavePath.c_str(), 0666), 0);
    EXPECT_TRUE(AsOrdinaryUser([&P] { return CheckSerialPath(P.SlavePath).empty(); }));
    ASSERT_EQ(chmod(P.SlavePath.c_str(), 0), 0);
    EXPECT_TRUE(AsOrdinaryUser([&P] {
        std::string Problem = CheckSerialPath(P.SlavePath);
        return Problem.rfind("ZEMBREL_DEVICE=" + P.SlavePath + ": permission denied; add the user to the ", 0) == 0 &&
               Problem.find("then log in again") != std::string::npos;
    }));
}

}  // namespace
