// The alarms' logic (a table of histories and the alarms each raises and
// clears), their station-file keys, a fixture's line with an alarm, and the
// floor's three forms: Prometheus's text format, the page's data, the page.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "alarms.h"
#include "floor_view.h"
#include "screen.h"
#include "station.h"
#include "station_file.h"

namespace {

// One history: each step a card ('P' passed, 'F' failed), a change ('c'),
// a pause or resume ('p', 'r'), the end ('e'), a stop ('x') or a start ('s'),
// or nothing ('w'), each a minute after the one before; the alarms
// raised (+name) and cleared (-name) in order.
struct History {
    const char *What;
    AlarmSettings Settings;
    const char *Steps;
    std::vector<std::string> Changes;
};

AlarmSettings With(int Failures, int Cards, double Percent, int Stall) {
    AlarmSettings S;
    S.FailuresInRow = Failures;
    S.YieldCards = Cards;
    S.YieldPercent = Percent;
    S.StallMinutes = Stall;
    return S;
}

std::vector<std::string> Replay(const History &H) {
    AlarmWatch W(H.Settings);
    std::vector<std::string> Out;
    int64_t Now = 0;
    W.Started(Now);
    for (const char *P = H.Steps; *P; ++P) {
        Now += 60000;
        switch (*P) {
            case 'P': W.Card(true, Now); break;
            case 'F': W.Card(false, Now); break;
            case 'c': W.Change(Now); break;
            case 'p': W.Paused(true, Now); break;
            case 'r': W.Paused(false, Now); break;
            case 'e': W.Ended("the device went away"); break;
            case 's': W.Started(Now); break;
            case 'x': W.Stopped(); break;
            default: break;
        }
        W.Tick(Now);
        for (const AlarmChange &C : W.Take())
            Out.push_back(std::string(C.Raised ? "+" : "-") + AlarmName(C.Kind));
    }
    return Out;
}

TEST(Alarms, EachHistoryRaisesAndClearsItsAlarms) {
    const AlarmSettings Off = With(0, 0, 90, 0);
    std::vector<History> Cases = {
        {"three failures in a row, then a pass", With(3, 0, 90, 0), "FFFP", {"+failures", "-failures"}},
        {"two failures, a pass, two more: never three in a row", With(3, 0, 90, 0), "FFPFFP", {}},
        {"raised once however long the row", With(3, 0, 90, 0), "FFFFFFP", {"+failures", "-failures"}},
        {"failures off", Off, "FFFFFF", {}},
        {"the yield of the last 4 below 75 %, then back", With(0, 4, 75, 0), "PPPFPFPP", {"+yield", "-yield"}},
        {"no yield until the window is full", With(0, 4, 75, 0), "FFF", {}},
        {"exactly at the threshold is no alarm", With(0, 4, 75, 0), "PPPF", {}},
        {"stalled after 2 minutes, cleared by a change", With(0, 0, 90, 2), "cwwc", {"+stalled", "-stalled"}},
        {"a card clears a stall too", With(0, 0, 90, 2), "wwF", {"+stalled", "-stalled"}},
        {"changes every minute: never stalled", With(0, 0, 90, 2), "cccccc", {}},
        {"paused: never stalled; resumed, it can be", With(0, 0, 90, 2), "pwwwwrww", {"+stalled"}},
        {"ended and started again", Off, "es", {"+ended", "-ended"}},
        {"an ended fixture is not stalled", With(0, 0, 90, 1), "ewww", {"+ended"}},
        {"a stalled fixture stopped: cleared, and not stalled again", With(0, 0, 90, 2), "wwxwww",
         {"+stalled", "-stalled"}},
        {"a stalled fixture started again: cleared", With(0, 0, 90, 3), "wwwsww", {"+stalled", "-stalled"}},
        {"a stop raises nothing, a start after it can stall again", With(0, 0, 90, 2), "xwwwswww", {"+stalled"}},
    };
    for (const History &H : Cases)
        EXPECT_EQ(Replay(H), H.Changes) << H.What;
}

TEST(Alarms, AStallIsRaisedOnceItsMinutesPassWithoutAChangeAndClearedByTheNext) {
    AlarmWatch W(With(0, 0, 90, 5));
    W.Started(0);
    W.Tick(5 * 60000 - 1);
    EXPECT_TRUE(W.Take().empty());
    W.Tick(5 * 60000);
    std::vector<AlarmChange> C = W.Take();
    ASSERT_EQ(C.size(), 1u);
    EXPECT_TRUE(C[0].Raised);
    EXPECT_EQ(C[0].Cause, "no card and no change for 5 min");
    EXPECT_EQ(W.Causes(), "no card and no change for 5 min");
    W.Paused(true, 5 * 60000 + 1);  // a pause is a change: cleared, and no stall while paused
    C = W.Take();
    ASSERT_EQ(C.size(), 1u);
    EXPECT_FALSE(C[0].Raised);
    W.Tick(60 * 60000);
    EXPECT_TRUE(W.Take().empty());
    EXPECT_FALSE(W.Any());
}

TEST(Alarms, TheCausesSayWhy) {
    AlarmWatch W(With(3, 5, 90, 0));
    for (int I = 0; I < 5; ++I)
        W.Card(false, I);
    EXPECT_EQ(W.Causes(), "3 failures in a row; yield 0.0 % of the last 5 cards, below 90.0 %");
    EXPECT_TRUE(W.Active(ALARM_FAILURES));
    EXPECT_TRUE(W.Active(ALARM_YIELD));
    EXPECT_FALSE(W.Active(ALARM_STALLED));
}

std::string ReadText(const std::string &Text, Station &S) {
    std::string Error;
    return ReadStationText(Text, "line3.toml", S, Error) ? "" : Error;
}

const char ONE_FIXTURE[] = "\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n";

TEST(AlarmKeys, TheDefaultsAndEachKeyRead) {
    Station S;
    ASSERT_EQ(ReadText(ONE_FIXTURE, S), "");
    EXPECT_EQ(S.Alarms.FailuresInRow, 3);
    EXPECT_EQ(S.Alarms.YieldCards, 20);
    EXPECT_EQ(S.Alarms.YieldPercent, 90.0);
    EXPECT_EQ(S.Alarms.StallMinutes, 5);
    EXPECT_FALSE(S.PauseOnAlarm);
    EXPECT_EQ(S.Listen, "");
    Station T;
    ASSERT_EQ(ReadText("alarm_failures = 5\nalarm_yield_cards = 50\nalarm_yield_percent = 97.5\n"
                       "alarm_stall_minutes = 0\non_alarm = \"pause\"\nlisten = \"127.0.0.1:9464\"\n" +
                           std::string(ONE_FIXTURE),
                       T),
              "");
    EXPECT_EQ(T.Alarms.FailuresInRow, 5);
    EXPECT_EQ(T.Alarms.YieldCards, 50);
    EXPECT_EQ(T.Alarms.YieldPercent, 97.5);
    EXPECT_EQ(T.Alarms.StallMinutes, 0);
    EXPECT_TRUE(T.PauseOnAlarm);
    EXPECT_EQ(T.Listen, "127.0.0.1:9464");
    Station Most;  // each count at its largest
    ASSERT_EQ(ReadText("alarm_failures = 1000\nalarm_yield_cards = 10000\n" + std::string(ONE_FIXTURE), Most), "");
    EXPECT_EQ(Most.Alarms.FailuresInRow, 1000);
    EXPECT_EQ(Most.Alarms.YieldCards, 10000);
}

TEST(AlarmKeys, EachBadValueIsRefusedByLineWithItsFix) {
    struct Case {
        const char *Line, *Says;
    };
    const Case Cases[] = {
        {"alarm_failures = \"3\"", "line3.toml:1: alarm_failures must be a whole number (without quotes), not a string"},
        {"alarm_failures = -1", "line3.toml:1: alarm_failures is -1: the failures in a row that raise the alarm (0: "
                                "none) is 0 to 1000"},
        {"alarm_yield_cards = 10001", "line3.toml:1: alarm_yield_cards is 10001: the last cards whose yield is watched "
                                      "(0: none) is 0 to 10000"},
        {"alarm_yield_percent = 101", "line3.toml:1: alarm_yield_percent must be 0 to 100 (per cent)"},
        {"alarm_stall_minutes = 1.5", "line3.toml:1: alarm_stall_minutes must be a whole number (without quotes), "
                                      "not a number with a point"},
        {"on_alarm = \"ring\"", "line3.toml:1: on_alarm is \"ring\": write \"show\" (the alarm shown) or \"pause\" "
                                "(its fixture paused too)"},
        {"listen = \"127.0.0.1:70000\"", "line3.toml:1: listen is \"127.0.0.1:70000\": write \"PORT\" (loopback) or "
                                         "\"ADDRESS:PORT\", e.g. \"127.0.0.1:9464\", a port 1 to 65535"},
        {"listen = \"host/x:80\"", "line3.toml:1: listen is \"host/x:80\""},
    };
    for (const Case &C : Cases) {
        Station S;
        std::string Error = ReadText(std::string(C.Line) + "\n" + ONE_FIXTURE, S);
        EXPECT_EQ(Error.substr(0, std::string(C.Says).size()), C.Says) << C.Line;
    }
}

TEST(AlarmKeys, ListenTakesAPortAloneAsLoopback) {
    std::string Host, Why;
    int Port = 0;
    ASSERT_TRUE(ParseListen("9464", Host, Port, Why));
    EXPECT_EQ(Host, "127.0.0.1");
    EXPECT_EQ(Port, 9464);
    ASSERT_TRUE(ParseListen("[::1]:8080", Host, Port, Why));
    EXPECT_EQ(Host, "::1");
    EXPECT_EQ(Port, 8080);
    EXPECT_FALSE(ParseListen("0", Host, Port, Why));
    EXPECT_FALSE(ParseListen(":9464", Host, Port, Why));
}

TEST(AlarmKeys, ListenAtTheEdgesOfItsPortAndAddress) {
    const std::string Longest(253, 'a');
    const struct {
        std::string Text;
        bool Taken;
        std::string Host;
        int Port;
    } Cases[] = {
        {"1", true, "127.0.0.1", 1},
        {"65535", true, "127.0.0.1", 65535},
        {"localhost:80", true, "localhost", 80},
        {"[fe80::1]:65535", true, "fe80::1", 65535},
        {Longest + ":8080", true, Longest, 8080},
        {Longest + "a:8080", false, "", 0},
        {"65536", false, "", 0},
        {"000080", false, "", 0},                // more digits than a port has
        {"18446744073709551696", false, "", 0},  // 2^64 + 80: never wrapped into a port
        {"-80", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"[]:80", false, "", 0},
        {"host name:80", false, "", 0},
    };
    for (const auto &C : Cases) {
        std::string Host, Why;
        int Port = 0;
        EXPECT_EQ(ParseListen(C.Text, Host, Port, Why), C.Taken) << C.Text;
        if (C.Taken) {
            EXPECT_EQ(Host, C.Host) << C.Text;
            EXPECT_EQ(Port, C.Port) << C.Text;
        } else {
            EXPECT_EQ(Why, "listen is \"" + C.Text + "\": write \"PORT\" (loopback) or \"ADDRESS:PORT\", e.g. "
                           "\"127.0.0.1:9464\", a port 1 to 65535")
                << C.Text;
        }
    }
}

TEST(AlarmScreen, AFixtureWithAnAlarmIsRedWithItsCause) {
    FixtureRun F;
    F.Conf.Name = "A";
    F.Conf.Device = "sim";
    F.Running = true;
    F.Stage = "take the card out";
    F.StageSinceMs = 0;
    F.Alarms = AlarmWatch(With(3, 0, 90, 0));
    for (int I = 0; I < 3; ++I)
        F.Alarms.Card(false, I);
    F.Cards = F.Failed = 3;
    F.Last = "code -5: the card did not show the check value";
    LineLayout L;
    L.Width = 160;
    L.Colour = true;
    std::string Line = FixtureLine(0, F, 2000, L);
    // The key, the name, the device and the stage as ever (what reads the
    // screen finds them), the rest of the state and the cause red.
    EXPECT_EQ(Line.rfind("1 A     sim     take the card out\033[1;31m 2 s; ALARM: 3 failures in a row", 0), 0u)
        << Line;
    EXPECT_NE(Line.find("in a row", 0), std::string::npos);
    EXPECT_NE(Line.find("\033[0m  cards 3"), std::string::npos) << Line;
    L.Colour = false;
    EXPECT_EQ(FixtureLine(0, F, 2000, L).rfind("1 A     sim     take the card out 2 s; ALARM: 3 failures in a row", 0), 0u);
    F.Alarms.Card(true, 4);
    EXPECT_EQ(FixtureLine(0, F, 2000, L).find("ALARM"), std::string::npos);
}

FloorView SmallFloor() {
    FloorView V;
    V.Station = "line \"3\"";
    V.Version = "1.0.0";
    V.UpSeconds = 12.5;
    FixtureView F;
    F.Name = "A\\B";
    F.State = "running";
    F.CodeCards[0] = 7;
    F.CodeCards[5] = 2;
    F.CycleBuckets[3] = 8;  // 4 s
    F.CycleBuckets[11] = 1;  // 60 s
    F.CycleCount = 9;
    F.CycleSumS = 35.5;
    F.Alarm[ALARM_FAILURES] = true;
    V.Fixtures.push_back(F);
    return V;
}

TEST(Metrics, CountersHistogramGaugesInTheTextFormat) {
    std::string M = MetricsText(SmallFloor());
    for (const char *Line : {
             "# TYPE intlzr_station_cards_total counter\n",
             "intlzr_station_cards_total{fixture=\"A\\\\B\",code=\"0\"} 7\n",
             "intlzr_station_cards_total{fixture=\"A\\\\B\",code=\"-5\"} 2\n",
             "intlzr_station_cards_total{fixture=\"A\\\\B\",code=\"-11\"} 0\n",
             "# TYPE intlzr_station_card_cycle_seconds histogram\n",
             "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\B\",le=\"3\"} 0\n",
             "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\B\",le=\"4\"} 8\n",
             "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\B\",le=\"30\"} 8\n",
             "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\B\",le=\"60\"} 9\n",
             "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\B\",le=\"+Inf\"} 9\n",
             "intlzr_station_card_cycle_seconds_sum{fixture=\"A\\\\B\"} 35.5\n",
             "intlzr_station_card_cycle_seconds_count{fixture=\"A\\\\B\"} 9\n",
             "intlzr_station_fixture_state{fixture=\"A\\\\B\",state=\"running\"} 1\n",
             "intlzr_station_fixture_state{fixture=\"A\\\\B\",state=\"ended\"} 0\n",
             "intlzr_station_alarm{fixture=\"A\\\\B\",alarm=\"failures\"} 1\n",
             "intlzr_station_alarm{fixture=\"A\\\\B\",alarm=\"stalled\"} 0\n",
             "intlzr_station_up_seconds 12.5\n",
             "intlzr_station_build_info{station=\"line \\\"3\\\"\",version=\"1.0.0\"} 1\n",
         })
        EXPECT_NE(M.find(Line), std::string::npos) << Line;
}

TEST(Metrics, PromtoolFindsNothingToSayAboutThem) {
    const char *Promtool = "/usr/bin/promtool";
    std::FILE *F = std::fopen(Promtool, "rb");
    if (!F) FAIL() << "no promtool: install Debian's prometheus (scripts/deps.sh does)";
    std::fclose(F);
    std::string Path = ::testing::TempDir() + "intlzr-metrics.txt";
    std::ofstream(Path) << MetricsText(SmallFloor());
    std::string Command = std::string(Promtool) + " check metrics < " + Path + " 2>&1";
    std::FILE *P = popen(Command.c_str(), "r");
    ASSERT_NE(P, nullptr);
    std::string Said;
    char Buffer[512];
    while (std::fgets(Buffer, sizeof Buffer, P))
        Said += Buffer;
    int Status = pclose(P);
    EXPECT_EQ(Status, 0) << Said;
    EXPECT_EQ(Said, "");  // no lint: names, units, _total, help
}

TEST(FloorPage, TheDataIsAsciiJsonWhateverTheNames) {
    FloorView V = SmallFloor();
    V.Fixtures[0].Name = "<script>\x01\xc3\xa9";
    std::string J = StateJson(V);
    EXPECT_NE(J.find("\"name\":\"\\u003cscript\\u003e\\u0001\\u00c3\\u00a9\""), std::string::npos) << J;
    for (char C : J)
        EXPECT_TRUE(C >= 0x20 && C <= 0x7e) << J;
}

TEST(FloorPage, ThePageIsSelfContained) {
    std::string P = WallPage();
    EXPECT_EQ(P.find("http://"), std::string::npos);
    EXPECT_EQ(P.find("https://"), std::string::npos);
    EXPECT_EQ(P.find("src="), std::string::npos);
    EXPECT_NE(P.find("state.json"), std::string::npos);
    EXPECT_NE(P.find("setInterval(look, 1000)"), std::string::npos);  // within 2 s of a card
}

}  // namespace
