// The station's view of the floor at its edges: the time a child's event
// carries (every field at its bounds, every calendar edge, cut short), the
// metrics and the wall page's data compared whole for a known floor, and
// the floor's server answering real HTTP requests on loopback (each path,
// HEAD, the methods it refuses, hostile request lines, a port in use, its
// stop).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_events.h"
#include "floor_server.h"
#include "floor_view.h"

namespace {

// ------------------------------------------------------------ event times

// The reference: the C library's own calendar (timegm), not the station's.
long long Reference(int Y, int Mo, int D, int H, int Mi, int S, int Ms) {
    std::tm T{};
    T.tm_year = Y - 1900;
    T.tm_mon = Mo - 1;
    T.tm_mday = D;
    T.tm_hour = H;
    T.tm_min = Mi;
    T.tm_sec = S;
    return static_cast<long long>(timegm(&T)) * 1000 + Ms;
}

std::string TimeText(int Y, int Mo, int D, int H, int Mi, int S, int Ms) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", Y, Mo, D, H, Mi, S, Ms);
    return Text;
}

bool Leap(int Y) {
    return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
}

TEST(StationEventTime, KnownInstantsReadToTheMillisecond) {
    const struct {
        const char *Text;
        long long Ms;
    } Cases[] = {
        {"1970-01-01T00:00:00.000Z", 0},
        {"1970-01-01T00:00:00.001Z", 1},
        {"1970-01-02T00:00:00.000Z", 86400000},
        {"2000-02-29T12:34:56.789Z", 951827696789},
        {"2023-12-31T23:59:59.999Z", 1704067199999},
        {"2024-03-01T00:00:00.000Z", 1709251200000},
        {"2038-01-19T03:14:07.000Z", 2147483647000},
        {"2038-01-19T03:14:08.000Z", 2147483648000},  // past 32-bit seconds
        {"2100-03-01T00:00:00.000Z", 4107542400000},
        {"9999-12-31T23:59:59.999Z", 253402300799999},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(UtcTextMs(C.Text), C.Ms) << C.Text;
}

// The first and the last day of every month, in years of each kind: plain,
// leap, a century that is not leap, one that is, 2038 and 9999; each at a
// time whose fields all differ, so a field read from the wrong place shows.
TEST(StationEventTime, TheFirstAndLastOfEveryMonthAsTheCLibraryHasThem) {
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int Y : {1970, 1971, 1972, 1999, 2000, 2023, 2024, 2037, 2038, 2039, 2100, 2400, 9999}) {
        for (int Mo = 1; Mo <= 12; ++Mo) {
            int Last = Days[Mo - 1] + (Mo == 2 && Leap(Y) ? 1 : 0);
            for (int D : {1, 2, Last - 1, Last}) {
                std::string T = TimeText(Y, Mo, D, 13, 47, 58, 321);
                EXPECT_EQ(UtcTextMs(T), Reference(Y, Mo, D, 13, 47, 58, 321)) << T;
            }
            // The day after the last is no day of that month.
            std::string After = TimeText(Y, Mo, Last + 1, 13, 47, 58, 321);
            EXPECT_EQ(UtcTextMs(After), -1) << After;
        }
    }
}

TEST(StationEventTime, LeapDaysOnlyInLeapYears) {
    const struct {
        int Year;
        bool Has29;
    } Cases[] = {{1970, false}, {1972, true}, {1900, false}, {2000, true}, {2023, false},
                 {2024, true},  {2100, false}, {2200, false}, {2400, true}, {9996, true}, {9999, false}};
    for (const auto &C : Cases) {
        std::string T = TimeText(C.Year, 2, 29, 6, 7, 8, 9);
        EXPECT_EQ(UtcTextMs(T), C.Has29 ? Reference(C.Year, 2, 29, 6, 7, 8, 9) : -1) << T;
        EXPECT_EQ(UtcTextMs(TimeText(C.Year, 2, 30, 6, 7, 8, 9)), -1) << C.Year;
    }
}

// Each field at its bounds, each separator wrong, the text cut short or
// one byte long, and each digit that is not one.
TEST(StationEventTime, EachFieldOutOfRangeOrCutShortIsNoTime) {
    const struct {
        const char *Text;
        bool Taken;
    } Cases[] = {
        {"2024-01-15T00:00:00.000Z", true},  {"2024-12-15T23:59:59.999Z", true},
        {"2024-00-15T12:00:00.000Z", false}, {"2024-13-15T12:00:00.000Z", false},
        {"2024-01-00T12:00:00.000Z", false}, {"2024-01-32T12:00:00.000Z", false},
        {"2024-04-31T12:00:00.000Z", false}, {"2024-06-31T12:00:00.000Z", false},
        {"2024-09-31T12:00:00.000Z", false}, {"2024-11-31T12:00:00.000Z", false},
        {"2024-01-15T24:00:00.000Z", false}, {"2024-01-15T12:60:00.000Z", false},
        {"2024-01-15T12:00:60.000Z", false}, {"2024-01-15T12:00:00.000", false},
        {"2024-01-15T12:00:00.00Z", false},  {"2024-01-15T12:00:00Z", false},
        {"2024-01-15T12:00:00.0000Z", false}, {"2024-01-15T12:00:00.000Z ", false},
        {"2024-01-15", false},               {"", false},
        {"2024/01-15T12:00:00.000Z", false}, {"2024-01/15T12:00:00.000Z", false},
        {"2024-01-15 12:00:00.000Z", false}, {"2024-01-15T12.00:00.000Z", false},
        {"2024-01-15T12:00.00.000Z", false}, {"2024-01-15T12:00:00:000Z", false},
        {"2024-01-15T12:00:00.000z", false}, {"+024-01-15T12:00:00.000Z", false},
        {"2024--1-15T12:00:00.000Z", false}, {"2024-01-15T12:00:00.-00Z", false},
        {"t", false},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(UtcTextMs(C.Text) >= 0, C.Taken) << C.Text;
    // Each digit in turn made a letter, a space and a sign.
    const std::string Good = "2024-07-19T21:43:58.765Z";
    ASSERT_EQ(UtcTextMs(Good), Reference(2024, 7, 19, 21, 43, 58, 765));
    for (size_t I = 0; I < Good.size(); ++I) {
        if (Good[I] < '0' || Good[I] > '9') continue;
        for (char Bad : {'x', ' ', '+', '/', ':'}) {
            std::string T = Good;
            T[I] = Bad;
            EXPECT_EQ(UtcTextMs(T), -1) << T;
        }
    }
}

TEST(StationEventTime, AnEventsTimeIsReadOnlyFromItsTimeText) {
    ChildEvent E;
    ASSERT_TRUE(ParseChildEvent(R"J({"event":"card","time":"2026-05-04T03:02:01.012Z","card":1})J", E));
    EXPECT_EQ(E.TimeMs, Reference(2026, 5, 4, 3, 2, 1, 12));
    for (const char *Line : {R"J({"event":"card","card":1})J", R"J({"event":"card","time":1777777777})J",
                             R"J({"event":"card","time":"2026-05-04T03:02:01Z"})J",
                             R"J({"event":"card","time":"2026-02-29T03:02:01.012Z"})J"}) {
        ASSERT_TRUE(ParseChildEvent(Line, E)) << Line;
        EXPECT_EQ(E.TimeMs, -1) << Line;
    }
}

// ------------------------------------------------------- the floor's texts

// Two fixtures, every kind of field set; the second with nothing yet.
FloorView KnownFloor() {
    FloorView V;
    V.Station = "line \"3\"\n";
    V.Version = "2.1.0";
    V.UpSeconds = 12.25;
    V.Cards = 11;
    V.Passed = 8;
    V.Failed = 3;
    V.HourCards = 9;
    V.HourPassed = 7;
    FixtureView A;
    A.Name = "A\\1 \xc3\xa9";
    A.Device = "sim";
    A.State = "paused";
    A.Stage = "take the card out";
    A.Last = "FAIL code -5: <the card> & \"it\"";
    A.Cards = 11;
    A.Passed = 8;
    A.Failed = 3;
    A.CodeCards[0] = 8;
    A.CodeCards[5] = 2;
    A.CodeCards[11] = 1;
    A.CycleBuckets[0] = 1;   // 1 s
    A.CycleBuckets[3] = 6;   // 4 s
    A.CycleBuckets[11] = 2;  // 60 s
    A.CycleCount = 11;       // two past 60 s
    A.CycleSumS = 301.5;
    A.PerHour = 1234.5;
    A.Alarm[ALARM_FAILURES] = true;
    A.Alarm[ALARM_STALLED] = true;
    A.Alarms = "3 failures in a row";
    FixtureView B;
    B.Name = "B";
    B.Device = "ttyUSB0";
    B.State = "ended";
    B.Stage = "ended: the device went away";
    V.Fixtures = {A, B};
    return V;
}

const char KNOWN_METRICS[] =
    "# HELP intlzr_station_cards_total Cards in the record file, by fixture and result code (0 passed, -1 ... -11 "
    "failed).\n"
    "# TYPE intlzr_station_cards_total counter\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"0\"} 8\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-1\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-2\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-3\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-4\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-5\"} 2\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-6\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-7\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-8\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-9\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-10\"} 0\n"
    "intlzr_station_cards_total{fixture=\"A\\\\1 ??\",code=\"-11\"} 1\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"0\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-1\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-2\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-3\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-4\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-5\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-6\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-7\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-8\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-9\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-10\"} 0\n"
    "intlzr_station_cards_total{fixture=\"B\",code=\"-11\"} 0\n"
    "# HELP intlzr_station_card_cycle_seconds A card's cycle, from seated to the end of its run, by fixture.\n"
    "# TYPE intlzr_station_card_cycle_seconds histogram\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"1\"} 1\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"2\"} 1\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"3\"} 1\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"4\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"5\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"6\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"8\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"10\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"15\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"20\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"30\"} 7\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"60\"} 9\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"A\\\\1 ??\",le=\"+Inf\"} 11\n"
    "intlzr_station_card_cycle_seconds_sum{fixture=\"A\\\\1 ??\"} 301.5\n"
    "intlzr_station_card_cycle_seconds_count{fixture=\"A\\\\1 ??\"} 11\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"1\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"2\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"3\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"4\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"5\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"6\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"8\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"10\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"15\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"20\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"30\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"60\"} 0\n"
    "intlzr_station_card_cycle_seconds_bucket{fixture=\"B\",le=\"+Inf\"} 0\n"
    "intlzr_station_card_cycle_seconds_sum{fixture=\"B\"} 0\n"
    "intlzr_station_card_cycle_seconds_count{fixture=\"B\"} 0\n"
    "# HELP intlzr_station_fixture_state 1 for the fixture's state now (running, paused, ended, stopped), 0 for the "
    "others.\n"
    "# TYPE intlzr_station_fixture_state gauge\n"
    "intlzr_station_fixture_state{fixture=\"A\\\\1 ??\",state=\"running\"} 0\n"
    "intlzr_station_fixture_state{fixture=\"A\\\\1 ??\",state=\"paused\"} 1\n"
    "intlzr_station_fixture_state{fixture=\"A\\\\1 ??\",state=\"ended\"} 0\n"
    "intlzr_station_fixture_state{fixture=\"A\\\\1 ??\",state=\"stopped\"} 0\n"
    "intlzr_station_fixture_state{fixture=\"B\",state=\"running\"} 0\n"
    "intlzr_station_fixture_state{fixture=\"B\",state=\"paused\"} 0\n"
    "intlzr_station_fixture_state{fixture=\"B\",state=\"ended\"} 1\n"
    "intlzr_station_fixture_state{fixture=\"B\",state=\"stopped\"} 0\n"
    "# HELP intlzr_station_alarm 1 while the fixture's alarm is raised (failures in a row, low yield, stalled, "
    "ended), else 0.\n"
    "# TYPE intlzr_station_alarm gauge\n"
    "intlzr_station_alarm{fixture=\"A\\\\1 ??\",alarm=\"failures\"} 1\n"
    "intlzr_station_alarm{fixture=\"A\\\\1 ??\",alarm=\"yield\"} 0\n"
    "intlzr_station_alarm{fixture=\"A\\\\1 ??\",alarm=\"stalled\"} 1\n"
    "intlzr_station_alarm{fixture=\"A\\\\1 ??\",alarm=\"ended\"} 0\n"
    "intlzr_station_alarm{fixture=\"B\",alarm=\"failures\"} 0\n"
    "intlzr_station_alarm{fixture=\"B\",alarm=\"yield\"} 0\n"
    "intlzr_station_alarm{fixture=\"B\",alarm=\"stalled\"} 0\n"
    "intlzr_station_alarm{fixture=\"B\",alarm=\"ended\"} 0\n"
    "# HELP intlzr_station_up_seconds Seconds since the station started its fixtures.\n"
    "# TYPE intlzr_station_up_seconds gauge\n"
    "intlzr_station_up_seconds 12.25\n"
    "# HELP intlzr_station_build_info The station's name and intlzr-station's version; always 1.\n"
    "# TYPE intlzr_station_build_info gauge\n"
    "intlzr_station_build_info{station=\"line \\\"3\\\"\\n\",version=\"2.1.0\"} 1\n";

const char KNOWN_STATE[] =
    "{\"station\":\"line \\\"3\\\"\\u000a\",\"version\":\"2.1.0\",\"up_seconds\":12.25,\"cards\":11,\"passed\":8,"
    "\"failed\":3,\"hour_cards\":9,\"hour_passed\":7,\"fixtures\":["
    "{\"name\":\"A\\\\1 \\u00c3\\u00a9\",\"device\":\"sim\",\"state\":\"paused\",\"stage\":\"take the card out\","
    "\"last\":\"FAIL code -5: \\u003cthe card\\u003e \\u0026 \\\"it\\\"\",\"cards\":11,\"passed\":8,\"failed\":3,"
    "\"per_hour\":1234.5,\"alarms\":\"3 failures in a row\"},"
    "{\"name\":\"B\",\"device\":\"ttyUSB0\",\"state\":\"ended\",\"stage\":\"ended: the device went away\","
    "\"last\":\"\",\"cards\":0,\"passed\":0,\"failed\":0,\"per_hour\":0,\"alarms\":\"\"}]}";

TEST(StationMetricsText, TheWholeTextOfAKnownFloor) {
    EXPECT_EQ(MetricsText(KnownFloor()), KNOWN_METRICS);
}

TEST(StationMetricsText, AFloorWithoutFixturesHasItsHeadersAndItsOwnLines) {
    FloorView V;
    V.Station = "s";
    V.Version = "v";
    std::string M = MetricsText(V);
    EXPECT_EQ(M.find("intlzr_station_cards_total{"), std::string::npos);
    EXPECT_NE(M.find("# TYPE intlzr_station_card_cycle_seconds histogram\n# HELP intlzr_station_fixture_state"),
              std::string::npos)
        << M;
    EXPECT_NE(M.find("\nintlzr_station_up_seconds 0\n"), std::string::npos) << M;
    EXPECT_NE(M.find("\nintlzr_station_build_info{station=\"s\",version=\"v\"} 1\n"), std::string::npos) << M;
}

TEST(StationMetricsText, LabelValuesEscapeWhatTheFormatNeedsAndHideTheRest) {
    const struct {
        std::string In, Out;
    } Cases[] = {{"plain name 1", "plain name 1"}, {"a\\b", "a\\\\b"},     {"a\"b", "a\\\"b"},
                 {"a\nb", "a\\nb"},                {"a\rb\tc", "a?b?c"},   {std::string("a\0b", 3), "a?b"},
                 {"\x7f~ }", "?~ }"},              {"\xc3\xa9", "??"},     {"", ""}};
    for (const auto &C : Cases)
        EXPECT_EQ(LabelValue(C.In), C.Out) << C.In;
}

TEST(StationStateJson, TheWholeDataOfAKnownFloorAndWhatAParserReads) {
    std::string J = StateJson(KnownFloor());
    EXPECT_EQ(J, KNOWN_STATE);
    nlohmann::json P = nlohmann::json::parse(J);
    EXPECT_EQ(P["station"], "line \"3\"\n");
    EXPECT_EQ(P["fixtures"].size(), 2u);
    EXPECT_EQ(P["fixtures"][0]["name"], "A\\1 \xc3\x83\xc2\xa9");  // each byte its own code point
    EXPECT_EQ(P["fixtures"][0]["last"], "FAIL code -5: <the card> & \"it\"");
    EXPECT_EQ(P["fixtures"][0]["per_hour"], 1234.5);
    EXPECT_EQ(P["fixtures"][1]["alarms"], "");
    EXPECT_EQ(P["hour_passed"], 7);
    FloorView Empty;
    EXPECT_EQ(StateJson(Empty), "{\"station\":\"\",\"version\":\"\",\"up_seconds\":0,\"cards\":0,\"passed\":0,"
                                "\"failed\":0,\"hour_cards\":0,\"hour_passed\":0,\"fixtures\":[]}");
}

// ------------------------------------------------------- the floor's server

int FreePort() {
    int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(S, reinterpret_cast<sockaddr *>(&A), sizeof A);
    socklen_t L = sizeof A;
    getsockname(S, reinterpret_cast<sockaddr *>(&A), &L);
    close(S);
    return ntohs(A.sin_port);
}

// A connection to the server on loopback, or -1 with errno.
int Connect(int Port) {
    int S = socket(AF_INET, SOCK_STREAM, 0);
    timeval Bound{10, 0};  // every read and write fails within it
    setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, &Bound, sizeof Bound);
    setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, &Bound, sizeof Bound);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<uint16_t>(Port));
    if (connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
        int E = errno;
        close(S);
        errno = E;
        return -1;
    }
    return S;
}

struct Reply {
    std::string Status;  // the status line
    std::map<std::string, std::string> Headers;
    std::string Body;
    std::string Problem;  // what went wrong reading it, "" for none
};

// One request, its reply read to its Content-Length (the connection closed
// after it), every read bounded.
Reply Ask(int Port, const std::string &Request) {
    Reply R;
    int S = Connect(Port);
    if (S < 0) {
        R.Problem = std::string("cannot connect: ") + std::strerror(errno);
        return R;
    }
    if (send(S, Request.data(), Request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Request.size())) {
        R.Problem = "the request was not taken whole";
        close(S);
        return R;
    }
    std::string All;
    char Buffer[65536];
    for (;;) {
        ssize_t N = recv(S, Buffer, sizeof Buffer, 0);
        if (N < 0) {
            R.Problem = "no more of the reply within 10 s (" + All.substr(0, 200) + ")";
            break;
        }
        if (N == 0) break;
        All.append(Buffer, static_cast<size_t>(N));
    }
    close(S);
    size_t End = All.find("\r\n\r\n");
    if (End == std::string::npos) {
        if (R.Problem.empty()) R.Problem = "no head in the reply: " + All.substr(0, 200);
        return R;
    }
    size_t First = All.find("\r\n");
    R.Status = All.substr(0, First);
    for (size_t At = First + 2; At < End;) {
        size_t Next = All.find("\r\n", At);
        std::string Line = All.substr(At, Next - At);
        size_t Colon = Line.find(": ");
        if (Colon != std::string::npos) R.Headers[Line.substr(0, Colon)] = Line.substr(Colon + 2);
        At = Next + 2;
    }
    R.Body = All.substr(End + 4);
    return R;
}

std::string Get(const std::string &Method, const std::string &Path) {
    return Method + " " + Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

class StationFloorServer : public ::testing::Test {
protected:
    void SetUp() override {
        Port = FreePort();
        std::string Why;
        ASSERT_TRUE(StartFloorServer("127.0.0.1", Port, Why)) << Why;
        Floor = KnownFloor();
        PublishFloor(Floor);
    }
    void TearDown() override { StopFloorServer(); }
    int Port = 0;
    FloorView Floor;
};

const char CSP[] = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'";

TEST_F(StationFloorServer, EachPathItsTypeAndBodyHeadWithoutIt) {
    const std::string NotHere = "Not here: the station serves /, /metrics and /state.json.\n";
    const std::string ReadOnly = "Only GET and HEAD: this server is read-only.\n";
    const struct {
        std::string Method, Path, Status, Type, Body, Extra, ExtraValue;
    } Cases[] = {
        {"GET", "/metrics", "HTTP/1.1 200 OK", "text/plain; version=0.0.4; charset=utf-8", KNOWN_METRICS, "", ""},
        {"GET", "/metrics?x=1", "HTTP/1.1 200 OK", "text/plain; version=0.0.4; charset=utf-8", KNOWN_METRICS, "", ""},
        {"GET", "/state.json", "HTTP/1.1 200 OK", "application/json", KNOWN_STATE, "", ""},
        {"GET", "/", "HTTP/1.1 200 OK", "text/html; charset=utf-8", WallPage(), "Content-Security-Policy", CSP},
        {"GET", "/metrics/", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", NotHere, "", ""},
        {"GET", "/index.html", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", NotHere, "", ""},
        {"GET", "/state.json.bak", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", NotHere, "", ""},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", NotHere, "", ""},
        {"GET", "/../../etc/passwd", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", NotHere, "", ""},
        {"POST", "/metrics", "HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8", ReadOnly, "Allow",
         "GET, HEAD"},
        {"PUT", "/state.json", "HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8", ReadOnly, "Allow",
         "GET, HEAD"},
        {"DELETE", "/", "HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8", ReadOnly, "Allow",
         "GET, HEAD"},
        {"OPTIONS", "/nowhere", "HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8", ReadOnly, "Allow",
         "GET, HEAD"},
    };
    for (const auto &C : Cases) {
        for (bool Head : {false, true}) {
            if (Head && C.Method != "GET") continue;
            std::string Method = Head ? "HEAD" : C.Method;
            SCOPED_TRACE(Method + " " + C.Path);
            Reply R = Ask(Port, Get(Method, C.Path));
            ASSERT_EQ(R.Problem, "");
            EXPECT_EQ(R.Status, C.Status);
            EXPECT_EQ(R.Headers["Content-Type"], C.Type);
            EXPECT_EQ(R.Headers["Content-Length"], std::to_string(C.Body.size()));
            EXPECT_EQ(R.Headers["Cache-Control"], "no-store");
            EXPECT_EQ(R.Headers["X-Content-Type-Options"], "nosniff");
            if (!C.Extra.empty()) {
                EXPECT_EQ(R.Headers[C.Extra], C.ExtraValue);
            }
            EXPECT_EQ(R.Headers.size(), C.Extra.empty() ? 4u : 5u);
            EXPECT_EQ(R.Body, Head ? "" : C.Body);
        }
    }
}

TEST_F(StationFloorServer, EachRequestIsAnsweredFromTheSnapshotLastPublished) {
    Reply R = Ask(Port, Get("GET", "/state.json"));
    ASSERT_EQ(R.Problem, "");
    EXPECT_EQ(R.Body, KNOWN_STATE);
    Floor.Fixtures[1].Cards = 4321;
    Floor.Station = "after";
    PublishFloor(Floor);
    R = Ask(Port, Get("GET", "/state.json"));
    ASSERT_EQ(R.Problem, "");
    nlohmann::json P = nlohmann::json::parse(R.Body);
    EXPECT_EQ(P["station"], "after");
    EXPECT_EQ(P["fixtures"][1]["cards"], 4321);
    R = Ask(Port, Get("GET", "/metrics"));
    EXPECT_NE(R.Body.find("intlzr_station_build_info{station=\"after\",version=\"2.1.0\"} 1\n"), std::string::npos)
        << R.Body;
}

// Hostile request lines: each refused or answered as any other, never a
// page it should not be, and the server answers the next request.
const char NUL_IN_PATH[] = "GET /metrics\0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST_F(StationFloorServer, HostileRequestsGetNoPageAndTheServerGoesOn) {
    const std::string Requests[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET /metrics HTTP/9.9\r\nHost: x\r\nConnection: close\r\n\r\n",
        "get /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        std::string(NUL_IN_PATH, sizeof NUL_IN_PATH - 1),
        "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'b') + "\r\nConnection: close\r\n\r\n",
        "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
        "GET /state.json HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\nConnection: close\r\n\r\n",
    };
    for (const std::string &Q : Requests) {
        SCOPED_TRACE(Q.substr(0, 40));
        Reply R = Ask(Port, Q);
        // Either closed without a reply or answered with no page.
        if (R.Status.empty()) continue;
        EXPECT_EQ(R.Status.find(" 200 "), std::string::npos) << R.Status;
        EXPECT_EQ(R.Body.find("intlzr_station"), std::string::npos);
    }
    Reply R = Ask(Port, Get("GET", "/metrics"));
    ASSERT_EQ(R.Problem, "");
    EXPECT_EQ(R.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(R.Body, KNOWN_METRICS);
}

TEST_F(StationFloorServer, AStartedServerIsKeptAndAStoppedOneListensNoMore) {
    std::string Why;
    EXPECT_TRUE(StartFloorServer("127.0.0.1", Port, Why));  // already listening: the same server
    EXPECT_EQ(Why, "");
    EXPECT_EQ(Ask(Port, Get("GET", "/metrics")).Status, "HTTP/1.1 200 OK");
    StopFloorServer();
    int S = Connect(Port);
    int E = errno;
    if (S >= 0) close(S);
    EXPECT_LT(S, 0) << "the server still takes connections after its stop";
    EXPECT_EQ(E, ECONNREFUSED);
    StopFloorServer();  // a second stop does nothing
    // Started again on another port: serves as before.
    Port = FreePort();
    ASSERT_TRUE(StartFloorServer("127.0.0.1", Port, Why)) << Why;
    PublishFloor(Floor);
    Reply R = Ask(Port, Get("GET", "/state.json"));
    ASSERT_EQ(R.Problem, "");
    EXPECT_EQ(R.Body, KNOWN_STATE);
}

TEST(StationFloorServerStart, APortInUseIsRefusedWithWhyAndTheFix) {
    int Held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(Held, reinterpret_cast<sockaddr *>(&A), sizeof A), 0);
    ASSERT_EQ(listen(Held, 1), 0);
    socklen_t L = sizeof A;
    getsockname(Held, reinterpret_cast<sockaddr *>(&A), &L);
    int Port = ntohs(A.sin_port);
    std::string Why;
    EXPECT_FALSE(StartFloorServer("127.0.0.1", Port, Why));
    const std::string Head = "the metrics' server cannot listen on 127.0.0.1:" + std::to_string(Port) + " (";
    const std::string Tail = "): give listen (or --listen) a free port of an address of this machine";
    EXPECT_EQ(Why.substr(0, Head.size()), Head) << Why;
    ASSERT_GE(Why.size(), Head.size() + Tail.size());
    EXPECT_EQ(Why.substr(Why.size() - Tail.size()), Tail) << Why;
    close(Held);
    // Refused, nothing kept: the next start on a free port serves.
    Port = FreePort();
    Why.clear();
    ASSERT_TRUE(StartFloorServer("127.0.0.1", Port, Why)) << Why;
    EXPECT_EQ(Ask(Port, Get("GET", "/metrics")).Status, "HTTP/1.1 200 OK");
    StopFloorServer();
}

TEST(StationFloorServerStart, AnIPv6AddressIsBracketedForTheListener) {
    int Port = FreePort();
    std::string Why;
    if (!StartFloorServer("::1", Port, Why)) {
        // A machine without IPv6 loopback: refused, naming the bracketed address.
        EXPECT_EQ(Why.rfind("the metrics' server cannot listen on [::1]:" + std::to_string(Port) + " (", 0), 0u)
            << Why;
        return;
    }
    int S = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_addr = in6addr_loopback;
    A.sin6_port = htons(static_cast<uint16_t>(Port));
    EXPECT_EQ(connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A), 0) << std::strerror(errno);
    close(S);
    StopFloorServer();
}

}  // namespace
