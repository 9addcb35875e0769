#include "harness.h"

#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "sim.h"
#include "zembrel.h"

const char *const TEST_KEY1 = "013023045067101123145167";
const char *const TEST_KEY2 = "376354332310276254232210";
const char *const TEST_PIN = "24681357";
const char *const TEST_BACKDOOR = "314159";

int ScriptedConsole::GetKey() {
    if (keys_.empty()) return -1;
    clock_.AdvanceTo(keys_.front().AtUs);
    int Key = keys_.front().Code;
    keys_.pop_front();
    KeyTimes.push_back(clock_.Now());
    return Key;
}

void ScriptedDevice::Transmit(uint8_t Byte) {
    Received.push_back({Byte, rts_, clock_.Now()});
    if (!Answer) return;
    Reply R = Answer(Byte, rts_);
    if (!R.Bytes.empty()) Push(R.Bytes, R.DelayUs);
}

void ScriptedDevice::Push(const std::vector<uint8_t> &Bytes, int64_t DelayUs) {
    clock_.After(DelayUs, [this, Bytes] {
        for (uint8_t B : Bytes)
            wire_.Send(B);
    });
}

[[noreturn]] static void ThrowExit(int Status) {
    throw ProgramExit{Status};
}

static void ResetGlobals() {
    _Port = 0x2F8;
    _Lang = 0;
    _ErrorCode = 0;
}

Rig::Rig() {
    Device = new ScriptedDevice(Clk);
    Ln.reset(Device);
    Uart.reset(new Uart8250(Clk, *Ln));
    PlatformInstall(&Clk, &Con, Uart.get());
    PlatformSetExitHook(ThrowExit);
    ResetGlobals();
}

Rig::Rig(BenchOptions Options) {
    Ln.reset(MakeSimLine(Clk, std::move(Options)));
    Bench = SimLineBench(Ln.get());
    Uart.reset(new Uart8250(Clk, *Ln));
    PlatformInstall(&Clk, &Con, Uart.get());
    PlatformSetExitHook(ThrowExit);
    ResetGlobals();
}

Rig::~Rig() {
    PlatformUninstall();
    PlatformSetExitHook(nullptr);
}

int Rig::RunUntilExit(const std::function<void()> &Fn) {
    try {
        Fn();
    } catch (const ProgramExit &E) {
        return E.Status;
    }
    return -1000;
}

void UseSecrets(const char *Key1, const char *Key2, const char *Pin, const char *BackDoor) {
    setenv("ZEMBREL_KEY1", Key1, 1);
    setenv("ZEMBREL_KEY2", Key2, 1);
    setenv("ZEMBREL_PIN", Pin, 1);
    setenv("ZEMBREL_BACKDOOR", BackDoor, 1);
    setenv("ZEMBREL_DEVICE", "sim", 1);
    Settings S;
    if (!ReadSettings(S)) std::abort();
}

void TestProfile(Zembrel *Card) {
    UseSecrets(TEST_KEY1, TEST_KEY2, TEST_PIN, TEST_BACKDOOR);
    GetCardInfo(Card);
}

BenchOptions TestBench(const std::string &Scenarios) {
    BenchOptions O;
    std::string Problem = ParseScenarios(Scenarios, O.Cards);
    if (!Problem.empty()) {
        std::fprintf(stderr, "bad test scenarios: %s\n", Problem.c_str());
        std::abort();
    }
    for (int I = 0; I < 6; ++I)
        O.BackDoor[I] = TEST_BACKDOOR[I];
    return O;
}

std::string Hex(const std::vector<uint8_t> &Bytes) {
    std::string Out;
    char Two[4];
    for (uint8_t B : Bytes) {
        std::snprintf(Two, sizeof Two, "%02X ", B);
        Out += Two;
    }
    if (!Out.empty()) Out.pop_back();
    return Out;
}

std::string Hex(const std::string &Bytes) {
    return Hex(std::vector<uint8_t>(Bytes.begin(), Bytes.end()));
}
