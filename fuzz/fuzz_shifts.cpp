/*
 * fuzz_shifts.cpp - libFuzzer target: the shift calendar (--shifts,
 * ZEMBREL_SHIFTS) over any text, and the shift of any time in a few zones
 * (the input: one byte for the zone, eight for the time, the rest the
 * calendar). A calendar taken is written back as given; a time falls in its
 * shift, which lasts more than nothing and at most a day and its change of
 * the clocks, and is named by a start of the calendar; the report by shift
 * of a card at that time, and its text and CSV, are made without a fault.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report.h"

namespace {

void Check(bool Holds) {
    if (!Holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size < 9) return 0;
    static const char *const Zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                                        "Asia/Kathmandu", "Pacific/Kiritimati"};
    setenv("TZ", Zones[Data[0] % (sizeof Zones / sizeof Zones[0])], 1);
    uint64_t Raw = 0;
    std::memcpy(&Raw, Data + 1, 8);
    // Years 1970 to about 2100, where the zones' rules are known.
    const int64_t Ms = static_cast<int64_t>(Raw % 4102444800000ULL);
    const std::string Text(reinterpret_cast<const char *>(Data + 9), Size - 9);
    report::ShiftCalendar C;
    if (!report::ParseShiftCalendar(Text, C).empty()) return 0;
    Check(report::ShiftCalendarText(C) == Text);
    Check(!C.StartsMin.empty() && C.StartsMin.size() <= 24);
    report::ReportSettings Set;
    Set.Shifts = C;
    report::Report R(report::Grouping::Shift, INT64_MIN, INT64_MAX, Set);
    R.ReadText("f", "{\"record\":\"card\",\"session\":\"s\",\"card\":1,\"end\":\"" + report::TimeText(Ms) +
                        "\",\"duration_ms\":3000,\"code\":0}\n");
    report::Summary S = R.Sum();
    Check(S.Groups.size() == 1);
    const report::GroupFigures &G = S.Groups[0];
    Check(G.ShiftFromMs <= Ms && Ms < G.ShiftToMs);
    Check(G.ShiftToMs - G.ShiftFromMs <= 26 * 3600000LL);
    Check(G.Name.size() == 16 && G.Name[10] == ' ');
    Check(Text.find(G.Name.substr(11)) != std::string::npos);
    Check(!report::TextReport(S).empty() && !report::CsvGroups(S).empty());
    return 0;
}
