/*
 * format.h - the figures as words and numbers, shared by the text and the
 * HTML report (internal to the report library).
 *
 *   Format         printf into a string (up to 1023 bytes); U a count for %llu
 *   Seconds        ms as "3.567 s" ("-" when none)
 *   Percent        "44.4 %"
 *   Duration       ms as "2 h 05 min" / "4 min 12 s" / "51.6 s"
 *   Where          where a result code happened: "key 2", "link"
 *   WindowWords    the --since/--until window in words ("" when none)
 *   GroupTitle     a group's heading ("Day 2026-12-25 (UTC)")
 *   ProblemKinds   the lines not taken by kind ("1 not JSON, 2 cut off")
 *   NoteCount      the notes the report ends with
 *   QualityText    the control chart's marked points, the targets, the
 *                  groups compared (quality_text.cpp; "" before AddQuality)
 *   GroupQualityText  a group's lines of them: below the target, over the
 *                  cycle limit
 *   HtmlEscaped    outside text for HTML
 *   BenchTimeText  a group's time on the bench, cards per hour over it and
 *                  its longest stops, as lines of the text report (idle.cpp);
 *                  BenchTimeLines the same without their indent
 *   StopTimeText   the time of a stop: UTC, and in local time --by shift
 *   ShiftWords     a shift's span and zone ("8 h 00 min, CET, UTC+01:00")
 */
#ifndef REPORT_FORMAT_H
#define REPORT_FORMAT_H

#include <string>
#include <vector>

#include "report.h"

namespace report {

std::string Format(const char *Pattern, ...) __attribute__((format(printf, 1, 2)));
unsigned long long U(uint64_t V);
std::string Seconds(int64_t Ms);
std::string Percent(double P);
std::string Duration(int64_t Ms);
std::string Where(const CodeCount &C);
std::string WindowWords(const Summary &S);
std::string GroupTitle(const Summary &S, const GroupFigures &G);
std::string ProblemKinds(const Summary &S);
std::string AlarmWords(const GroupFigures &G);  // "4 (failures 2, yield 1, stalled 1, ended 0)"
size_t NoteCount(const Summary &S);
std::string QualityText(const Summary &S);
std::string GroupQualityText(const Summary &S, const GroupFigures &G);
std::string IntervalText(const ControlChart &C, int64_t FromMs);  // "2026-12-25T08:00Z", "2026-12-25"
const char *GroupsWord(Grouping By);                              // "fixtures"
std::string HtmlEscaped(const std::string &Text);
bool TextFits(const std::string &What, double Room);  // a chart's number within Room units
// The quality charts of the page (html_charts.cpp): "" when there is none.
std::string ControlChartHtml(const Summary &S);
std::string ComparisonChartHtml(const Summary &S);
std::string BenchTimeText(const Summary &S, const GroupFigures &G);
std::vector<std::string> BenchTimeLines(const Summary &S, const GroupFigures &G);  // the same, a line each
std::string StopTimeText(const Summary &S, int64_t Ms);
std::string ShiftWords(const GroupFigures &G);

}  // namespace report

#endif
