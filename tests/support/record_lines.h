/*
 * record_lines.h - a large, varied record file for tests that compare two
 * readers of it: session, card and end records as intlzr writes them, and
 * every odd line a file can hold (cut off, not JSON, not a record, too long,
 * numbers out of range or with a fraction, escapes and raw UTF-8, bad UTF-8,
 * duplicated records and keys, a byte order mark, Windows line ends, nested
 * values, texts longer than the report keeps).
 *
 *   RecordLines(Seed, Cards)  the lines (no newline), in file order
 *   OddLines()                the odd lines alone
 */
#ifndef TESTS_SUPPORT_RECORD_LINES_H
#define TESTS_SUPPORT_RECORD_LINES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace record_lines {

inline std::string Utc(long long Ms) {
    long long Day = Ms / 86400000, In = Ms % 86400000;
    // days since 1970 to a civil date
    long long Z = Day + 719468, Era = Z / 146097, Doe = Z - Era * 146097;
    long long Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365, Y = Yoe + Era * 400;
    long long Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100), Mp = (5 * Doy + 2) / 153;
    long long D = Doy - (153 * Mp + 2) / 5 + 1, M = Mp < 10 ? Mp + 3 : Mp - 9;
    Y += M <= 2;
    char Out[64];
    std::snprintf(Out, sizeof Out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", Y, M, D, In / 3600000,
                  In / 60000 % 60, In / 1000 % 60, In % 1000);
    return Out;
}

inline std::vector<std::string> OddLines() {
    const std::string S = "\"session\":\"odd/1\"";
    std::vector<std::string> L = {
        // not JSON
        "{\"record\":\"card\",", "not a record", "{\"record\":\"card\" \"session\":\"x\"}", "{]", "[}", "{,}",
        "{\"a\":1,}", "{\"a\":tru}", "{\"a\":nul}", "{\"a\":01}", "{\"a\":-}", "{\"a\":1.}", "{\"a\":.5}",
        "{\"a\":+1}", "{\"a\":1e}", "{\"a\":1e999}", "{\"a\":-1e999}", "{\"a\":\"\\x\"}", "{\"a\":\"\\u12\"}",
        "{\"a\":\"\\ud800\"}", "{\"a\":\"\\udc00\"}", "{\"a\":\"\\ud800\\u0041\"}", "{\"a\":\"\t\"}",
        std::string("{\"a\":\"\0\"}", 8), "{\"a\":\"\xC0\x80\"}", "{\"a\":\"\xED\xA0\x80\"}", "{\"a\":\"\xF5\x80\x80\x80\"}",
        "{\"a\":\"\xE2\x82\"}", "{\"a\":\"\x80\"}", "{\"a\":\"\xF4\x90\x80\x80\"}", "{\"a\":\"\xE0\x9F\xBF\"}",
        "{} {}", "{}x", "\xEF\xBB{}", "\xEF\xBB\xBF", "\r", "\r\r", " \t ", "", "\"text\"", "5", "null", "[]",
        "{\"a\":[1,2,]}", "{\"a\":{\"b\":}}", "{\"a\":1 2}", "{\"a\" 1}", "{1:2}",
        // JSON, not records
        "{}", "[{\"record\":\"card\"," + S + "}]", "{\"record\":\"card\"}", "{" + S + "}",
        "{\"record\":5," + S + "}", "{\"record\":\"card\",\"session\":5}", "{\"record\":null," + S + "}",
        "\xEF\xBB\xBF{\"record\":\"session\",\"session\":\"bom/1\",\"batch\":\"bom\"}",
        // cards: out of range, fractions, beyond 64 bits
        "{\"record\":\"card\"," + S + ",\"card\":1,\"end\":\"2026-12-25T08:00:00Z\",\"code\":3000000000}",
        "{\"record\":\"card\"," + S + ",\"card\":2,\"end\":\"2026-12-25T08:00:00Z\",\"code\":-3000000000}",
        "{\"record\":\"card\"," + S + ",\"card\":3,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,\"key\":1.5}",
        "{\"record\":\"card\"," + S + ",\"card\":0,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":-4,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":99999999999999999999,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":18446744073709551615,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":9223372036854775807,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":9223372036854775808,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":5,\"end\":\"2026-12-25T08:00:00Z\",\"code\":-9223372036854775808}",
        "{\"record\":\"card\"," + S + ",\"card\":6,\"end\":\"2026-12-25T08:00:00Z\",\"code\":-9223372036854775809}",
        "{\"record\":\"card\"," + S + ",\"card\":7,\"end\":\"2026-12-25T08:00:00Z\",\"code\":-0}",
        "{\"record\":\"card\"," + S + ",\"card\":8,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,\"duration_ms\":-1}",
        "{\"record\":\"card\"," + S + ",\"card\":9,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,\"duration_ms\":604800001}",
        "{\"record\":\"card\"," + S + ",\"card\":10,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,\"duration_ms\":1E3}",
        "{\"record\":\"card\"," + S + ",\"card\":11,\"end\":\"2026-12-25T08:00:00Z\",\"code\":1e99,\"code\":1}",
        "{\"record\":\"card\"," + S + ",\"card\":12,\"end\":\"2026-12-25T08:00:00Z\",\"code\":\"1\"}",
        "{\"record\":\"card\"," + S + ",\"card\":13,\"end\":\"2026-12-25T08:00:00Z\"}",
        "{\"record\":\"card\"," + S + ",\"card\":14,\"end\":\"yesterday\",\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":15,\"end\":5,\"code\":0}",
        "{\"record\":\"card\"," + S + ",\"card\":16,\"end\":\"2026-12-25T08:00:00+01:00\",\"code\":0,\"start\":\"2026-12-25T08:00:01Z\"}",
        "{\"record\":\"card\"," + S + ",\"card\":17,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,\"duration_ms\":1234567}",
        "{\"record\":\"card\"," + S + ",\"card\":18,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,\"duration_ms\":4000000}",
        "{\"record\":\"card\"," + S + ",\"card\":19,\"end\":\"2026-12-25T08:00:00Z\",\"code\":-5,\"passed\":1}",
        "{\"record\":\"card\"," + S + ",\"card\":20,\"end\":\"2026-12-25T08:00:00Z\",\"code\":-5,\"passed\":true,\"passed\":false}",
        // escapes and raw UTF-8
        "{\"rec\\u006frd\":\"card\",\"session\":\"esc\\/1\",\"card\":1,\"end\":\"2026-12-25T09:00:00Z\",\"code\":-7,"
        "\"meaning\":\"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\" \\\\ \\b\\f\\n\\r\\t\",\"stage\":\"pin\"}",
        "{\"record\":\"card\",\"session\":\"esc/1\",\"card\":2,\"end\":\"2026-12-25T09:00:01Z\",\"code\":-7,"
        "\"meaning\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC \x7F\",\"stage\":\"pin\",\"device\":\"\\u0000nul\"}",
        "{\"record\":\"card\",\"session\":\"esc/1\",\"card\":3,\"end\":\"2026-12-25T09:00:02Z\",\"code\":-7,"
        "\"meaning\":\"\",\"stage\":\"\\u0070in\"}",
        "{\"record\":\"session\",\"session\":\"esc/1\",\"batch\":\"B\\u00e4tch\",\"operator\":\"\xC3\xB6p\","
        "\"check_values\":[\"AB\\u0043D\",\"EF\"]}",
        "{\"record\":\"end\",\"session\":\"esc/1\",\"cards\":3,\"interrupted\":{\"card\":4,\"stage\":\"pin\"}}",
        // blanks and nesting
        " \t{ \"record\" : \"card\" , \"session\" : \"blank/1\" , \"card\" : 1 , \"end\" : \"2026-12-25T10:00:00Z\" , "
        "\"code\" : 0 , \"check_values\" : [ ] , \"x\" : { } } \t",
        "{\"record\":\"card\",\"session\":\"blank/1\",\"card\":2,\"end\":\"2026-12-25T10:00:01Z\",\"code\":0}\r",
        "{\"record\":\"card\",\"session\":\"blank/1\",\"card\":3,\"end\":\"2026-12-25T10:00:02Z\",\"code\":0,"
        "\"x\":[[[{\"a\":[1,{\"b\":\"c\"}]}]]],\"y\":{\"z\":{\"w\":[true,false,null]}}}",
        "{\"record\":\"session\",\"session\":\"nest/1\",\"check_values\":{\"k\":\"FE\",\"j\":[\"AA\"]}}",
        "{\"record\":\"session\",\"session\":\"nest/2\",\"check_values\":{\"k\":\"FE\"},\"check_values\":[\"BB\"]}",
        "{\"record\":\"session\",\"session\":\"nest/3\",\"check_values\":[\"A\",5,null,[\"C\"],{\"d\":\"D\"},\"E\"]}",
        "{\"record\":\"session\",\"session\":\"nest/4\",\"check_values\":\"FE\",\"interrupted\":[1]}",
        "{\"record\":\"card\",\"session\":\"nest/1\",\"card\":1,\"end\":\"2026-12-25T10:00:03Z\",\"code\":0}",
        "{\"record\":\"card\",\"session\":\"nest/2\",\"card\":1,\"end\":\"2026-12-25T10:00:03Z\",\"code\":0}",
        "{\"record\":\"card\",\"session\":\"nest/3\",\"card\":1,\"end\":\"2026-12-25T10:00:03Z\",\"code\":0}",
        "{\"record\":\"card\",\"session\":\"nest/4\",\"card\":1,\"end\":\"2026-12-25T10:00:03Z\",\"code\":0}",
        "{\"record\":\"end\",\"session\":\"nest/4\",\"cards\":-1}", "{\"record\":\"end\",\"session\":\"nest/3\",\"cards\":1.0}",
        "{\"record\":\"end\",\"session\":\"nest/2\",\"cards\":7,\"interrupted\":null}",
        "{\"record\":\"later\",\"session\":\"nest/2\"}", "{\"record\":\"\",\"session\":\"\"}",
    };
    // texts longer than the report keeps, and many of them in a check list
    std::string Long(300, 'm'), Checks;
    for (int I = 0; I < 40; ++I) Checks += (I ? ",\"" : "\"") + std::string(9, static_cast<char>('A' + I % 26)) + "\"";
    L.push_back("{\"record\":\"session\",\"session\":\"long/1\",\"batch\":\"" + Long + "\",\"check_values\":[" + Checks +
                ",\"" + Long + "\"]}");
    L.push_back("{\"record\":\"card\",\"session\":\"long/1\",\"card\":1,\"end\":\"2026-12-25T11:00:00Z\",\"code\":-1,"
                "\"meaning\":\"" + Long + "\xC3\xA9\"}");
    // many kinds of later versions
    for (int I = 0; I < 20; ++I) L.push_back("{\"record\":\"kind" + std::to_string(I) + "\"," + S + "}");
    // a line too long, of a record and of junk
    L.push_back("{\"record\":\"card\"," + S + ",\"card\":40,\"end\":\"2026-12-25T08:00:00Z\",\"code\":0,\"meaning\":\"" +
                std::string(70000, 'x') + "\"}");
    L.push_back(std::string(65536, 'y'));
    L.push_back(std::string(65535, ' ') + "{}");
    return L;
}

// Sessions of several benches interleaved, their cards, their end records;
// the odd lines spread among them; the same records again here and there; a
// last line cut off.
inline std::vector<std::string> RecordLines(uint64_t Seed, long Cards) {
    static const char *const Stages[] = {"link", "key", "user_id", "pin", "release"};
    static const char *const Meanings[] = {"the card was not linked", "no check value of key 2",
                                           "the user ID was not shown back", "no verify prompt"};
    const size_t Sessions = 37;
    uint64_t R = Seed;
    auto Next = [&R](uint64_t Below) {
        R = R * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<long long>((R >> 33) % Below);
    };
    std::vector<std::string> Out, Odd = OddLines();
    std::vector<long long> Now(Sessions);
    std::vector<long> Count(Sessions);
    std::vector<std::string> Id(Sessions);
    const long long T0 = 1798149600000LL;  // 2026-12-24T14:00:00Z: cards run over midnight
    for (size_t S = 0; S < Sessions; ++S) {
        Now[S] = T0 + static_cast<long long>(S) * 997;
        Id[S] = Utc(Now[S]) + "/" + std::to_string(2000 + S);
        std::string Line = "{\"record\":\"session\",\"session\":\"" + Id[S] + "\",\"host\":\"h" + std::to_string(S % 3) +
                           "\",\"pid\":" + std::to_string(2000 + S) + ",\"device\":\"/dev/ttyUSB" +
                           std::to_string(S % 5) + "\",\"keys\":2,\"continuous\":" + (S % 2 ? "true" : "false") +
                           ",\"start\":\"" + Utc(Now[S]) + "\"";
        if (S % 4 != 3) Line += ",\"check_values\":[\"FE00" + std::to_string(S % 3) + "\",\"2256\"]";
        if (S % 6 == 5) Line += ",\"check_values\":[]";
        if (S % 7 != 6) Line += ",\"batch\":\"B" + std::to_string(S % 4) + "\"";
        if (S % 5 != 4) Line += ",\"operator\":\"op" + std::to_string(S % 3) + "\"";
        if (S % 3 != 2) Line += ",\"fixture\":\"fx" + std::to_string(S % 6) + "\"";
        if (S % 2) Line += ",\"station\":\"st" + std::to_string(S % 4) + "\"";
        Line += ",\"user_id\":\"1111\",\"language\":" + std::to_string(S % 2) + "}";
        if (S % 11 != 10) Out.push_back(Line);  // some sessions without their record
    }
    size_t NextOdd = 0;
    for (long I = 0; I < Cards; ++I) {
        size_t S = static_cast<size_t>(Next(Sessions));
        long long Wait = 500 + Next(800), Duration = Next(50) == 0 ? 60000 + Next(4000000) : 2000 + Next(9000);
        bool Fail = Next(9) == 0;
        long long Start = Now[S], End = Start + Wait + Duration;
        Now[S] = End + Next(300);
        long Card = ++Count[S];
        if (Next(300) == 0) Card += 2;  // a gap
        int Code = Fail ? -1 - static_cast<int>(Next(12)) : 0;
        std::string Line = "{\"record\":\"card\",\"session\":\"" + Id[S] + "\",\"card\":" + std::to_string(Card) +
                           ",\"start\":\"" + Utc(Start) + "\",\"seated\":\"" + Utc(Start + Wait) + "\",\"end\":\"" +
                           Utc(End) + "\",\"wait_ms\":" + std::to_string(Wait);
        if (Next(40)) Line += ",\"duration_ms\":" + std::to_string(Duration);
        Line += ",\"code\":" + std::to_string(Code);
        if (Next(30)) Line += std::string(",\"passed\":") + (Fail ? "false" : "true");
        if (Next(20)) Line += std::string(",\"meaning\":\"") + (Fail ? Meanings[Next(4)] : "all stages passed") + "\"";
        if (Next(20)) Line += std::string(",\"stage\":\"") + (Fail ? Stages[Next(4)] : "release") + "\"";
        if (Fail && Next(2)) Line += ",\"key\":" + std::to_string(1 + Next(2));
        if (Next(10) == 0) Line += ",\"device\":\"/dev/ttyACM" + std::to_string(Next(3)) + "\"";
        if (Next(15) == 0) Line += ",\"fixture\":\"fx" + std::to_string(Next(8)) + "\"";
        if (Next(25) == 0) Line += ",\"batch\":\"L" + std::to_string(Next(3)) + "\"";
        if (Next(25) == 0) Line += ",\"operator\":\"op" + std::to_string(Next(5)) + "\"";
        if (Next(25) == 0) Line += ",\"station\":\"st" + std::to_string(Next(5)) + "\"";
        if (Next(50) == 0) Line += ",\"later_field\":{\"a\":[1,2],\"b\":\"c\"}";
        Line += "}";
        Out.push_back(Line);
        if (Next(200) == 0) Out.push_back(Out[static_cast<size_t>(Next(Out.size()))]);  // read again
        if (Next(400) == 0) Out.push_back(Odd[NextOdd++ % Odd.size()]);
    }
    while (NextOdd < Odd.size()) Out.push_back(Odd[NextOdd++]);
    for (size_t S = 0; S < Sessions; ++S) {
        if (S % 9 == 8) continue;
        Out.push_back("{\"record\":\"end\",\"session\":\"" + Id[S] + "\",\"end\":\"" + Utc(Now[S]) +
                      "\",\"reason\":\"end of input\",\"status\":3,\"cards\":" +
                      std::to_string(Count[S] + (S % 13 == 12)) + "}");
    }
    Out.push_back("{\"record\":\"card\",\"session\":\"" + Id[0] + "\",\"card\":99999,\"end\":\"2026-");
    return Out;
}

}  // namespace record_lines

#endif
