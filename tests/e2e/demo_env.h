// The settings the end-to-end tests start intlzr with: demo values made up
// for the simulated bench, never built into the program or a real bench's.
#pragma once

#include <map>
#include <string>

const char *const KEY1 = "013023045067101123145167";
const char *const KEY2 = "376354332310276254232210";
const char *const PIN = "24681357";
const char *const BACKDOOR = "314159";

using Env = std::map<std::string, std::string>;

// The demo secrets on the simulated bench in simulated time; Cards, if
// given, is its scenario list.
inline Env GoodEnv(const std::string &Cards = "") {
    Env E = {{"ZEMBREL_KEY1", KEY1},         {"ZEMBREL_KEY2", KEY2},    {"ZEMBREL_PIN", PIN},
             {"ZEMBREL_BACKDOOR", BACKDOOR}, {"ZEMBREL_DEVICE", "sim"}, {"ZEMBREL_SIM_TIME", "1"}};
    if (!Cards.empty()) E["ZEMBREL_SIM_CARDS"] = Cards;
    return E;
}
