// The cards' identities in the report: first-pass yield, final yield and
// retests worked out by hand for cards tried again, across days and the
// window; the order of attempts; one card's history; hostile identities;
// the bound on the identities followed.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "report.h"

namespace {

const char *const KeyWords = "the card did not show the check value of key 2";

// A card record as intlzr writes it; Identity is the JSON text of the
// field's value ("" for none).
std::string Card(const std::string &Session, int N, const std::string &Identity, const std::string &End, int Code,
                 const std::string &More = "") {
    const char *Stage = Code == 0 ? "release" : Code == -5 ? "key" : Code == -7 ? "user_id" : "link";
    const char *Words = Code == 0 ? "all stages passed" : Code == -5 ? KeyWords : Code == -7 ? "no user ID" : "not linked";
    std::string L = "{\"record\":\"card\",\"session\":\"" + Session + "\",\"card\":" + std::to_string(N);
    if (!Identity.empty()) L += ",\"identity\":" + Identity;
    L += ",\"start\":\"" + End.substr(0, 17) + "00.000Z\",\"end\":\"" + End + "\",\"duration_ms\":3000,\"code\":" +
         std::to_string(Code) + ",\"passed\":" + (Code == 0 ? "true" : "false") + ",\"meaning\":\"" + Words +
         "\",\"stage\":\"" + Stage + "\"";
    if (Code == -5) L += ",\"key\":2";
    return L + More + "}\n";
}

std::string Session(const std::string &Id) {
    return "{\"record\":\"session\",\"session\":\"" + Id +
           "\",\"check_values\":[\"FE006512\"],\"batch\":\"B-1\",\"operator\":\"ann\",\"fixture\":\"F1\","
           "\"station\":\"line-3\",\"start\":\"2026-12-20T23:00:00.000Z\"}\n";
}

// A's first attempt fails (-5) late on the 20th, the card is tried again
// after midnight and passes; a card without an identity fails; B passes at
// once; C fails twice (-7, then -1). A refused identity (one the bench
// refused before the card was started) leaves no card record: no attempt.
std::string TriedAgain() {
    const std::string S = "2026-12-20T23:00:00.000Z/7";
    return Session(S) + Card(S, 1, "\"A\"", "2026-12-20T23:59:00.000Z", -5) +
           Card(S, 2, "", "2026-12-20T23:59:30.000Z", -1) + Card(S, 3, "\"A\"", "2026-12-21T00:01:00.000Z", 0) +
           Card(S, 4, "\"B\"", "2026-12-21T00:02:00.000Z", 0) + Card(S, 5, "\"C\"", "2026-12-21T00:03:00.000Z", -7) +
           Card(S, 6, "\"C\"", "2026-12-21T00:04:00.000Z", -1) +
           "{\"record\":\"end\",\"session\":\"" + S + "\",\"cards\":6}\n";
}

// A group's identity figures in one line: attempts/without, first tried /
// passed, last tried / passed, retests and their codes.
std::string Figures(const report::IdentityFigures &G) {
    std::string T = std::to_string(G.Attempts) + "/" + std::to_string(G.WithoutIdentity) + " first " +
                    std::to_string(G.FirstTried) + "/" + std::to_string(G.FirstPassed) + " last " +
                    std::to_string(G.LastTried) + "/" + std::to_string(G.LastPassed) + " retests " +
                    std::to_string(G.Retests);
    for (const report::CodeCount &C : G.RetestCauses)
        T += " [" + std::to_string(C.Code) + " " + C.Stage + (C.Key >= 0 ? " " + std::to_string(C.Key) : "") + ": " +
             std::to_string(C.Count) + "]";
    return T;
}

int64_t At(const char *Text) {
    int64_t Ms = 0;
    EXPECT_TRUE(report::ParseTime(Text, std::char_traits<char>::length(Text), Ms)) << Text;
    return Ms;
}

report::Summary Over(const std::vector<std::string> &Files, report::Grouping By = report::Grouping::None,
                     int64_t Since = INT64_MIN, int64_t Until = INT64_MAX) {
    report::Report R(By, Since, Until);
    for (size_t I = 0; I < Files.size(); ++I) R.ReadText("f" + std::to_string(I), Files[I]);
    return R.Sum();
}

TEST(ReportIdentities, FiguresOfACardTriedAgainAcrossDaysAndTheWindow) {
    const int64_t Day21 = At("2026-12-21");
    struct Case {
        const char *What;
        report::Grouping By;
        int64_t Since, Until;
        std::vector<std::string> Want;  // the total, then each group
    } Cases[] = {
        // A, B and C first tried: B passed; last tried: A and B passed; A's
        // -5 and C's -7 were each followed by another attempt.
        {"everything", report::Grouping::None, INT64_MIN, INT64_MAX,
         {"5/1 first 3/1 last 3/2 retests 2 [-5 key 2: 1] [-7 user_id: 1]"}},
        // The 20th holds A's first attempt, its retest's cause, and the card
        // without an identity; the 21st the rest, and A's last attempt.
        {"by day", report::Grouping::Day, INT64_MIN, INT64_MAX,
         {"5/1 first 3/1 last 3/2 retests 2 [-5 key 2: 1] [-7 user_id: 1]",
          "1/1 first 1/0 last 0/0 retests 1 [-5 key 2: 1]", "4/0 first 2/1 last 3/2 retests 1 [-7 user_id: 1]"}},
        // From the 21st: A's first attempt is outside, so A is in no
        // first-pass figure; its pass is its last attempt.
        {"since the 21st", report::Grouping::None, Day21, INT64_MAX,
         {"4/0 first 2/1 last 3/2 retests 1 [-7 user_id: 1]"}},
        // Up to the 21st: A's first attempt failed and another followed
        // (outside): a retest caused by -5, no last attempt here.
        {"until the 21st", report::Grouping::None, INT64_MIN, Day21,
         {"1/1 first 1/0 last 0/0 retests 1 [-5 key 2: 1]"}},
        {"by session", report::Grouping::Session, INT64_MIN, INT64_MAX,
         {"5/1 first 3/1 last 3/2 retests 2 [-5 key 2: 1] [-7 user_id: 1]",
          "5/1 first 3/1 last 3/2 retests 2 [-5 key 2: 1] [-7 user_id: 1]"}},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        const report::Summary S = Over({TriedAgain()}, C.By, C.Since, C.Until);
        std::vector<std::string> Got = {Figures(S.Total.Ids)};
        for (const report::GroupFigures &G : S.Groups) Got.push_back(Figures(G.Ids));
        EXPECT_EQ(Got, C.Want);
        EXPECT_TRUE(S.Total.Ids.Shown);
    }
    // The same figures in words.
    const std::string T = report::TextReport(Over({TriedAgain()}));
    EXPECT_NE(T.find("  Cards 6: passed 2, failed 4, yield 33.3 %\n"
                     "  First-pass yield 33.3 % (1 of 3 identities whose first attempt is here); final yield 66.7 % "
                     "(2 of 3 whose last attempt is here)\n"
                     "  Retests: 2 (attempts here that another attempt of their card followed), by the result code "
                     "that sent them back:\n"
                     "     count   code  where       meaning\n"
                     "         1     -5  key 2       the card did not show the check value of key 2\n"
                     "         1     -7  user_id     no user ID\n"
                     "  Cards without an identity: 1 (in none of these figures)\n"),
              std::string::npos)
        << T;
    const std::string Day20 = report::TextReport(Over({TriedAgain()}, report::Grouping::Day));
    EXPECT_NE(Day20.find("First-pass yield 0.0 % (0 of 1 identities whose first attempt is here); final yield - (no "
                         "identity's last attempt is here)"),
              std::string::npos)
        << Day20;
    const std::string H = report::HtmlReport(Over({TriedAgain()}));
    EXPECT_NE(H.find("First-pass yield <b>33.3 %</b> (1 of 3 identities whose first attempt is here); final yield "
                     "<b>66.7 %</b> (2 of 3 whose last attempt is here); retests <b>2</b>; cards without an identity 1"),
              std::string::npos);
    EXPECT_NE(H.find("<b>33.3 %</b><span>first-pass yield</span>"), std::string::npos);
}

TEST(ReportIdentities, WithoutIdentitiesTheReportIsAsBefore) {
    std::string Plain = TriedAgain();
    for (const char *Id : {",\"identity\":\"A\"", ",\"identity\":\"B\"", ",\"identity\":\"C\""})
        for (size_t At = Plain.find(Id); At != std::string::npos; At = Plain.find(Id)) Plain.erase(At, std::strlen(Id));
    const report::Summary S = Over({Plain});
    EXPECT_FALSE(S.Total.Ids.Shown);
    EXPECT_EQ(Figures(S.Total.Ids), "0/6 first 0/0 last 0/0 retests 0");
    const std::string T = report::TextReport(S), H = report::HtmlReport(S);
    EXPECT_EQ(T.find("First-pass"), std::string::npos) << T;
    EXPECT_EQ(T.find("identity"), std::string::npos) << T;
    EXPECT_EQ(H.find("first-pass"), std::string::npos);
    EXPECT_EQ(H.find("First-pass"), std::string::npos);
}

TEST(ReportIdentities, AttemptsAreOrderedByEndTimeThenByTheOrderRead) {
    const std::string S = "2026-12-20T23:00:00.000Z/8";
    const std::string Fail = Card(S, 1, "\"A\"", "2026-12-21T09:00:00.000Z", -5),
                      Pass = Card(S, 2, "\"A\"", "2026-12-21T10:00:00.000Z", 0),
                      PassSameTime = Card(S, 2, "\"A\"", "2026-12-21T09:00:00.000Z", 0);
    struct Case {
        const char *What;
        std::vector<std::string> Files;
        const char *Want;
    } Cases[] = {
        {"in order", {Fail + Pass}, "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
        // The later end is the last attempt, whichever file holds it or is read first.
        {"the later file first", {Pass, Fail}, "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
        {"the later line first", {Pass + Fail}, "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
        // The same end time: the one read first is the first attempt.
        {"a tie, the fail read first", {Fail + PassSameTime}, "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
        {"a tie, the pass read first", {PassSameTime + Fail},
         "2/0 first 1/1 last 1/0 retests 1 [0 passed: 1]"},
        {"a tie across files", {PassSameTime, Fail}, "2/0 first 1/1 last 1/0 retests 1 [0 passed: 1]"},
        // A record read again (the same file twice) is one attempt.
        {"read twice", {Fail + Pass, Fail + Pass}, "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Figures(Over(C.Files).Total.Ids), C.Want);
    }
    // A card tried again after it passed: its retest's cause is that pass.
    const std::string T = report::TextReport(Over({PassSameTime + Fail}));
    EXPECT_NE(T.find("         1      0  passed      tried again after it passed\n"), std::string::npos) << T;
}

TEST(ReportIdentities, HostileIdentitiesAreTakenWholeAndShownPrintable) {
    const std::string S = "2026-12-20T23:00:00.000Z/9";
    const std::string Long(300, 'x'), Longer = Long + "1", Other = Long + "2", Huge(60000, 'y');
    struct Case {
        const char *What;
        std::string File;
        const char *Want;
    } Cases[] = {
        // Two identities that differ past the texts' usual cut are two.
        {"long", Card(S, 1, "\"" + Longer + "\"", "2026-12-21T09:00:00.000Z", -5) +
                     Card(S, 2, "\"" + Other + "\"", "2026-12-21T09:01:00.000Z", 0),
         "2/0 first 2/1 last 2/1 retests 0"},
        {"60 KB", Card(S, 1, "\"" + Huge + "\"", "2026-12-21T09:00:00.000Z", -5) +
                      Card(S, 2, "\"" + Huge + "\"", "2026-12-21T09:01:00.000Z", 0),
         "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
        // An escape is the character it stands for: one identity.
        {"escaped", Card(S, 1, "\"ZC-1\"", "2026-12-21T09:00:00.000Z", -5) +
                        Card(S, 2, "\"ZC\\u002d1\"", "2026-12-21T09:01:00.000Z", 0),
         "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
        {"control bytes", Card(S, 1, "\"\\u0001\\n\\t\\\"\\\\\"", "2026-12-21T09:00:00.000Z", -5) +
                              Card(S, 2, "\"\\u0001\\n\\t\\\"\\\\\"", "2026-12-21T09:01:00.000Z", 0),
         "2/0 first 1/0 last 1/1 retests 1 [-5 key 2: 1]"},
        // An empty identity, or one that is no text, is none.
        {"empty or no text", Card(S, 1, "\"\"", "2026-12-21T09:00:00.000Z", -5) +
                                 Card(S, 2, "123", "2026-12-21T09:01:00.000Z", 0) +
                                 Card(S, 3, "null", "2026-12-21T09:02:00.000Z", 0) +
                                 Card(S, 4, "[\"A\"]", "2026-12-21T09:03:00.000Z", 0) +
                                 Card(S, 5, "\"A\"", "2026-12-21T09:04:00.000Z", 0),
         "1/4 first 1/1 last 1/1 retests 0"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Figures(Over({C.File}).Total.Ids), C.Want);
        report::Report Full;
        Full.UseFullParser(true);
        Full.ReadText("f", C.File);
        EXPECT_EQ(Figures(Full.Sum().Total.Ids), C.Want) << "through the full parser";
    }
    // The history of an identity of control bytes, found by its bytes and
    // shown printable.
    report::Report R;
    R.FollowCard("\x01\n\t\"\\");
    R.ReadText("f", Cases[3].File);
    const std::vector<report::CardAttempt> A = R.CardHistory();
    ASSERT_EQ(A.size(), 2u);
    const std::string T = report::CardHistoryText("\x01\n\t\"\\", A, "source");
    EXPECT_NE(T.find("Card \\x01\\x0A\\x09\"\\: 2 attempt(s), 1 failed"), std::string::npos) << T;
    EXPECT_EQ(T.find('\x01'), std::string::npos);
    // A meaning of markup in a retest's cause is escaped on the page.
    const std::string Markup = Card(S, 1, "\"A\"", "2026-12-21T09:00:00.000Z", -5, "") ;
    std::string Hostile = Markup;
    Hostile.replace(Hostile.find(KeyWords), std::strlen(KeyWords), "<script>x</script>");
    const std::string H = report::HtmlReport(Over({Hostile + Card(S, 2, "\"A\"", "2026-12-21T09:01:00.000Z", 0)}));
    EXPECT_EQ(H.find("<script>"), std::string::npos);
    EXPECT_NE(H.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
}

TEST(ReportIdentities, OneCardsHistoryInOrderWithItsSessionsFields) {
    const std::string S1 = "2026-12-20T23:00:00.000Z/7", S2 = "2026-12-21T09:00:00.000Z/8";
    // The card tried on another fixture of its own (the card's field), in a
    // second session whose session record comes after its cards, and in a
    // file read first although its attempt is the later one.
    const std::string Later = Card(S2, 1, "\"A\"", "2026-12-21T09:30:00.000Z", 0, ",\"fixture\":\"F9\"") +
                              "{\"record\":\"session\",\"session\":\"" + S2 +
                              "\",\"batch\":\"B-2\",\"operator\":\"bob\",\"station\":\"line-4\"}\n";
    report::Report R;
    R.FollowCard("A");
    R.ReadText("later", Later);
    R.ReadText("earlier", TriedAgain());
    const std::vector<report::CardAttempt> A = R.CardHistory();
    ASSERT_EQ(A.size(), 3u);
    const std::string T = report::CardHistoryText("A", A, "Record files: 2");
    EXPECT_EQ(T,
              "Record files: 2\n\n"
              "Card A: 3 attempt(s), 1 failed; first attempt failed, last passed\n\n"
              "Attempt 1: ended 2026-12-20T23:59:00.000Z, started 2026-12-20T23:59:00.000Z\n"
              "  session 2026-12-20T23:00:00.000Z/7, card 1\n"
              "  fixture F1, station line-3, operator ann, batch B-1\n"
              "  failed, result code -5 at key 2: the card did not show the check value of key 2\n"
              "  cycle time 3.000 s\n\n"
              "Attempt 2: ended 2026-12-21T00:01:00.000Z, started 2026-12-21T00:01:00.000Z\n"
              "  session 2026-12-20T23:00:00.000Z/7, card 3\n"
              "  fixture F1, station line-3, operator ann, batch B-1\n"
              "  passed, result code 0: all stages passed\n"
              "  cycle time 3.000 s\n\n"
              "Attempt 3: ended 2026-12-21T09:30:00.000Z, started 2026-12-21T09:30:00.000Z\n"
              "  session 2026-12-21T09:00:00.000Z/8, card 1\n"
              "  fixture F9, station line-4, operator bob, batch B-2\n"
              "  passed, result code 0: all stages passed\n"
              "  cycle time 3.000 s\n");
    // An identity no card record has (a refused one among them).
    report::Report None;
    None.FollowCard("REFUSED-1");
    None.ReadText("earlier", TriedAgain());
    EXPECT_TRUE(None.CardHistory().empty());
    EXPECT_NE(report::CardHistoryText("REFUSED-1", {}, "src").find("No card record has the identity REFUSED-1.\n"),
              std::string::npos);
}

// A card record with none of the fields it may leave out (its number in
// the session, start, cycle time, meaning, stage, session record): the
// history says what is missing rather than showing a made-up value.
TEST(ReportIdentities, AnAttemptWithoutItsOptionalFields) {
    report::Report R;
    R.FollowCard("Z");
    R.ReadText("bare", "{\"record\":\"card\",\"session\":\"s\",\"identity\":\"Z\",\"end\":\"2027-03-01T08:00:00.000Z\","
                       "\"code\":-1}\n"
                       "{\"record\":\"card\",\"session\":\"s\",\"card\":2,\"identity\":\"Z\",\"end\":\"2027-03-01T08:01:00.000Z\","
                       "\"code\":0,\"duration_ms\":0,\"meaning\":\"\"}\n");
    const std::vector<report::CardAttempt> A = R.CardHistory();
    ASSERT_EQ(A.size(), 2u);
    EXPECT_EQ(report::CardHistoryText("Z", A, "Record files: 1"),
              "Record files: 1\n\n"
              "Card Z: 2 attempt(s), 1 failed; first attempt failed, last passed\n\n"
              "Attempt 1: ended 2027-03-01T08:00:00.000Z\n"
              "  session s\n"
              "  fixture (none), station (none), operator (none), batch (none)\n"
              "  failed, result code -1 at ?: (no meaning recorded)\n"
              "  cycle time - (not in the record)\n\n"
              "Attempt 2: ended 2027-03-01T08:01:00.000Z\n"
              "  session s, card 2\n"
              "  fixture (none), station (none), operator (none), batch (none)\n"
              "  passed, result code 0: (no meaning recorded)\n"
              "  cycle time 0.000 s\n");
}

// The database gives a card's attempts in the order of its rows, each with
// its place among the attempts: a retest's cause says what the earliest
// attempt of that code said, as over the files.
TEST(ReportIdentities, RowsInAnyOrderGiveTheEarliestAttemptsMeaning) {
    const std::string Session = "s", Id = "A", Stage = "key";
    const std::string Words[] = {"said third", "said first", "said second"};
    const uint64_t Orders[] = {5, 3, 4};
    report::Report R;
    report::CardRow C;
    C.Session = report::RowText{Session.data(), Session.size()};
    C.Identity = report::RowText{Id.data(), Id.size()};
    for (int I = 0; I < 3; ++I) {
        C.Code = -5;
        C.HavePassed = true;
        C.Passed = false;
        C.Stage = report::RowText{Stage.data(), Stage.size()};
        C.HaveKey = true;
        C.Key = 2;
        C.Meaning = report::RowText{Words[I].data(), Words[I].size()};
        C.IdentityOrder = C.Order = Orders[I];
        C.EndMs = 1800000000000LL + static_cast<int64_t>(Orders[I]) * 60000;
        R.TakeCardRow(C);
    }
    C.Code = 0;
    C.Passed = true;
    C.Meaning = report::RowText{Stage.data(), 0};
    C.IdentityOrder = C.Order = 6;
    C.EndMs = 1800000000000LL + 6 * 60000;
    R.TakeCardRow(C);
    const report::IdentityFigures &F = R.Sum().Total.Ids;
    EXPECT_EQ(Figures(F), "4/0 first 1/0 last 1/1 retests 3 [-5 key 2: 3]");
    ASSERT_EQ(F.RetestCauses.size(), 1u);
    EXPECT_EQ(F.RetestCauses[0].Meaning, "said first");
}

TEST(ReportIdentities, StopsPastTheMostIdentitiesAndSaysWhy) {
    const std::string S = "2026-12-20T23:00:00.000Z/9";
    std::string File;
    for (int I = 1; I <= 5; ++I)
        File += Card(S, I, "\"id" + std::to_string(I) + "\"", "2026-12-21T09:0" + std::to_string(I) + ":00.000Z", 0);
    for (int64_t Until : {INT64_MAX, At("2026-12-21T09:03")}) {
        SCOPED_TRACE(Until == INT64_MAX ? "all in the window" : "some outside the window");
        report::Report Enough(report::Grouping::None, INT64_MIN, Until);
        Enough.LimitIdentities(5);
        Enough.ReadText("f", File + Card(S, 6, "\"id1\"", "2026-12-21T09:06:00.000Z", 0));
        EXPECT_FALSE(Enough.Full());
        report::Report R(report::Grouping::None, INT64_MIN, Until);
        R.LimitIdentities(4);
        R.ReadText("f", File);
        EXPECT_TRUE(R.Full());
        const std::string Why = R.FullWhy();
        EXPECT_NE(Why.find("more than " + std::to_string(report::Report::IdentitiesMost) + " card identities"),
                  std::string::npos)
            << Why;
        EXPECT_NE(Why.find("name fewer record files"), std::string::npos) << Why;
    }
}

// A session of the simulated bench with its simulated scanner, as intlzr
// writes it: ZB000002 fails at key 1 and passes when tried again, ZB000004
// fails at the PIN and passes; ZB000001 and ZB000003 pass at once.
const char *const Scanned =
    R"J({"record":"session","session":"2027-01-05T02:36:28.577Z/18020","version":"1.0.0 (caa720a-dirty)","host":"vm","pid":18020,"device":"sim","device_words":"simulated bench","options":"110134002","keys":2,"check_values":["FE006512","225696EB"],"user_id":"111112113114115116117120","language":0,"continuous":false,"start":"2027-01-05T02:36:28.577Z","batch":"lot 7","operator":"Ana","fixture":"A"})J" "\n"
    R"J({"record":"card","session":"2027-01-05T02:36:28.577Z/18020","card":1,"identity":"ZB000001","start":"2027-01-05T02:36:28.577Z","seated":"2027-01-05T02:36:28.786Z","end":"2027-01-05T02:36:32.354Z","wait_ms":209,"duration_ms":3567,"code":0,"passed":true,"meaning":"all stages passed","stage":"release","device":"sim","fixture":"A"})J" "\n"
    R"J({"record":"card","session":"2027-01-05T02:36:28.577Z/18020","card":2,"identity":"ZB000002","start":"2027-01-05T02:36:32.354Z","seated":"2027-01-05T02:36:33.558Z","end":"2027-01-05T02:36:36.218Z","wait_ms":1204,"duration_ms":2660,"code":-5,"passed":false,"meaning":"the card did not show the check value of key 1 after it was keyed in","stage":"key","key":1,"device":"sim","fixture":"A"})J" "\n"
    R"J({"record":"card","session":"2027-01-05T02:36:28.577Z/18020","card":3,"identity":"ZB000002","start":"2027-01-05T02:36:36.218Z","seated":"2027-01-05T02:36:37.423Z","end":"2027-01-05T02:36:40.990Z","wait_ms":1204,"duration_ms":3567,"code":0,"passed":true,"meaning":"all stages passed","stage":"release","device":"sim","fixture":"A"})J" "\n"
    R"J({"record":"card","session":"2027-01-05T02:36:28.577Z/18020","card":4,"identity":"ZB000003","start":"2027-01-05T02:36:40.990Z","seated":"2027-01-05T02:36:42.195Z","end":"2027-01-05T02:36:45.763Z","wait_ms":1204,"duration_ms":3567,"code":0,"passed":true,"meaning":"all stages passed","stage":"release","device":"sim","fixture":"A"})J" "\n"
    R"J({"record":"card","session":"2027-01-05T02:36:28.577Z/18020","card":5,"identity":"ZB000004","start":"2027-01-05T02:36:45.763Z","seated":"2027-01-05T02:36:46.967Z","end":"2027-01-05T02:36:53.585Z","wait_ms":1204,"duration_ms":6617,"code":-9,"passed":false,"meaning":"the card did not show the verify prompt after the PIN","stage":"pin","device":"sim","fixture":"A"})J" "\n"
    R"J({"record":"card","session":"2027-01-05T02:36:28.577Z/18020","card":6,"identity":"ZB000004","start":"2027-01-05T02:36:53.585Z","seated":"2027-01-05T02:36:54.790Z","end":"2027-01-05T02:36:58.357Z","wait_ms":1204,"duration_ms":3567,"code":0,"passed":true,"meaning":"all stages passed","stage":"release","device":"sim","fixture":"A"})J" "\n"
    R"J({"record":"end","session":"2027-01-05T02:36:28.577Z/18020","end":"2027-01-05T02:36:58.357Z","reason":"end of input","status":3,"cards":6,"passed":4,"failed":2,"yield_percent":66.7,"codes":{"0":4,"-5":1,"-9":1},"cycle_median_ms":3567,"cycle_max_ms":6617,"fixture":"A"})J" "\n";

TEST(ReportIdentities, ASessionOfTheSimulatedScanner) {
    const report::Summary S = Over({Scanned});
    EXPECT_EQ(S.Total.Cards, 6u);
    EXPECT_EQ(Figures(S.Total.Ids), "6/0 first 4/2 last 4/4 retests 2 [-5 key 1: 1] [-9 pin: 1]");
    const std::string T = report::TextReport(S);
    EXPECT_NE(T.find("  First-pass yield 50.0 % (2 of 4 identities whose first attempt is here); final yield 100.0 % "
                     "(4 of 4 whose last attempt is here)\n"),
              std::string::npos)
        << T;
    report::Report R;
    R.FollowCard("ZB000004");
    R.ReadText("scanned", Scanned);
    const std::vector<report::CardAttempt> A = R.CardHistory();
    ASSERT_EQ(A.size(), 2u);
    EXPECT_EQ(A[0].Code, -9);
    EXPECT_EQ(A[0].Card, 5);
    EXPECT_EQ(A[1].Passed, true);
    EXPECT_EQ(A[1].Fixture + " " + A[1].Operator + " " + A[1].Batch + " " + A[1].Station, "A Ana lot 7 (none)");
    EXPECT_EQ(A[1].DurationMs, 3567);
}

}  // namespace
