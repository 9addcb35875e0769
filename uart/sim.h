/*
 * sim.h - the simulated bench behind COM1 (ZEMBREL_DEVICE=sim).
 */
#ifndef UART_SIM_H
#define UART_SIM_H

#include <cstdint>
#include <string>

class Clock;
class Line;
class SimBench;

// Simulated time charged for each port access and clock reading.
constexpr int64_t SIM_STEP_US = 1;

// "" when Cards is a usable scenario list for the simulated bench, else a
// message naming the problem.
std::string CheckSimCards(const std::string &Cards);
// The simulated fixture and cards on an emulated wire. BackDoor: the six
// digits the cards expect.
Line *MakeSimLine(Clock &Clk, const std::string &Cards, const char *BackDoor);
// The same with every option of the bench (tests, benchmarks).
struct BenchOptions;
Line *MakeSimLine(Clock &Clk, BenchOptions Options);
// The bench behind a line made by MakeSimLine (tests look at its record).
SimBench *SimLineBench(Line *SimLine);

#endif
