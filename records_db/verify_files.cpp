// intlzr-records verify: each session of the files checked against its
// chain, said one line a session.

#include "verify_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "feed.h"
#include "files.h"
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
    std::fflush(stdout);
    if (N.Broken || Strays) return 1;
    if (Unreadable || N.NotChecked) return 2;
    if (N.NotClosed || N.Unchained || V.CutShort()) return 3;
    return 0;
}
