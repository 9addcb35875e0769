// The built intlzr on a pseudo-terminal whose far end goes away mid-card, as
// a USB adapter pulled out does: a line naming the device, the card
// recorded as interrupted, status 1, no hang and no spin while it waited;
// and a device name that disappears (a link to the terminal, removed, and
// another name there instead, as an adapter plugged in again may get) is
// answered with the advice to name the adapter by /dev/serial/by-id/.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "../support/temp_path.h"

namespace {

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// User plus system time of a live process, in clock ticks.
long CpuTicks(pid_t Pid) {
    std::string Stat = ReadAll("/proc/" + std::to_string(Pid) + "/stat");
    size_t Close = Stat.rfind(')');
    if (Close == std::string::npos) return -1;
    std::istringstream In(Stat.substr(Close + 2));
    std::string Field;
    long UTime = 0, STime = 0;
    for (int I = 3; I <= 15 && In >> Field; ++I) {
        if (I == 14) UTime = std::stol(Field);
        if (I == 15) STime = std::stol(Field);
    }
    return UTime + STime;
}

// Waits up to TimeoutMs for a byte on Fd.
bool ByteArrives(int Fd, int TimeoutMs) {
    pollfd P = {Fd, POLLIN, 0};
    if (poll(&P, 1, TimeoutMs) <= 0) return false;
    char B;
    return read(Fd, &B, 1) == 1;
}

struct Unplugged {
    int Status = -2;
    long WaitTicks = -1;  // CPU over a second of waiting for the fixture's answer
    std::string Errors, Log;
};

// intlzr with ZEMBREL_DEVICE=Device (the pseudo-terminal Slave, or a name of
// it); once its first fixture command has arrived and it waits for the
// answer, Pull() takes the device away.
template <typename PullFn>
Unplugged RunAndPull(const std::string &Dir, const std::string &Device, int Master, PullFn Pull) {
    Unplugged U;
    std::string Log = Dir + "/cards.jsonl", Err = Dir + "/stderr.txt", Out = Dir + "/stdout.txt";
    int Keys[2];
    if (pipe(Keys) != 0) return U;
    std::vector<std::string> Env = {"ZEMBREL_KEY1=013023045067101123145167", "ZEMBREL_KEY2=376354332310276254232210",
                                    "ZEMBREL_PIN=24681357", "ZEMBREL_BACKDOOR=314159", "ZEMBREL_DEVICE=" + Device,
                                    "ZEMBREL_LOG=" + Log, "PATH=/usr/bin:/bin"};
    std::vector<char *> Block;
    for (std::string &E : Env)
        Block.push_back(&E[0]);
    Block.push_back(nullptr);
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(Keys[0], 0);
        int O = open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int E = open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(O, 1);
        dup2(E, 2);
        close(Keys[0]);
        close(Keys[1]);
        for (int Fd = 3; Fd < 64; ++Fd)
            close(Fd);  // the terminal's ends the test holds
        char Name[] = "intlzr";
        char *Argv[] = {Name, nullptr};
        execve(INTLZR_BIN, Argv, Block.data());
        _exit(127);
    }
    close(Keys[0]);
    // The summary's key; the pipe stays open, so input never ends.
    if (write(Keys[1], " ", 1) != 1) ADD_FAILURE() << "key";
    if (!ByteArrives(Master, 10000)) {
        ADD_FAILURE() << "no fixture command arrived";
    } else {
        long T0 = CpuTicks(Pid);
        usleep(1000000);  // the program waits for the fixture's answer (a time-out of seconds)
        long T1 = CpuTicks(Pid);
        U.WaitTicks = T1 - T0;
        Pull();
    }
    U.Status = WaitStatus(Pid, 10000);
    close(Keys[1]);
    U.Errors = ReadAll(Err);
    U.Log = ReadAll(Log);
    return U;
}

std::string TempDir() {
    std::string DirName = TempPath("intlzr-unplug-XXXXXX");
    char *Dir = &DirName[0];
    return mkdtemp(Dir) ? Dir : "";
}

void ExpectInterruptedCard(const Unplugged &U) {
    EXPECT_EQ(U.Status, 1) << U.Errors;
    EXPECT_GE(U.WaitTicks, 0);
    // A spin would take a whole second of CPU (100 ticks); the wait takes a
    // few milliseconds of it.
    EXPECT_LT(U.WaitTicks, 20) << "the wait for the fixture spun";
    EXPECT_NE(U.Log.find("\"record\":\"end\""), std::string::npos) << U.Log;
    EXPECT_NE(U.Log.find("\"interrupted\":{\"card\":1"), std::string::npos) << U.Log;
}

TEST(UnpluggedBinary, TheFarEndClosedMidCard) {
    std::string Dir = TempDir();
    int Master, Slave;
    char Name[128];
    // The test keeps the terminal's own end open until the pull, so that
    // the far end sees no hang-up before the program has opened it.
    ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
    std::string Device = Name;
    Unplugged U = RunAndPull(Dir, Device, Master, [&] {
        close(Master);
        close(Slave);
    });
    ExpectInterruptedCard(U);
    EXPECT_NE(U.Errors.find("intlzr: " + Device + ": the device went away (unplugged?); stopping.\n"),
              std::string::npos)
        << U.Errors;
    // A pseudo-terminal's name goes with its far end, as an adapter's does.
    EXPECT_NE(U.Errors.find("intlzr: " + Device + " is no longer there;"), std::string::npos) << U.Errors;
    std::system(("rm -rf '" + Dir + "'").c_str());
}

// The device named through a link in a folder, as /dev/ttyUSB0 names an
// adapter: pulled out, the name goes and another (ttyUSB1) comes.
TEST(UnpluggedBinary, TheDeviceNameGoesAndAnotherComes) {
    std::string Dir = TempDir();
    int Master, Slave, Master2, Slave2;
    char Name[128], Name2[128];
    ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&Master2, &Slave2, Name2, nullptr, nullptr), 0);
    std::string Device = Dir + "/ttyUSB0";
    ASSERT_EQ(symlink(Name, Device.c_str()), 0);
    Unplugged U = RunAndPull(Dir, Device, Master, [&] {
        unlink(Device.c_str());
        close(Master);
        close(Slave);
        symlink(Name2, (Dir + "/ttyUSB1").c_str());
    });
    ExpectInterruptedCard(U);
    EXPECT_NE(U.Errors.find("intlzr: " + Device + ": the device went away (unplugged?); stopping.\n"),
              std::string::npos)
        << U.Errors;
    EXPECT_NE(U.Errors.find("intlzr: " + Device +
                            " is no longer there; an adapter plugged in again may come back under another name "
                            "(/dev/ttyUSB1): name it by its /dev/serial/by-id/ name"),
              std::string::npos)
        << U.Errors;
    close(Master2);
    close(Slave2);
    std::system(("rm -rf '" + Dir + "'").c_str());
}

}  // namespace
