/*
 * real_time.h - the system's monotonic time and sleep behind the real clock,
 * one file per platform: real_time_posix.cpp (CLOCK_MONOTONIC, nanosleep)
 * and real_time_windows.cpp (QueryPerformanceCounter, Sleep).
 *
 *   RealTimeUs    monotonic time in microseconds (any origin)
 *   RealSleepUs   sleeps Us; returns early only for a signal (POSIX), never
 *                 on Windows, which has none (a sleep there ends at its time)
 */
#ifndef CLOCK_REAL_TIME_H
#define CLOCK_REAL_TIME_H

#include <cstdint>

int64_t RealTimeUs();
void RealSleepUs(int64_t Us);

#endif
