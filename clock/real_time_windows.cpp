// Windows sleeps to its timer's step (1 ms at the timer resolution the
// programs ask for). A sleep is asked for in 100 ns through ntdll's
// NtDelayExecution where it is there, in whole milliseconds (rounded up)
// otherwise, and never ends before its time: the clock takes an early end
// for a signal. A character at 2400 baud lasts 4167 us; a sleep cut to
// whole milliseconds would end 0.8 ms after it.
#include <windows.h>

#include "real_time.h"

namespace {

using NtDelayFn = LONG(WINAPI *)(BOOLEAN, PLARGE_INTEGER);
NtDelayFn NtDelay() {
    static NtDelayFn Fn = reinterpret_cast<NtDelayFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution")));
    return Fn;
}

}  // namespace

int64_t RealTimeUs() {
    static const LARGE_INTEGER Frequency = [] {
        LARGE_INTEGER F;
        QueryPerformanceFrequency(&F);
        return F;
    }();
    LARGE_INTEGER Now;
    QueryPerformanceCounter(&Now);
    return Now.QuadPart / Frequency.QuadPart * 1000000 + Now.QuadPart % Frequency.QuadPart * 1000000 / Frequency.QuadPart;
}

void RealSleepUs(int64_t Us) {
    if (Us <= 0) return;
    int64_t End = RealTimeUs() + Us;
    for (int64_t Left = Us; Left > 0; Left = End - RealTimeUs()) {
        if (NtDelay()) {
            LARGE_INTEGER Relative;
            Relative.QuadPart = -Left * 10;  // relative, in 100 ns
            NtDelay()(FALSE, &Relative);
        } else {
            Sleep(static_cast<DWORD>((Left + 999) / 1000));
        }
    }
}
