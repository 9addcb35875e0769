// The rows of the database report's binary COPY read strictly: every
// message the server could send that is not a row of the report's columns
// is refused, never read past its end (no server: the messages are made
// here, byte by byte as the COPY binary format lays them out).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "copy_binary.h"
#include "report.h"
#include "report_db.h"

namespace {

std::string Be(uint64_t V, int Bytes) {
    std::string S;
    for (int I = Bytes - 1; I >= 0; --I) S += static_cast<char>((V >> (8 * I)) & 0xFF);
    return S;
}

const std::string Header = std::string("PGCOPY\n\377\r\n", 10) + std::string(1, '\0') + Be(0, 4) + Be(0, 4);
// A header with an extension of its own (the format lets a server add one; a
// reader skips it by its length).
const std::string HeaderWithExtension =
    std::string("PGCOPY\n\377\r\n", 10) + std::string(1, '\0') + Be(0, 4) + Be(5, 4) + std::string("\0x\1y\377", 5);
// One whose length takes all four bytes (16 MiB and one).
std::string HeaderWithLargeExtension() {
    return std::string("PGCOPY\n\377\r\n", 10) + std::string(1, '\0') + Be(0, 4) + Be((1 << 24) + 1, 4) +
           std::string((1 << 24) + 1, '\377');
}
const std::string Trailer = Be(0xFFFF, 2);

struct Field {
    bool Null = false;
    std::string Bytes;
};
Field Null() { return Field{true, ""}; }
Field Bytes(const std::string &B) { return Field{false, B}; }
Field I64(int64_t V) { return Bytes(Be(static_cast<uint64_t>(V), 8)); }
Field I32(int32_t V) { return Bytes(Be(static_cast<uint32_t>(V), 4)); }
Field Bool(bool V) { return Bytes(std::string(1, V ? '\1' : '\0')); }
// A time as the server sends a timestamptz: microseconds since 2000.
Field Time(const char *Iso) {
    int64_t Ms = 0;
    EXPECT_TRUE(report::ParseTime(Iso, std::char_traits<char>::length(Iso), Ms)) << Iso;
    return I64((Ms - 946684800000LL) * 1000);
}

std::string Tuple(const std::vector<Field> &Fields) {
    std::string T = Be(Fields.size(), 2);
    for (const Field &F : Fields) T += F.Null ? Be(0xFFFFFFFF, 4) : Be(F.Bytes.size(), 4) + F.Bytes;
    return T;
}

// The columns in the report's order: session, end, start, duration, code,
// passed, stage, key, meaning, stored, the card's own group value, its
// identity and the identity's order.
std::vector<Field> FailedCard() {
    return {Bytes("2026-12-25T08:00:00.000Z/5001"), Time("2026-12-25T08:00:04.123Z"), Time("2026-12-25T08:00:01.000Z"),
            I64(3123), I32(-5), Bool(false), Bytes("key"), I32(1), Bytes("the card did not show the check value"),
            I64(42), Null(), Bytes(std::string("ZC\0\x01-1", 6)), I64(43)};
}

// Messages in turn through one reader: what the last one is (Fields point
// into Messages).
CopyBinaryReader::What Last(const std::vector<std::string> &Messages, report::RowText *Fields) {
    CopyBinaryReader R;
    CopyBinaryReader::What W = CopyBinaryReader::Bad;
    for (const std::string &M : Messages) W = R.Next(M.data(), M.size(), Fields, ReportCardColumns);
    return W;
}

}  // namespace

TEST(ReportCopyRows, ARowReadFieldByField) {
    report::RowText F[ReportCardColumns];
    // The header on its own, and before the first row in one message, with an
    // extension or without.
    const std::vector<std::string> Ways[] = {{Header, Tuple(FailedCard())},
                                             {Header + Tuple(FailedCard())},
                                             {HeaderWithExtension, Tuple(FailedCard())},
                                             {HeaderWithExtension + Tuple(FailedCard())},
                                             {HeaderWithLargeExtension(), Tuple(FailedCard())}};
    for (const std::vector<std::string> &Messages : Ways) {
        ASSERT_EQ(Last(Messages, F), CopyBinaryReader::Row);
        report::CardRow Row;
        ASSERT_EQ(ReportCardRow(F, Row), CardRowIs::Taken);
        EXPECT_EQ(std::string(Row.Session.P, Row.Session.N), "2026-12-25T08:00:00.000Z/5001");
        int64_t End = 0, Start = 0;
        ASSERT_TRUE(report::ParseTime("2026-12-25T08:00:04.123Z", End));
        ASSERT_TRUE(report::ParseTime("2026-12-25T08:00:01.000Z", Start));
        EXPECT_EQ(Row.EndMs, End);
        EXPECT_TRUE(Row.HaveStart);
        EXPECT_EQ(Row.StartMs, Start);
        EXPECT_TRUE(Row.HaveDuration);
        EXPECT_EQ(Row.DurationMs, 3123);
        EXPECT_EQ(Row.Code, -5);
        EXPECT_TRUE(Row.HavePassed);
        EXPECT_FALSE(Row.Passed);
        EXPECT_EQ(std::string(Row.Stage.P, Row.Stage.N), "key");
        EXPECT_TRUE(Row.HaveKey);
        EXPECT_EQ(Row.Key, 1);
        EXPECT_EQ(std::string(Row.Meaning.P, Row.Meaning.N), "the card did not show the check value");
        EXPECT_EQ(Row.Order, 42u);
        EXPECT_FALSE(Row.Group.Has());
        EXPECT_EQ(std::string(Row.Identity.P, Row.Identity.N), std::string("ZC\0\x01-1", 6));
        EXPECT_EQ(Row.IdentityOrder, 43u);
    }
    // A time before 1970 rounds down, as the file report's does.
    std::vector<Field> Early = FailedCard();
    Early[1] = I64((-946684800000LL - 1) * 1000 + 1);  // 1969-12-31T23:59:59.999001
    const std::vector<std::string> EarlyRow = {Header, Tuple(Early)};
    ASSERT_EQ(Last(EarlyRow, F), CopyBinaryReader::Row);
    report::CardRow Row;
    ASSERT_EQ(ReportCardRow(F, Row), CardRowIs::Taken);
    EXPECT_EQ(Row.EndMs, -1);
    // The end of the rows.
    EXPECT_EQ(Last({Header, Tuple(FailedCard()), Trailer}, F), CopyBinaryReader::Trailer);
}

TEST(ReportCopyRows, HostileMessagesAreRefusedNeverReadPast) {
    report::RowText F[ReportCardColumns];
    std::string Long = Tuple(FailedCard());
    std::string PastEnd = Be(ReportCardColumns, 2) + Be(0x7FFFFFFF, 4) + "abc";
    std::string Extension = std::string("PGCOPY\n\377\r\n", 10) + std::string(1, '\0') + Be(0, 4) + Be(1000, 4) + "x";
    struct Case {
        const char *What;
        std::vector<std::string> Messages;
    } Cases[] = {
        {"an empty message", {""}},
        {"no header", {Tuple(FailedCard())}},
        {"a header cut short", {Header.substr(0, 12)}},
        {"another signature", {"PGCOPY\n\377\r\n" + std::string(1, '\1') + Be(0, 8)}},
        {"flags this reader does not know", {std::string("PGCOPY\n\377\r\n", 10) + std::string(1, '\0') + Be(1 << 16, 4) + Be(0, 4)}},
        {"a flag in the flags' last byte", {std::string("PGCOPY\n\377\r\n", 10) + std::string(1, '\0') + Be(1, 4) + Be(0, 4)}},
        {"a header extension past the message", {Extension}},
        {"a field count of one less", {Header, Tuple([] { auto V = FailedCard(); V.pop_back(); return V; }())}},
        {"a field count of one more", {Header, Tuple([] { auto V = FailedCard(); V.push_back(Null()); return V; }())}},
        {"a field length past the message", {Header, PastEnd}},
        {"a row cut in its field length", {Header, Long.substr(0, 5)}},
        {"a row cut in a field", {Header, Long.substr(0, Long.size() - 3)}},
        {"a byte after the last field", {Header, Long + "x"}},
        {"a count cut short", {Header, std::string(1, '\0')}},
        {"a trailer with a byte after it", {Header, Trailer + "x"}},
        {"a row after the trailer", {Header, Trailer, Long}},
    };
    for (const Case &C : Cases) EXPECT_EQ(Last(C.Messages, F), CopyBinaryReader::Bad) << C.What;
}

TEST(ReportCopyRows, RowsOfOtherTypesAreRefusedAndCardsNotTakenLeftOut) {
    auto With = [](size_t Column, Field V) {
        std::vector<Field> R = FailedCard();
        R[Column] = V;
        return R;
    };
    const int64_t Infinity = INT64_MAX;
    struct Case {
        const char *What;
        std::vector<Field> Row;
        CardRowIs Is;
    } Cases[] = {
        {"an end of four bytes", With(1, I32(7)), CardRowIs::Bad},
        {"an end at infinity", With(1, I64(Infinity)), CardRowIs::Bad},
        {"a start at minus infinity", With(2, I64(INT64_MIN)), CardRowIs::Bad},
        {"an end in the year 10000", With(1, I64((253402300800000LL - 946684800000LL) * 1000)), CardRowIs::Bad},
        {"a code of eight bytes", With(4, I64(0)), CardRowIs::Bad},
        {"a duration of four bytes", With(3, I32(3000)), CardRowIs::Bad},
        {"passed of two bytes", With(5, Bytes("\1\1")), CardRowIs::Bad},
        {"passed neither 0 nor 1", With(5, Bytes("\2")), CardRowIs::Bad},
        {"a key of two bytes", With(7, Bytes(std::string("\0\1", 2))), CardRowIs::Bad},
        {"a negative order", With(9, I64(-1)), CardRowIs::Bad},
        {"an identity's order of four bytes", With(12, I32(7)), CardRowIs::Bad},
        {"a negative identity's order", With(12, I64(-1)), CardRowIs::Bad},
        {"no session", With(0, Null()), CardRowIs::Bad},
        {"no code", With(4, Null()), CardRowIs::Untaken},
        {"no end", With(1, Null()), CardRowIs::Untaken},
        {"no start, duration, passed, key, stage, meaning, order, identity",
         {Bytes("s"), Time("2026-12-25T08:00:04.123Z"), Null(), Null(), I32(0), Null(), Null(), Null(), Null(), Null(),
          Null(), Null(), Null()},
         CardRowIs::Taken},
    };
    for (const Case &C : Cases) {
        report::RowText F[ReportCardColumns];
        const std::vector<std::string> Messages = {Header, Tuple(C.Row)};
        ASSERT_EQ(Last(Messages, F), CopyBinaryReader::Row) << C.What;
        report::CardRow Row;
        EXPECT_EQ(ReportCardRow(F, Row), C.Is) << C.What;
    }
    // A negative duration counts as 0, as the database's figures counted it.
    report::RowText F[ReportCardColumns];
    const std::vector<std::string> Negative = {Header, Tuple(With(3, I64(-20)))};
    ASSERT_EQ(Last(Negative, F), CopyBinaryReader::Row);
    report::CardRow Row;
    ASSERT_EQ(ReportCardRow(F, Row), CardRowIs::Taken);
    EXPECT_EQ(Row.DurationMs, 0);
}

TEST(ReportCopyRows, TextsAreCutAsALinesAreAndTheEarliestMeaningStands) {
    report::Report R(report::Grouping::Session);
    const std::string Huge(100000, 's'), Other(300, 'm');
    report::SessionRow S;
    S.Session = report::RowText{Huge.data(), Huge.size()};
    R.TakeSessionRow(S);
    report::CardRow C;
    C.Session = S.Session;
    C.EndMs = 1000;
    C.Code = -5;
    const std::string Late = "said later", Early = "said first";
    for (int I = 0; I < 3; ++I) {
        // Stored 30, 10, 20: the one stored first gives the meaning.
        C.Order = I == 0 ? 30 : I == 1 ? 10 : 20;
        const std::string &Words = I == 1 ? Early : I == 0 ? Late : Other;
        C.Meaning = report::RowText{Words.data(), Words.size()};
        R.TakeCardRow(C);
    }
    report::Summary Sum = R.Sum();
    ASSERT_EQ(Sum.Groups.size(), 1u);
    EXPECT_EQ(Sum.Groups[0].Name, Huge.substr(0, 256));
    ASSERT_EQ(Sum.Total.Codes.size(), 1u);
    EXPECT_EQ(Sum.Total.Codes[0].Count, 3u);
    EXPECT_EQ(Sum.Total.Codes[0].Meaning, Early);
    EXPECT_EQ(Sum.CardsWithoutSession, 0u);
    EXPECT_EQ(Sum.Total.CheckValues.begin()->first, "(not recorded)");
}
