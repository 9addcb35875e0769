// intlzr-records verify: each session of the files checked against its
// chain, said one line a session.

#include "verify_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "classify.h"
#include "connection.h"
#include "feed.h"
#include "files.h"
#include "schema.h"
#include "text.h"

namespace {

std::string Where(const std::vector<std::string> &Files, int File, long long Line) {
    std::string Name = File >= 0 && static_cast<size_t>(File) < Files.size() ? Printable(Files[size_t(File)]) : "?";
    return Name + " line " + std::to_string(Line);
}

}  // namespace

std::string VerifyFile(const std::string &Path, int Index, ChainVerifier &V) {
    FileRefusal Refusal;
    int Fd = FileOpenOwn(Path.c_str(), FILE_READ | FILE_ANY_OWNER, Refusal);
    if (Fd < 0) return FileRefusalText(Refusal, Path, FILE_READ | FILE_ANY_OWNER);
    std::vector<char> Buffer(1 << 20);
    ChainFeeder Feed(V);
    for (;;) {
        ssize_t Got = read(Fd, Buffer.data(), Buffer.size());
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) {
            std::string Why = std::strerror(errno);
            close(Fd);
            return Why;
        }
        if (Got == 0) break;
        Feed.Block(Index, Buffer.data(), static_cast<size_t>(Got));
    }
    close(Fd);
    Feed.EndFile(Index);  // a last line without its newline: cut short
    return "";
}

std::string SessionCheckLine(const SessionCheck &C, const std::vector<std::string> &Files) {
    std::string Line = std::string(ChainVerdictWords(C.Verdict)) + ": session " + Printable(C.Session) + " (" +
                       std::to_string(C.Lines) + (C.Lines == 1 ? " line" : " lines");
    switch (C.Verdict) {
    case ChainVerdict::Intact:
        if (C.Station) Line += ", a station's alarms";
        return Line + ")";
    case ChainVerdict::NotClosed:
        return Line + "): no end record after " + Where(Files, C.LastFile, C.LastLine) +
               (C.CutShort ? ", which was cut short" : "") + "; cut off, as a crash or a stop by kill -9 leaves it";
    case ChainVerdict::NotChecked:
        return Line + "): its chain is keyed; give the record key (--key) to check it";
    case ChainVerdict::Unchained:
        return Line + "): its lines carry no chain (written by a version without one)";
    case ChainVerdict::Broken: break;
    }
    Line += "): " + Where(Files, C.File, C.Line) + " does not fit its chain: ";
    switch (C.Misfit) {
    case ChainMisfit::Edited: return Line + "edited (the line's text is not what its chain value was made of)";
    case ChainMisfit::Removed:
        return Line + "removed (" + (C.Removed == 1 ? "a line is" : std::to_string(C.Removed) + " lines are") +
               " missing before it)";
    case ChainMisfit::Inserted: return Line + "inserted (no line of the chain; the chain goes on after it)";
    case ChainMisfit::Reordered: return Line + "reordered (it belongs elsewhere in the session)";
    case ChainMisfit::NotKeyed:
        return Line + "not keyed (a record key was given, and the chain is not made with it)";
    case ChainMisfit::AfterEnd: return Line + "inserted after the session's end record";
    case ChainMisfit::None: break;
    }
    return Line;
}

long long VerifyDatabase(const VerifyOptions &O);

int RunVerify(const VerifyOptions &O) {
    ChainVerifier V(O.Key);
    bool Unreadable = false;
    for (size_t I = 0; I < O.Files.size(); ++I) {
        std::string Why = VerifyFile(O.Files[I], static_cast<int>(I), V);
        if (!Why.empty()) {
            std::fprintf(stderr, "intlzr-records: %s cannot be read: %s\n", Printable(O.Files[I]).c_str(),
                         Why.c_str());
            Unreadable = true;
        }
    }
    long long Strays = V.Strays();
    std::vector<SessionCheck> Checks = V.Finish();
    for (const SessionCheck &C : Checks)
        std::printf("%s\n", SessionCheckLine(C, O.Files).c_str());
    if (Strays)
        std::printf("broken: %lld %s of no session, the first %s (not a record line)\n", Strays,
                    Strays == 1 ? "line" : "lines", Where(O.Files, V.StrayFile(), V.StrayLine()).c_str());
    if (V.CutShort())
        std::printf("cut short: %lld %s naming no session (as a crash leaves a line)\n", V.CutShort(),
                    V.CutShort() == 1 ? "line" : "lines");
    ChainCounts N = ChainVerifier::Count(Checks, Strays);
    std::printf("%lld %s: %lld intact, %lld broken, %lld not closed", N.Sessions, N.Sessions == 1 ? "session" : "sessions", N.Intact, N.Broken,
                N.NotClosed);
    if (N.NotChecked) std::printf(", %lld not checked (keyed)", N.NotChecked);
    if (N.Unchained) std::printf(", %lld without a chain", N.Unchained);
    std::printf("\n");
    long long Changed = 0;
    if (!O.Conninfo.empty()) {
        Changed = VerifyDatabase(O);
        if (Changed < 0) return 2;
        std::printf("the database: %lld %s\n", Changed, Changed == 1 ? "finding" : "findings");
    }
    std::fflush(stdout);
    if (N.Broken || Strays || Changed) return 1;
    if (Unreadable || N.NotChecked) return 2;
    if (N.NotClosed || N.Unchained || V.CutShort()) return 3;
    return 0;
}

// -- Against the database --

namespace {

const char *const Tables[4] = {"sessions", "cards", "session_ends", "alarms"};
const LineKind TableKinds[4] = {LineKind::Session, LineKind::Card, LineKind::End, LineKind::Alarm};

std::string KindColumns(LineKind K) {
    std::string L = K == LineKind::Card ? "session, card" : "session";
    for (const std::string &C : Columns(K)) L += ", " + C;
    return L + ", extra";
}

struct Stored {
    std::string FileKey, Chain;
    long long Line = 0;
};

// "a, b" with Prefix before each: "x.a, x.b".
std::string Prefixed(const std::string &Prefix, const std::string &List) {
    std::string Out;
    size_t At = 0;
    while (At <= List.size()) {
        size_t Comma = List.find(", ", At);
        std::string Name = List.substr(At, Comma == std::string::npos ? std::string::npos : Comma - At);
        Out += (Out.empty() ? "" : ", ") + Prefix + Name;
        if (Comma == std::string::npos) break;
        At = Comma + 2;
    }
    return Out;
}

// The session a record line names, as the verifier takes it.
bool SessionOf(const std::string &Line, const char *&Id, size_t &Length) {
    size_t At = Line.find("\"session\":\"");
    if (At == std::string::npos || At > 512) return false;
    At += 11;
    size_t End = Line.find('"', At);
    if (End == std::string::npos) return false;
    Id = Line.data() + At;
    Length = End - At;
    return true;
}

// Each line of the file at Path (no newline), numbered from 1; "" or why
// it cannot be read.
std::string EachLine(const std::string &Path, const std::function<void(long long, const std::string &)> &Take) {
    FileRefusal Refusal;
    int Fd = FileOpenOwn(Path.c_str(), FILE_READ | FILE_ANY_OWNER, Refusal);
    if (Fd < 0) return FileRefusalText(Refusal, Path, FILE_READ | FILE_ANY_OWNER);
    std::vector<char> Buffer(1 << 20);
    std::string Line;
    long long Number = 0;
    for (;;) {
        ssize_t Got = read(Fd, Buffer.data(), Buffer.size());
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) break;
        for (ssize_t I = 0; I < Got; ++I) {
            if (Buffer[size_t(I)] != '\n') {
                if (Line.size() < (1u << 20)) Line += Buffer[size_t(I)];
                continue;
            }
            if (!Line.empty() && Line.back() == '\r') Line.pop_back();
            Take(++Number, Line);
            Line.clear();
        }
    }
    close(Fd);
    if (!Line.empty()) Take(++Number, Line);
    return "";
}

}  // namespace

// The stored rows: their chains verified session by session (a row changed
// in the database: its line no longer fits), each row's columns against its
// own line, and each file's lines against the rows. Findings are said on
// standard output; the number of them, or -1 when the database cannot be used.
long long VerifyDatabase(const VerifyOptions &O) {
    Database Db;
    std::string Why = Db.Connect(O.Conninfo);
    if (Why.empty()) Why = CheckSchema(Db);
    if (!Why.empty()) {
        std::fprintf(stderr, "intlzr-records: the database cannot be used: %s\n", Why.c_str());
        return -1;
    }
    long long Findings = 0;
    // 1. The stored lines' chains, in the order they were written.
    std::string Union;
    for (const char *T : Tables)
        Union += std::string(Union.empty() ? "" : " UNION ALL ") +
                 "SELECT session, file_key, line, chain, chain_line FROM intlzr." + T;
    Result R = Db.Exec("SELECT session, file_key, line, chain, chain_line FROM (" + Union +
                       ") r ORDER BY session, (SELECT min(stored_at) FROM intlzr.files f WHERE f.file_key = r.file_key)"
                       " NULLS LAST, file_key, line");
    if (!R) {
        std::fprintf(stderr, "intlzr-records: the stored records cannot be read: %s\n", Db.Error().c_str());
        return -1;
    }
    ChainVerifier V(O.Key);
    std::vector<std::string> Keys;
    std::unordered_map<std::string, int> KeyIndex;
    std::unordered_map<std::string, std::vector<Stored>> BySession;
    long long WithoutLine = 0;
    for (int I = 0; I < R.Rows(); ++I) {
        std::string FileKey = R.Text(I, 1), Line = R.Text(I, 4);
        auto K = KeyIndex.emplace(FileKey, static_cast<int>(Keys.size()));
        if (K.second) Keys.push_back("the database's row of file " + FileKey + ",");
        Stored S{FileKey, R.Text(I, 3), R.Number(I, 2)};
        BySession[R.Text(I, 0)].push_back(S);
        if (Line.empty()) {
            ++WithoutLine;  // stored before the schema kept lines
            continue;
        }
        V.Line(K.first->second, S.Line, Line.data(), Line.size());
    }
    for (const SessionCheck &C : V.Finish()) {
        if (C.Verdict != ChainVerdict::Broken) continue;
        ++Findings;
        std::printf("changed in the database: %s\n", SessionCheckLine(C, Keys).c_str());
    }
    if (WithoutLine)
        std::printf("note: %lld stored records have no line kept (stored before the schema kept them): not checked\n",
                    WithoutLine);
    // 2. Each row's columns against its own line.
    for (int T = 0; T < 4; ++T) {
        LineKind Kind = TableKinds[T];
        std::string Cols = KindColumns(Kind);
        std::string Stage = std::string("verify_") + Tables[T];
        if (!Db.Exec("CREATE TEMP TABLE IF NOT EXISTS " + Stage + " AS SELECT " + Cols + ", file_key, line FROM intlzr." +
                     Tables[T] + " WITH NO DATA") ||
            !Db.Exec("TRUNCATE " + Stage)) {
            std::fprintf(stderr, "intlzr-records: the check cannot be staged: %s\n", Db.Error().c_str());
            return -1;
        }
        Result Rows = Db.Exec(std::string("SELECT file_key, line, chain_line FROM intlzr.") + Tables[T] +
                              " WHERE chain_line IS NOT NULL");
        if (!Rows) return -1;
        std::string Data;
        for (int I = 0; I < Rows.Rows(); ++I) {
            Classified C = ClassifyLine(Rows.Text(I, 2));
            if (C.Kind != Kind) {
                ++Findings;
                std::printf("changed in the database: the row of file %s line %lld: its stored line is no %s record\n",
                            Rows.Text(I, 0).c_str(), Rows.Number(I, 1), Tables[T]);
                continue;
            }
            CopyField(Data, C.Session);
            if (Kind == LineKind::Card) Data += '\t' + std::to_string(C.Card);
            for (size_t F = 0; F < C.Fields.size(); ++F) {
                Data += '\t';
                if (C.Null[F])
                    Data += "\\N";
                else
                    CopyField(Data, C.Fields[F]);
            }
            Data += '\t';
            CopyField(Data, C.Extra);
            Data += '\t';
            CopyField(Data, Rows.Text(I, 0));
            Data += '\t' + std::to_string(Rows.Number(I, 1)) + '\n';
        }
        if (!Db.CopyRows(Stage, Data)) {
            std::fprintf(stderr, "intlzr-records: the check cannot be staged: %s\n", Db.Error().c_str());
            return -1;
        }
        std::string List = Cols;
        Result D = Db.Exec("SELECT x.session, x.file_key, x.line FROM intlzr." + std::string(Tables[T]) + " x JOIN " +
                           Stage + " v USING (file_key, line) WHERE ROW(" + Prefixed("x.", List) +
                           ") IS DISTINCT FROM ROW(" + Prefixed("v.", List) + ") ORDER BY x.file_key, x.line");
        if (!D) {
            std::fprintf(stderr, "intlzr-records: the rows cannot be compared: %s\n", Db.Error().c_str());
            return -1;
        }
        for (int I = 0; I < D.Rows(); ++I) {
            ++Findings;
            std::printf("changed in the database: session %s: the row of file %s line %lld (%s) differs from its "
                        "own line\n",
                        Printable(D.Text(I, 0)).c_str(), D.Text(I, 1).c_str(), D.Number(I, 2), Tables[T]);
        }
    }
    // 3. Each file's lines against what was shipped of them.
    for (size_t F = 0; F < O.Files.size(); ++F) {
        std::unordered_map<std::string, size_t> Seen;
        std::unordered_map<std::string, bool> Said;
        std::string Why2 = EachLine(O.Files[F], [&](long long Number, const std::string &Line) {
            size_t Body = 0;
            uint8_t Value[32];
            const char *Id = nullptr;
            size_t IdLength = 0;
            if (!SplitChainLine(Line.data(), Line.size(), Body, Value) || !SessionOf(Line, Id, IdLength)) return;
            std::string Session(Id, IdLength);
            auto It = BySession.find(Session);
            if (It == BySession.end()) return;  // not shipped (yet)
            size_t N = ++Seen[Session];
            if (N > It->second.size() || Said[Session]) return;
            std::string Hex = Line.substr(Line.size() - 66, 64);
            if (It->second[N - 1].Chain != Hex) {
                Said[Session] = true;
                ++Findings;
                std::printf("changed after it was shipped: session %s: %s line %lld is not the line the database "
                            "holds\n",
                            Printable(Session).c_str(), Printable(O.Files[F]).c_str(), Number);
            }
        });
        if (!Why2.empty()) continue;  // said by the file check
        for (const auto &S : Seen) {
            const std::vector<Stored> &Rows = BySession[S.first];
            if (S.second < Rows.size() && !Said[S.first]) {
                ++Findings;
                std::printf("changed after it was shipped: session %s: %s lacks %zu line(s) the database holds "
                            "(removed after they were shipped)\n",
                            Printable(S.first).c_str(), Printable(O.Files[F]).c_str(), Rows.size() - S.second);
            }
        }
    }
    return Findings;
}
