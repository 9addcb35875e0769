#include <ctime>

#include "real_time.h"

int64_t RealTimeUs() {
    struct timespec Ts;
    clock_gettime(CLOCK_MONOTONIC, &Ts);
    return static_cast<int64_t>(Ts.tv_sec) * 1000000 + Ts.tv_nsec / 1000;
}

void RealSleepUs(int64_t Us) {
    if (Us <= 0) return;
    struct timespec Ts;
    Ts.tv_sec = static_cast<time_t>(Us / 1000000);
    Ts.tv_nsec = static_cast<long>((Us % 1000000) * 1000);
    nanosleep(&Ts, nullptr);  // EINTR: the caller's loop takes the stop
}
