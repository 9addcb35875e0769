// intlzr-report: the record files of intlzr read back as a report (text on
// standard output, optionally one HTML page); the work is the report
// library's (report/). With --database the figures come from the site's
// PostgreSQL database instead (records_db/report_db, Linux builds only).

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "intlzr_version.h"
#include "process.h"
#include "report.h"
#ifdef INTLZR_REPORT_DATABASE
#include "card_db.h"
#include "connection.h"
#include "report_db.h"
#endif

namespace {

const char *const Me = "intlzr-report";

void Usage(FILE *To) {
    std::fputs(
        "Usage: intlzr-report [OPTION]... FILE...\n"
        "       intlzr-report [OPTION]... --database URL\n"
        "       intlzr-report --card ID FILE... | --card ID --database URL\n"
        "Reads intlzr's record files (ZEMBREL_LOG, JSON Lines) and prints, in total\n"
        "and for each group: cards, passed, failed, yield, the result codes most\n"
        "frequent first, the cycle time (median, 95th percentile, longest), cards per\n"
        "hour while running, the time on the bench (working, idle, the longest stops)\n"
        "and the key check values in use; then a control chart of the failed share\n"
        "per hour or day (the points beyond its limits, runs of 8 on one side), and\n"
        "for --by batch, operator, fixture, station or device each group's yield\n"
        "with its 95 % Wilson interval beside the others'.\n"
        "\n"
        "Options (also as --option=VALUE):\n"
        "  --by KIND      group by session, day (UTC), batch, operator, fixture,\n"
        "                 station, device or shift; a card without the field goes\n"
        "                 to \"(none)\"; a shift is named by its local date and\n"
        "                 start, 2027-01-04 22:00\n"
        "  --shifts LIST  the shifts' start times in local time, HH:MM ascending,\n"
        "                 separated by commas (default ZEMBREL_SHIFTS, else\n"
        "                 06:00,14:00,22:00); each shift lasts to the next start\n"
        "  --idle-after SECONDS  a gap longer than this from one card's end to\n"
        "                 the next card's seating is a stop, idle time (1 to\n"
        "                 86400, default 300)\n"
        "  --since TIME   only cards that ended at or after TIME\n"
        "  --until TIME   only cards that ended before TIME\n"
        "  --card ID      one card's history instead: every attempt of the card\n"
        "                 identity ID in order (time, session, fixture, station,\n"
        "                 operator, batch, result, cycle time); no --by, --since,\n"
        "                 --until or --html\n"
        "  --html FILE    also write the report as one HTML page with charts\n"
        "                 (self-contained: no script, no network, no font)\n"
        "  --interval hour|day  the intervals of the control chart (p-chart) of\n"
        "                 the failed share and of the yield chart; default hours\n"
        "                 when the cards span less than 7 days, days otherwise\n"
        "  --target-yield PERCENT  a target yield (0 to 100, e.g. 98 or 97.5):\n"
        "                 a line on the yield charts, each group and interval\n"
        "                 below it marked\n"
        "  --cycle-limit SECONDS  a cycle-time limit (e.g. 4 or 4.5): marked on the\n"
        "                 histogram, the cards over it counted for each group\n"
        "  --csv FILE     also write the figures of each group and the total as\n"
        "                 CSV (RFC 4180, '.' decimal point)\n"
        "  --csv-codes FILE  also write the result codes of each group as CSV\n"
        "  --database URL  the records intlzr-records stored in PostgreSQL instead\n"
        "                 of files, the figures computed by the database: a\n"
        "                 connection URI, key=value conninfo or a service name;\n"
        "                 never a password (~/.pgpass or PGPASSFILE). Linux only\n"
        "  -h, --help     this text\n"
        "  --version      the version\n"
        "\n"
        "Environment:\n"
        "  ZEMBREL_SHIFTS  the shift calendar when --shifts is not given\n"
        "  TZ             the local time of the shifts (else /etc/localtime)\n"
        "\n"
        "TIME is ISO 8601: 2026-12-24, 2026-12-24T08:00, 2026-12-24T08:00:30 or\n"
        "2026-12-24T08:00:30.250, each optionally with Z or an offset (+01:00,\n"
        "-0500); a blank may stand for the T. Without a zone it is UTC, as the\n"
        "record files; a date alone is its midnight.\n"
        "\n"
        "Lines that are not records (not JSON, a last line cut off by a crash, a\n"
        "number out of range) are named by file and line on standard error and in\n"
        "the report (from the database: the lines intlzr-records stored as not\n"
        "records). A record read again (a file named twice, a copy, rotated files\n"
        "that overlap) is counted once.\n"
        "Exit status: 0 report made, every line taken; 1 report made, some lines\n"
        "not taken; 2 bad usage, a file that cannot be read, the database not\n"
        "usable, the HTML file or the report not written, or not memory enough;\n"
        "3 (--card) no card record has that identity.\n"
        "See intlzr-report(1).\n",
        To);
}

// A decimal number of at most 3 decimals ("98", "97.5"; no sign, exponent
// or locale's comma), in thousandths; false for anything else or above
// Most thousandths.
bool ParseThousandths(const std::string &Text, int64_t Most, int64_t &Out) {
    int64_t Whole = 0, Fraction = 0;
    size_t I = 0, Digits = 0;
    for (; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; ++I, ++Digits) {
        Whole = Whole * 10 + (Text[I] - '0');
        if (Whole > Most / 1000) return false;
    }
    if (!Digits) return false;
    if (I < Text.size()) {
        if (Text[I] != '.' || I + 1 == Text.size() || Text.size() - I - 1 > 3) return false;
        int Scale = 100;
        for (++I; I < Text.size(); ++I, Scale /= 10) {
            if (Text[I] < '0' || Text[I] > '9') return false;
            Fraction += (Text[I] - '0') * Scale;
        }
    }
    Out = Whole * 1000 + Fraction;
    return Out <= Most;
}

int Refuse(const std::string &Why) {
    std::fprintf(stderr, "%s: %s; see %s --help.\n", Me, Why.c_str(), Me);
    return 2;
}

unsigned long ProblemsShown = 0;
const unsigned long ProblemsShownMost = 100;

void ShowProblem(const report::Problem &P) {
    if (++ProblemsShown > ProblemsShownMost) {
        if (ProblemsShown == ProblemsShownMost + 1)
            std::fprintf(stderr, "%s: more lines not taken: the report counts them all.\n", Me);
        return;
    }
    std::fprintf(stderr, "%s: %s:%llu: %s\n", Me, report::Printable(P.File).c_str(),
                 static_cast<unsigned long long>(P.Line), P.What.c_str());
}

#ifndef _WIN32
// A signal that ends the program: the HTML page's temporary file removed,
// then the signal's own end (the status a shell shows for it).
void EndBySignal(int Signal) {
    report::RemoveUnfinishedFile();
    std::signal(Signal, SIG_DFL);
    std::raise(Signal);  // delivered once the handler returns
}

void CatchSignals() {
    for (int Signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction Found;
        if (sigaction(Signal, nullptr, &Found) == 0 && Found.sa_handler != SIG_IGN) std::signal(Signal, EndBySignal);
    }
    CatchEndingSignals(EndBySignal);
}
#else
void CatchSignals() {}
#endif

// True when A and B name one existing file (a hard link, another spelling).
bool SameFile(const std::string &A, const std::string &B) {
#ifndef _WIN32
    struct stat Sa, Sb;
    return stat(A.c_str(), &Sa) == 0 && stat(B.c_str(), &Sb) == 0 && Sa.st_dev == Sb.st_dev && Sa.st_ino == Sb.st_ino;
#else
    std::string Ra = ProcessResolvedPath(A.c_str());
    return !Ra.empty() && Ra == ProcessResolvedPath(B.c_str());
#endif
}

int Run(int argc, char **argv);

// --card: one identity's attempts, from the files or the database; the
// exit status as the report's, 3 when no card record has the identity.
int ShowCard(const std::string &Id, const std::vector<std::string> &Files, bool FromDatabase,
             const std::string &DatabaseArg) {
    std::vector<report::CardAttempt> Attempts;
    std::string Source;
    uint64_t NotTaken = 0;
    if (FromDatabase) {
        if (!Files.empty()) return Refuse("--database takes no record file: the history is from the database");
#ifdef INTLZR_REPORT_DATABASE
        std::string Conninfo, Why = DatabaseConninfo(DatabaseArg, Conninfo);
        if (!Why.empty()) return Refuse(Why);
        Database Db;
        Why = Db.Connect(Conninfo);
        if (Why.empty()) Why = CardHistoryFromDatabase(Db, Id, Attempts);
        if (!Why.empty()) {
            std::fprintf(stderr, "%s: the database cannot give the card's history: %s\n", Me,
                         report::Printable(Why).c_str());
            return 2;
        }
        Source = "The records stored in the database";
#else
        (void)DatabaseArg;
        return Refuse("--database is not available on this platform (the report over the database needs libpq: "
                      "run it on Linux)");
#endif
    } else {
        if (Files.empty()) return Refuse("no record file named");
        report::Report R;
        R.FollowCard(Id);
        for (const std::string &F : Files) {
            std::string Why = R.Read(F, ShowProblem);
            if (!Why.empty()) {
                std::fprintf(stderr, "%s: %s cannot be read: %s.\n", Me, report::Printable(F).c_str(), Why.c_str());
                return 2;
            }
        }
        const report::Summary S = R.Sum();
        Attempts = R.CardHistory();
        NotTaken = S.ProblemsTotal();
        Source = "Record files: " + std::to_string(S.Files.size()) + ", " + std::to_string(S.Lines) + " lines, " +
                 std::to_string(S.Records) + " records";
        if (NotTaken)
            Source += "\nNot taken: " + std::to_string(NotTaken) +
                      " line(s), each named on standard error: an attempt may be among them";
    }
    const std::string Text = report::CardHistoryText(Id, Attempts, Source);
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: the history could not be written to standard output.\n", Me);
        return 2;
    }
    if (Attempts.empty()) {
        std::fprintf(stderr, "%s: no card record has the identity %s.\n", Me, report::Printable(Id).c_str());
        return 3;
    }
    return NotTaken ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    CatchSignals();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc &) {
        report::RemoveUnfinishedFile();
        std::fprintf(stderr,
                     "%s: not memory enough for the report: each group and each session takes some (--by session "
                     "over millions of sessions, say); group by something coarser, or take a --since/--until "
                     "window.\n",
                     Me);
    } catch (const std::exception &E) {
        report::RemoveUnfinishedFile();
        std::fprintf(stderr, "%s: the report stopped: %s.\n", Me, report::Printable(E.what()).c_str());
    }
    return 2;
}

namespace {

int Run(int argc, char **argv) {
    report::Grouping By = report::Grouping::None;
    report::QualityOptions Quality;
    int64_t Since = INT64_MIN, Until = INT64_MAX;
    std::string HtmlPath, DatabaseArg, CsvPath, CsvCodesPath, CardId;
    report::ReportSettings Settings;
    // The shifts: --shifts, else ZEMBREL_SHIFTS, else the default calendar.
    std::string ShiftsText, ShiftsFrom;
    if (const char *Env = std::getenv("ZEMBREL_SHIFTS")) {
        ShiftsText = Env;
        ShiftsFrom = "ZEMBREL_SHIFTS";
    }
    bool FromDatabase = false, Card = false;
    std::string FiguresOption;  // the last option of the report's figures given (none with --card)
    std::vector<std::string> Files;
    bool OptionsDone = false;
    for (int I = 1; I < argc; ++I) {
        std::string A = argv[I];
        if (OptionsDone || A.empty() || A[0] != '-' || A == "-") {
            Files.push_back(A);
            continue;
        }
        if (A == "--") {
            OptionsDone = true;
            continue;
        }
        if (A == "-h" || A == "--help") {
            Usage(stdout);
            return 0;
        }
        if (A == "--version") {
            std::printf("%s %s\n", Me, INTLZR_VERSION_TEXT);
            return 0;
        }
        std::string Name = A, Value;
        bool HasValue = false;
        size_t Eq = A.find('=');
        if (A.rfind("--", 0) == 0 && Eq != std::string::npos) {
            Name = A.substr(0, Eq);
            Value = A.substr(Eq + 1);
            HasValue = true;
        }
        if (Name != "--by" && Name != "--since" && Name != "--until" && Name != "--html" && Name != "--database" &&
            Name != "--interval" && Name != "--target-yield" && Name != "--cycle-limit" && Name != "--card" &&
            Name != "--shifts" && Name != "--idle-after" && Name != "--csv" && Name != "--csv-codes")
            return Refuse("unknown option " + report::Printable(Name));
        if (Name != "--card" && Name != "--database") FiguresOption = Name;
        if (!HasValue) {
            if (I + 1 >= argc) return Refuse(Name + " needs a value");
            Value = argv[++I];
        }
        if (Name == "--by") {
            if (!report::GroupingByName(Value, By))
                return Refuse("--by takes session, day, batch, operator, fixture, station, device or shift, not '" +
                              report::Printable(Value) + "'");
        } else if (Name == "--shifts") {
            ShiftsText = Value;
            ShiftsFrom = "--shifts";
        } else if (Name == "--idle-after") {
            char *End = nullptr;
            errno = 0;
            long long Seconds = Value.empty() || Value[0] < '0' || Value[0] > '9' ? -1 : std::strtoll(Value.c_str(), &End, 10);
            if (Seconds < 1 || errno != 0 || *End != '\0' ||
                Seconds > report::ReportSettings::IdleAfterMostMs / 1000)
                return Refuse("--idle-after takes whole seconds from 1 to 86400 (a stop is a longer gap between "
                              "cards), not '" + report::Printable(Value) + "'");
            Settings.IdleAfterMs = Seconds * 1000;
        } else if (Name == "--csv" || Name == "--csv-codes") {
            if (Value.empty()) return Refuse(Name + " needs a file name");
            (Name == "--csv" ? CsvPath : CsvCodesPath) = Value;
        } else if (Name == "--since" || Name == "--until") {
            int64_t Ms;
            if (!report::ParseTime(Value, Ms))
                return Refuse(Name + " takes an ISO 8601 time such as 2026-12-24 or 2026-12-24T08:00:00Z, not '" +
                              report::Printable(Value) + "'");
            (Name == "--since" ? Since : Until) = Ms;
        } else if (Name == "--interval") {
            if (!report::IntervalByName(Value, Quality.Per))
                return Refuse("--interval takes hour or day, not '" + report::Printable(Value) + "'");
        } else if (Name == "--target-yield") {
            int64_t T;
            if (!ParseThousandths(Value, 100000, T))
                return Refuse("--target-yield takes a yield in per cent from 0 to 100 such as 98 or 97.5, not '" +
                              report::Printable(Value) + "'");
            Quality.TargetYield = static_cast<double>(T) / 1000.0;
        } else if (Name == "--cycle-limit") {
            int64_t T;
            if (!ParseThousandths(Value, report::Report::DurationMostMs, T) || T == 0)
                return Refuse("--cycle-limit takes a cycle time in seconds above 0 (at most a week) such as 4 or "
                              "4.5, not '" + report::Printable(Value) + "'");
            Quality.CycleLimitMs = T;
        } else if (Name == "--database") {
            DatabaseArg = Value;
            FromDatabase = true;
        } else if (Name == "--card") {
            if (Value.empty()) return Refuse("--card needs a card's identity");
            CardId = Value;
            Card = true;
        } else {
            if (Value.empty()) return Refuse("--html needs a file name");
            HtmlPath = Value;
        }
    }
    if (!ShiftsFrom.empty()) {
        std::string Why = report::ParseShiftCalendar(ShiftsText, Settings.Shifts);
        if (!Why.empty())
            return Refuse(ShiftsFrom + " takes the shifts' start times, HH:MM in the order of the day, separated by "
                          "commas (such as 06:00,14:00,22:00): " + report::Printable(Why));
    }
    // No two outputs into one file, nor into a record file.
    const std::pair<const char *, const std::string *> Outputs[] = {
        {"--html", &HtmlPath}, {"--csv", &CsvPath}, {"--csv-codes", &CsvCodesPath}};
    for (size_t A = 0; A < 3; ++A)
        for (size_t B = A + 1; B < 3; ++B)
            if (!Outputs[A].second->empty() && !Outputs[B].second->empty() &&
                (*Outputs[A].second == *Outputs[B].second || SameFile(*Outputs[A].second, *Outputs[B].second)))
                return Refuse(std::string(Outputs[A].first) + " and " + Outputs[B].first + " name one file, " +
                              report::Printable(*Outputs[A].second) + ": name two files");
    if (Card) {
        if (!FiguresOption.empty())
            return Refuse("--card shows every attempt of one card as text: it takes no --by, --since, --until or "
                          "--html, nor any other option of the report's figures (" + FiguresOption + ")");
        return ShowCard(CardId, Files, FromDatabase, DatabaseArg);
    }
    report::Summary S;
    if (FromDatabase) {
        if (!Files.empty()) return Refuse("--database takes no record file: the report is over the database");
#ifdef INTLZR_REPORT_DATABASE
        std::string Conninfo, Why = DatabaseConninfo(DatabaseArg, Conninfo);
        if (!Why.empty()) return Refuse(Why);
        Database Db;
        Why = Db.Connect(Conninfo);
        if (Why.empty()) Why = ReportFromDatabase(Db, By, Since, Until, !HtmlPath.empty(), S, Settings);
        if (!Why.empty()) {
            std::fprintf(stderr, "%s: the database cannot give the report: %s\n", Me, report::Printable(Why).c_str());
            return 2;
        }
        for (const report::Problem &P : S.Problems) ShowProblem(P);
        if (S.ProblemsTotal() > S.Problems.size())
            std::fprintf(stderr, "%s: more lines not taken: the report counts them all.\n", Me);
#else
        (void)DatabaseArg;
        return Refuse("--database is not available on this platform (the report over the database needs libpq: "
                      "run it on Linux)");
#endif
    } else {
        if (Files.empty()) return Refuse("no record file named");
        for (const std::string &F : Files)
            for (const auto &O : Outputs)
                if (!O.second->empty() && SameFile(*O.second, F))
                    return Refuse(std::string(O.first) + " " + report::Printable(*O.second) + " names the record file " +
                                  report::Printable(F) + ", which the " + (O.second == &HtmlPath ? "page" : "CSV") +
                                  " would replace: name another file");
        report::Report R(By, Since, Until, Settings);
        for (const std::string &F : Files) {
            std::string Why = R.Read(F, ShowProblem);
            if (!Why.empty() && R.Full()) {
                std::fprintf(stderr, "%s: %s stops the report: %s.\n", Me, report::Printable(F).c_str(), Why.c_str());
                return 2;
            }
            if (!Why.empty()) {
                std::fprintf(stderr, "%s: %s cannot be read: %s.\n", Me, report::Printable(F).c_str(), Why.c_str());
                return 2;
            }
        }
        S = R.TakeSum();
    }
    report::AddQuality(S, Quality);
    // The page first: when it cannot be written, nothing is printed and the
    // status says so.
    if (!HtmlPath.empty()) {
        std::string Why = report::WriteFileReplacingInPieces(
            HtmlPath, [&](const report::PieceSink &Put) { report::WriteHtmlReport(S, Put); });
        if (!Why.empty()) {
            std::fprintf(stderr, "%s: the HTML report %s cannot be written: %s.\n", Me,
                         report::Printable(HtmlPath).c_str(), Why.c_str());
            return 2;
        }
    }
    for (const auto &O : {std::make_pair(&CsvPath, &report::CsvGroups), std::make_pair(&CsvCodesPath, &report::CsvCodes)}) {
        if (O.first->empty()) continue;
        std::string Why = report::WriteFileReplacing(*O.first, O.second(S));
        if (!Why.empty()) {
            std::fprintf(stderr, "%s: the CSV file %s cannot be written: %s.\n", Me, report::Printable(*O.first).c_str(),
                         Why.c_str());
            return 2;
        }
    }
    bool Written = report::WriteTextReport(S, stdout);
    if (std::fflush(stdout) != 0 || !Written) {
        std::fprintf(stderr, "%s: the report could not be written to standard output.\n", Me);
        return 2;
    }
    return S.ProblemsTotal() ? 1 : 0;
}

}  // namespace
