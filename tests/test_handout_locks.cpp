// The station's handed-out secrets are held only in locked memory and wiped:
// the lines buffer and the buffer each secret passes through on its way in
// are locked (every mlock the process makes is seen here, through the
// system call the secrets layer makes), the passing buffer is wiped as soon
// as the lines are made, the lines at the way out.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/syscall.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "handout_test.h"

namespace {

struct Range {
    uintptr_t Begin, End;
};
std::vector<Range> Locks;

}  // namespace

// Every system call the process makes through syscall() goes on to the C
// library's; an mlock is written down first.
extern "C" long syscall(long Number, ...) {
    va_list Args;
    va_start(Args, Number);
    long A[6];
    for (long &V : A)
        V = va_arg(Args, long);
    va_end(Args);
    if (Number == SYS_mlock)
        Locks.push_back({static_cast<uintptr_t>(A[0]), static_cast<uintptr_t>(A[0]) + static_cast<uintptr_t>(A[1])});
    using SyscallFn = long (*)(long, ...);
    static SyscallFn Real = reinterpret_cast<SyscallFn>(dlsym(RTLD_NEXT, "syscall"));
    return Real(Number, A[0], A[1], A[2], A[3], A[4], A[5]);
}

namespace {

using namespace handout_test;

bool Locked(const void *Where, size_t Length) {
    uintptr_t Begin = reinterpret_cast<uintptr_t>(Where), End = Begin + Length;
    for (const Range &R : Locks)
        if (R.Begin <= Begin && End <= R.End) return true;
    return false;
}

class HandoutLocks : public HandoutTest {
  protected:
    void SetUp() override {
        HandoutTest::SetUp();
        Locks.clear();
    }
};

TEST_F(HandoutLocks, TheLinesAndTheBufferTheSecretsPassThroughAreLockedAndWiped) {
    WipeRecorder Wipes;
    const char *Lines = nullptr;
    size_t Length = 0;
    ASSERT_NO_FATAL_FAILURE(GatherDemoSecrets(Lines, Length));
    const std::string Want = SecretsFileLines();
    EXPECT_TRUE(Locked(Lines, Length)) << "the lines handed to the children are not in locked memory";

    // The buffer each secret was copied through, in turn: the back-door code
    // last, over the PIN's first six digits, over the second key's first eight.
    const std::string Passing = std::string(BACKDOOR) + std::string(PIN).substr(6) + std::string(KEY2).substr(8);
    const WipeRecorder::Wipe *Through = nullptr;
    for (const auto &W : Wipes.Wipes)
        if (W.Before.compare(0, Passing.size(), Passing) == 0) Through = &W;
    ASSERT_NE(Through, nullptr) << "the buffer the secrets passed through on their way into the lines is not wiped";
    EXPECT_TRUE(Locked(Through->Where, Through->Before.size()))
        << "the buffer the secrets passed through is not in locked memory";

    size_t WipesBefore = Wipes.Wipes.size();
    WipeHandout();
    bool LinesWiped = false;
    for (size_t I = WipesBefore; I < Wipes.Wipes.size(); ++I)
        if (Wipes.Wipes[I].Where == Lines && Wipes.Wipes[I].Before.compare(0, Want.size(), Want) == 0)
            LinesWiped = true;
    EXPECT_TRUE(LinesWiped) << "the lines are not wiped where they are at the way out";
    EXPECT_EQ(std::string(Lines, Want.size()), std::string(Want.size(), '\0'));
}

}  // namespace
