// The report's shifts and time on the bench, with figures worked by hand:
// the shift calendar read strictly; shifts across the changes of the clocks
// in a zone east of UTC (Europe/Berlin) and one west of it
// (America/New_York), a start time the clock shows twice and one it never
// shows, an offset of whole seconds; idle time, stops and cards per hour
// of one fixture, of two at once and of a fixture's two sessions, the same
// whatever order the cards come in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "report.h"
#include "shifts.h"

namespace {

TEST(ReportShifts, TheCalendarIsReadStrictly) {
    struct Good {
        const char *Text;
        std::vector<int> Starts;
    } Goods[] = {{"06:00,14:00,22:00", {360, 840, 1320}}, {"00:00", {0}}, {"23:59", {1439}}, {"05:30,17:45", {330, 1065}}};
    for (const Good &G : Goods) {
        report::ShiftCalendar C;
        EXPECT_EQ(report::ParseShiftCalendar(G.Text, C), "") << G.Text;
        EXPECT_EQ(C.StartsMin, G.Starts) << G.Text;
        EXPECT_EQ(report::ShiftCalendarText(C), G.Text);
    }
    std::string Many;
    for (int H = 0; H < 24; ++H) Many += (H ? "," : "") + std::string(H < 10 ? "0" : "") + std::to_string(H) + ":00";
    struct Bad {
        std::string Text;
        const char *Why;
    } Bads[] = {
        {"", "no start time given"},
        {"6:00", "'6:00' is not a start time HH:MM"},
        {"06:00,", "'' is not a start time HH:MM"},
        {",06:00", "'' is not a start time HH:MM"},
        {"06:00, 14:00", "' 14:00' is not a start time HH:MM"},
        {"06:00;14:00", "'06:00;14:00' is not a start time HH:MM"},
        {"06.00", "'06.00' is not a start time HH:MM"},
        {"06:00\n", "is not a start time HH:MM"},
        {"+6:00", "is not a start time HH:MM"},
        {"24:00", "'24:00' is not a time of day"},
        {"06:60", "'06:60' is not a time of day"},
        {"14:00,06:00", "'06:00' does not come after the start before it"},
        {"06:00,06:00", "'06:00' does not come after the start before it"},
        {Many + ",23:30", "more than 24 shifts a day"},
        {std::string("06:00\0,07:00", 11), "is not a start time HH:MM"},
    };
    for (const Bad &B : Bads) {
        report::ShiftCalendar C;
        std::string Why = report::ParseShiftCalendar(B.Text, C);
        EXPECT_NE(Why.find(B.Why), std::string::npos) << "'" << B.Text << "': " << Why;
    }
    report::ShiftCalendar All;
    EXPECT_EQ(report::ParseShiftCalendar(Many, All), "");
    EXPECT_EQ(All.StartsMin.size(), 24u);
}

// A zone set for one test, the one before put back.
class Zone {
  public:
    explicit Zone(const char *Name) {
        const char *Was = std::getenv("TZ");
        had_ = Was != nullptr;
        if (had_) was_ = Was;
        setenv("TZ", Name, 1);
        tzset();
    }
    ~Zone() {
        if (had_) {
            setenv("TZ", was_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string was_;
};

std::string CardLine(const std::string &Session, int Number, const std::string &End, int DurationMs, int Code = 0) {
    return "{\"record\":\"card\",\"session\":\"" + Session + "\",\"card\":" + std::to_string(Number) + ",\"end\":\"" +
           End + "\",\"duration_ms\":" + std::to_string(DurationMs) + ",\"code\":" + std::to_string(Code) + "}\n";
}

TEST(ReportShifts, AcrossTheChangesOfTheClocksEastAndWestOfUtc) {
    struct Case {
        const char *Zone, *Calendar, *End;  // a card's end (UTC)
        const char *Shift, *From, *To, *ZoneWords, *Length;
    } Cases[] = {
        // Berlin: CET to CEST on 28 March 2027 at 01:00 UTC, back on 31
        // October at 01:00 UTC.
        {"Europe/Berlin", "06:00,14:00,22:00", "2027-01-04T23:30:00.000Z", "2027-01-04 22:00",
         "2027-01-04T21:00:00.000Z", "2027-01-05T05:00:00.000Z", "CET, UTC+01:00", "8 h 00 min"},
        {"Europe/Berlin", "06:00,14:00,22:00", "2027-03-28T03:59:59.999Z", "2027-03-27 22:00",
         "2027-03-27T21:00:00.000Z", "2027-03-28T04:00:00.000Z", "CET, UTC+01:00", "7 h 00 min"},
        {"Europe/Berlin", "06:00,14:00,22:00", "2027-03-28T04:00:00.000Z", "2027-03-28 06:00",
         "2027-03-28T04:00:00.000Z", "2027-03-28T12:00:00.000Z", "CEST, UTC+02:00", "8 h 00 min"},
        {"Europe/Berlin", "06:00,14:00,22:00", "2027-10-31T04:30:00.000Z", "2027-10-30 22:00",
         "2027-10-30T20:00:00.000Z", "2027-10-31T05:00:00.000Z", "CEST, UTC+02:00", "9 h 00 min"},
        // New York: EST to EDT on 14 March 2027 at 07:00 UTC, back on 7
        // November at 06:00 UTC.
        {"America/New_York", "06:00,14:00,22:00", "2027-03-14T09:59:59.000Z", "2027-03-13 22:00",
         "2027-03-14T03:00:00.000Z", "2027-03-14T10:00:00.000Z", "EST, UTC-05:00", "7 h 00 min"},
        {"America/New_York", "06:00,14:00,22:00", "2027-11-07T10:30:00.000Z", "2027-11-06 22:00",
         "2027-11-07T02:00:00.000Z", "2027-11-07T11:00:00.000Z", "EDT, UTC-04:00", "9 h 00 min"},
        // 01:30 twice on 7 November: the shift starts at the first.
        {"America/New_York", "01:30,09:00,17:00", "2027-11-07T05:29:59.000Z", "2027-11-06 17:00",
         "2027-11-06T21:00:00.000Z", "2027-11-07T05:30:00.000Z", "EDT, UTC-04:00", "8 h 30 min"},
        {"America/New_York", "01:30,09:00,17:00", "2027-11-07T06:40:00.000Z", "2027-11-07 01:30",
         "2027-11-07T05:30:00.000Z", "2027-11-07T14:00:00.000Z", "EDT, UTC-04:00", "8 h 30 min"},
        // 02:30 never on 14 March: the shift starts as the clock jumps to
        // 03:00.
        {"America/New_York", "02:30,10:00,18:00", "2027-03-14T06:59:59.000Z", "2027-03-13 18:00",
         "2027-03-13T23:00:00.000Z", "2027-03-14T07:00:00.000Z", "EST, UTC-05:00", "8 h 00 min"},
        {"America/New_York", "02:30,10:00,18:00", "2027-03-14T07:00:00.000Z", "2027-03-14 02:30",
         "2027-03-14T07:00:00.000Z", "2027-03-14T14:00:00.000Z", "EDT, UTC-04:00", "7 h 00 min"},
        // An offset of whole seconds: Monrovia's until 1972.
        {"Africa/Monrovia", "06:00,14:00,22:00", "1971-06-01T12:00:00.000Z", "1971-06-01 06:00",
         "1971-06-01T06:44:30.000Z", "1971-06-01T14:44:30.000Z", "MMT, UTC-00:44:30", "8 h 00 min"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(std::string(C.Zone) + " " + C.Calendar + ", a card ended " + C.End);
        Zone Z(C.Zone);
        report::ReportSettings Set;
        ASSERT_EQ(report::ParseShiftCalendar(C.Calendar, Set.Shifts), "");
        report::Report R(report::Grouping::Shift, INT64_MIN, INT64_MAX, Set);
        R.ReadText("f", CardLine("s", 1, C.End, 3000));
        report::Summary S = R.Sum();
        ASSERT_EQ(S.Groups.size(), 1u);
        const report::GroupFigures &G = S.Groups[0];
        EXPECT_EQ(G.Name, C.Shift);
        EXPECT_EQ(report::TimeText(G.ShiftFromMs), C.From);
        EXPECT_EQ(report::TimeText(G.ShiftToMs), C.To);
        EXPECT_EQ(G.ShiftZone, C.ZoneWords);
        EXPECT_EQ(S.Zone, C.Zone);
        const std::string Text = report::TextReport(S);
        EXPECT_NE(Text.find(std::string("grouped by shift (") + C.Calendar + ", local time of " + C.Zone + ")\n"),
                  std::string::npos) << Text;
        EXPECT_NE(Text.find(std::string("\nShift ") + C.Shift + " (" + C.Length + ", " + C.ZoneWords + ")\n"),
                  std::string::npos) << Text;
    }
    // Cards on either side of a shift's start: one shift each, the default
    // calendar.
    Zone Z("Europe/Berlin");
    report::Report R(report::Grouping::Shift);
    R.ReadText("f", CardLine("s", 1, "2027-03-28T03:59:59.999Z", 3000) + CardLine("s", 2, "2027-03-28T04:00:00.000Z", 3000) +
                        CardLine("s", 3, "2027-03-28T11:59:59.999Z", 3000, -5));
    report::Summary S = R.Sum();
    ASSERT_EQ(S.Groups.size(), 2u);
    EXPECT_EQ(S.Groups[0].Name, "2027-03-27 22:00");
    EXPECT_EQ(S.Groups[0].Cards, 1u);
    EXPECT_EQ(S.Groups[1].Name, "2027-03-28 06:00");
    EXPECT_EQ(S.Groups[1].Cards, 2u);
    EXPECT_EQ(S.Groups[1].Failed, 1u);
    // The same cards last to first, and the earlier shift's between the
    // later one's: each card still in its own shift.
    for (const std::string &Other :
         {CardLine("s", 3, "2027-03-28T11:59:59.999Z", 3000, -5) + CardLine("s", 2, "2027-03-28T04:00:00.000Z", 3000) +
              CardLine("s", 1, "2027-03-28T03:59:59.999Z", 3000),
          CardLine("s", 2, "2027-03-28T04:00:00.000Z", 3000) + CardLine("s", 1, "2027-03-28T03:59:59.999Z", 3000) +
              CardLine("s", 3, "2027-03-28T11:59:59.999Z", 3000, -5)}) {
        report::Report Back(report::Grouping::Shift);
        Back.ReadText("f", Other);
        EXPECT_EQ(report::TextReport(Back.Sum()), report::TextReport(S)) << Other;
    }
}

// One fixture's session S1 (fixture A), and S2 (fixture B) with a card just
// after S1's #4 and one in S1's longest stop; the idle bound 60 s. Seated =
// end less the cycle:
//   S1 #1 08:00:06-08:00:10  #2 08:00:26-08:00:30    (16 s: the same run)
//      #3 08:09:55-08:10:00                          (stop 565 s)
//      #4 08:10:55-08:11:00                          (55 s)
//      #5 08:59:56-09:00:00                          (stop 2936 s)
//      #6 09:02:01-09:02:05                          (stop 121 s)
//      #7 09:03:05-09:03:06                          (60 s: not over the bound)
//   S2 #1 08:11:27-08:11:30 (27 s after S1's #4)  #2 08:29:57-08:30:00
std::string Bench(bool WithSecondFixture) {
    std::string F = "{\"record\":\"session\",\"session\":\"S1\",\"fixture\":\"A\"}\n";
    if (WithSecondFixture) F += "{\"record\":\"session\",\"session\":\"S2\",\"fixture\":\"B\"}\n";
    const struct {
        const char *Session, *End;
        int Ms;
    } Cards[] = {{"S1", "08:00:10", 4000}, {"S1", "08:00:30", 4000}, {"S1", "08:10:00", 5000}, {"S1", "08:11:00", 5000},
                 {"S2", "08:11:30", 3000}, {"S2", "08:30:00", 3000}, {"S1", "09:00:00", 4000}, {"S1", "09:02:05", 4000}, {"S1", "09:03:06", 1000}};
    int N1 = 0, N2 = 0;
    for (const auto &C : Cards) {
        if (!WithSecondFixture && std::string(C.Session) == "S2") continue;
        F += CardLine(C.Session, std::string(C.Session) == "S2" ? ++N2 : ++N1,
                      std::string("2027-03-01T") + C.End + ".000Z", C.Ms);
    }
    return F;
}

// The lines in another order: the session records first, then the cards
// last to first, then every other one.
std::vector<std::string> Orders(const std::string &Text) {
    std::vector<std::string> Sessions, Cards;
    size_t P = 0;
    while (P < Text.size()) {
        size_t E = Text.find('\n', P);
        std::string L = Text.substr(P, E + 1 - P);
        (L.find("\"session\",\"session\"") != std::string::npos ? Sessions : Cards).push_back(L);
        P = E + 1;
    }
    std::string Head;
    for (const std::string &S : Sessions) Head += S;
    std::vector<std::string> Out;
    std::string Reversed = Head, Skipping = Head;
    for (auto It = Cards.rbegin(); It != Cards.rend(); ++It) Reversed += *It;
    for (size_t I = 0; I < Cards.size(); I += 2) Skipping += Cards[I];
    for (size_t I = 1; I < Cards.size(); I += 2) Skipping += Cards[I];
    Out.push_back(Reversed);
    Out.push_back(Skipping);
    return Out;
}

report::Summary Over(const std::string &Text, report::Grouping By = report::Grouping::None) {
    report::ReportSettings Set;
    Set.IdleAfterMs = 60000;
    report::Report R(By, INT64_MIN, INT64_MAX, Set);
    R.ReadText("f", Text);
    return R.Sum();
}

std::string Stops(const report::GroupFigures &G) {
    std::string T;
    for (const report::Stop &S : G.LongestStops)
        T += report::TimeText(S.FromMs).substr(11, 8) + "-" + report::TimeText(S.ToMs).substr(11, 8) + " " + S.Before +
             " / " + S.After + "; ";
    return T;
}

TEST(ReportShifts, IdleTimeAndTheLongestStopsOfOneFixture) {
    report::Summary S = Over(Bench(false));
    const report::GroupFigures &T = S.Total;
    EXPECT_EQ(T.Cards, 7u);
    EXPECT_EQ(T.WallMs, 3780000);  // 08:00:06 to 09:03:06
    EXPECT_EQ(T.IdleMs, (565 + 2936 + 121) * 1000);
    EXPECT_EQ(T.WorkingMs(), 158000);
    EXPECT_EQ(T.Stops, 3u);
    EXPECT_EQ(Stops(T), "08:11:00-08:59:56 session S1 (fixture A) / session S1 (fixture A); "
                        "08:00:30-08:09:55 session S1 (fixture A) / session S1 (fixture A); "
                        "09:00:00-09:02:01 session S1 (fixture A) / session S1 (fixture A); ");
    const std::string Text = report::TextReport(S);
    EXPECT_NE(Text.find("  Time on the bench: 1 h 03 min (first card seated to last card's end): working 2 min 38 s, "
                        "idle 1 h 00 min in 3 stop(s) over 1 min 00 s\n"
                        "  Cards per hour: 159.5 over the time working, 6.7 over wall time\n"
                        "  Longest stops:\n"
                        "    48 min 56 s from 2027-03-01T08:11:00.000Z to 2027-03-01T08:59:56.000Z, after session S1 "
                        "(fixture A)\n"
                        "    9 min 25 s from 2027-03-01T08:00:30.000Z to 2027-03-01T08:09:55.000Z, after session S1 "
                        "(fixture A)\n"
                        "    2 min 01 s from 2027-03-01T09:00:00.000Z to 2027-03-01T09:02:01.000Z, after session S1 "
                        "(fixture A)\n"),
              std::string::npos)
        << Text;
    // The page says the same, each line a paragraph.
    const std::string Page = report::HtmlReport(S);
    EXPECT_NE(Page.find("<p class=\"bench\">Time on the bench: 1 h 03 min (first card seated to last card&#39;s "
                        "end): working 2 min 38 s, idle 1 h 00 min in 3 stop(s) over 1 min 00 s</p>"
                        "<p class=\"bench\">Cards per hour: 159.5 over the time working, 6.7 over wall time</p>"
                        "<p class=\"bench\">Longest stops:</p>"),
              std::string::npos)
        << Page;
    for (const std::string &Other : Orders(Bench(false))) {
        report::Summary O = Over(Other);
        EXPECT_EQ(O.Total.WallMs, T.WallMs);
        EXPECT_EQ(O.Total.IdleMs, T.IdleMs);
        EXPECT_EQ(Stops(O.Total), Stops(T));
        EXPECT_EQ(report::TextReport(O), Text);
    }
}

TEST(ReportShifts, TwoFixturesAtOnceAndAFixturesTwoSessions) {
    // The total: idle only while neither fixture works; S2's first card
    // carries S1's run on to 08:11:30, its second splits S1's longest stop.
    report::Summary S = Over(Bench(true), report::Grouping::Fixture);
    EXPECT_EQ(S.Total.Cards, 9u);
    EXPECT_EQ(S.Total.WallMs, 3780000);
    EXPECT_EQ(S.Total.Stops, 4u);
    EXPECT_EQ(S.Total.IdleMs, (565 + 1107 + 1796 + 121) * 1000);
    EXPECT_EQ(Stops(S.Total), "08:30:00-08:59:56 session S2 (fixture B) / session S1 (fixture A); "
                              "08:11:30-08:29:57 session S2 (fixture B) / session S2 (fixture B); "
                              "08:00:30-08:09:55 session S1 (fixture A) / session S1 (fixture A); "
                              "09:00:00-09:02:01 session S1 (fixture A) / session S1 (fixture A); ");
    ASSERT_EQ(S.Groups.size(), 2u);
    // Each fixture on its own: A as above; B two cards of 3 s, 1107 s
    // apart.
    EXPECT_EQ(S.Groups[0].IdleMs, (565 + 2936 + 121) * 1000);
    EXPECT_EQ(S.Groups[1].WallMs, 1113000);
    EXPECT_EQ(S.Groups[1].IdleMs, 1107000);
    EXPECT_EQ(S.Groups[1].Stops, 1u);
    EXPECT_DOUBLE_EQ(S.Groups[1].CardsPerWorkingHour(), 1200.0);  // 2 cards in 6 s
    EXPECT_NEAR(S.Groups[1].CardsPerWallHour(), 6.469, 0.001);     // 2 cards in 1113 s
    EXPECT_NE(report::TextReport(S).find("after session S2 (fixture B), before session S1 (fixture A)\n"),
              std::string::npos);
    for (const std::string &Other : Orders(Bench(true)))
        EXPECT_EQ(report::TextReport(Over(Other, report::Grouping::Fixture)), report::TextReport(S));
    // Fixture A's next session, S3, 26 min 50 s after S1's last card: the
    // time between a fixture's sessions is a stop of it.
    std::string More = Bench(false) + "{\"record\":\"session\",\"session\":\"S3\",\"fixture\":\"A\"}\n" +
                       CardLine("S3", 1, "2027-03-01T09:30:00.000Z", 4000);
    report::Summary A = Over(More, report::Grouping::Fixture);
    ASSERT_EQ(A.Groups.size(), 1u);
    EXPECT_EQ(A.Groups[0].Stops, 4u);
    EXPECT_EQ(A.Groups[0].WallMs, 5394000);  // 08:00:06 to 09:30:00
    EXPECT_EQ(A.Groups[0].IdleMs, (565 + 2936 + 121 + 1610) * 1000);
    ASSERT_GE(A.Groups[0].LongestStops.size(), 2u);
    EXPECT_EQ(report::TimeText(A.Groups[0].LongestStops[1].FromMs), "2027-03-01T09:03:06.000Z");
    EXPECT_EQ(A.Groups[0].LongestStops[1].Before, "session S1 (fixture A)");
    EXPECT_EQ(A.Groups[0].LongestStops[1].After, "session S3 (fixture A)");
    // By session, S3 stands alone: no stop of S1 is S3's.
    report::Summary BySession = Over(More, report::Grouping::Session);
    ASSERT_EQ(BySession.Groups.size(), 2u);
    EXPECT_EQ(BySession.Groups[0].Stops, 3u);
    EXPECT_EQ(BySession.Groups[1].Stops, 0u);
}

TEST(ReportShifts, TheIdleBoundIsTheSettings) {
    // Over 600 s only the stop of 2936 s is one; over an hour none.
    for (int64_t Bound : {600000LL, 3600000LL}) {
        report::ReportSettings Set;
        Set.IdleAfterMs = Bound;
        report::Report R(report::Grouping::None, INT64_MIN, INT64_MAX, Set);
        R.ReadText("f", Bench(false));
        report::Summary S = R.Sum();
        EXPECT_EQ(S.Total.Stops, Bound == 600000 ? 1u : 0u);
        EXPECT_EQ(S.Total.IdleMs, Bound == 600000 ? 2936000 : 0);
        EXPECT_EQ(S.Total.WallMs, 3780000);
    }
}

TEST(ReportShifts, ManySessionsRunningAtOnceRunAsOne) {
    // 40 sessions of two cards each, all started at once (at the first
    // instant of 1970): the sessions run 14 s in all, whatever their number
    // (their spans' union).
    std::string F;
    for (int I = 0; I < 40; ++I) {
        const std::string S = "s" + std::to_string(I);
        for (int N = 1; N <= 2; ++N)
            F += "{\"record\":\"card\",\"session\":\"" + S + "\",\"card\":" + std::to_string(N) +
                 ",\"start\":\"1970-01-01T00:00:" + (N == 1 ? "00" : "10") + ".000Z\",\"end\":\"1970-01-01T00:00:" +
                 (N == 1 ? "04" : "14") + ".000Z\",\"duration_ms\":4000,\"code\":0}\n";
    }
    report::Summary S = Over(F);
    EXPECT_EQ(S.Total.Cards, 80u);
    EXPECT_EQ(S.Total.RunningMs, 14000);
    EXPECT_NEAR(S.Total.CardsPerHour(), 80 * 3600 / 14.0, 1e-9);
}

TEST(ReportShifts, StopTimesInTheLocalClock) {
    // Grouped by shift, a stop's times are the local clock's.
    Zone Z("Europe/Berlin");
    int64_t Ms = 0;
    ASSERT_TRUE(report::ParseTime("2027-01-04T23:30:05.250Z", Ms));
    EXPECT_EQ(report::LocalTimeText(Ms), "2027-01-05 00:30:05 CET");
}

}  // namespace
