// Windows sleeps in whole milliseconds (at the 1 ms timer resolution the
// programs ask for); a sleep is rounded up so that it never ends before its
// time: the clock takes an early end for a signal.
#include <windows.h>

#include "real_time.h"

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
    for (int64_t Left = Us; Left > 0; Left = End - RealTimeUs())
        Sleep(static_cast<DWORD>((Left + 999) / 1000));
}
