// The cards' identities: each identity's first and last attempt kept under
// a hash of it, the figures they give each group, and one identity's history
// (--card).

#include "identities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "format.h"

namespace report {

namespace {

enum : uint8_t { FlagFirstIn = 1, FlagLastIn = 2, FlagFirstPassed = 4, FlagLastPassed = 8 };

// A retest after a pass: its code's line in the causes.
const char *const PassedAgain = "tried again after it passed", *const PassedWhere = "passed";

// FNV-1a over the identity's bytes, then mixed (splitmix64's finish), so
// that the table's buckets take the low bits as they are.
uint64_t HashOf(const char *P, size_t N) {
    uint64_t H = 0xcbf29ce484222325ull;
    for (size_t I = 0; I < N; ++I) {
        H ^= static_cast<unsigned char>(P[I]);
        H *= 0x100000001b3ull;
    }
    H ^= H >> 30;
    H *= 0xbf58476d1ce4e5b9ull;
    H ^= H >> 27;
    H *= 0x94d049bb133111ebull;
    return H ^ (H >> 31);
}

// Counts one attempt's code in T (the first CodesKept codes met, the rest in
// one "other" entry, as the result codes of a group are).
void AddToTally(IdentityTally &T, uint32_t CodeId, int Code, bool Passed, const std::string &Stage, int Key,
                const std::string &Meaning, uint64_t Order) {
    auto It = T.Index.find(CodeId);
    if (It != T.Index.end()) {
        CodeCount &C = T.Codes[It->second];
        C.Count++;
        if (!C.Other && Order < T.Orders[It->second]) {
            T.Orders[It->second] = Order;
            C.Meaning = Passed ? PassedAgain : Meaning;
        }
        return;
    }
    if (T.Codes.size() >= CodesKept) {
        uint32_t Other = 0;
        while (Other < T.Codes.size() && !T.Codes[Other].Other) ++Other;
        if (Other == T.Codes.size()) {
            CodeCount O;
            O.Other = true;
            O.Meaning = "other result codes";
            T.Codes.push_back(O);
            T.Orders.push_back(0);
        }
        T.Codes[Other].Count++;
        T.Index.emplace(CodeId, Other);
        return;
    }
    CodeCount C;
    C.Code = Code;
    C.Stage = Passed ? std::string(PassedWhere) : Stage;
    C.Key = Passed ? -1 : Key;
    C.Meaning = Passed ? PassedAgain : Meaning;
    C.Count = 1;
    T.Index.emplace(CodeId, static_cast<uint32_t>(T.Codes.size()));
    T.Codes.push_back(C);
    T.Orders.push_back(Order);
}

bool Before(int64_t EndA, uint64_t OrderA, int64_t EndB, uint64_t OrderB) {
    return EndA != EndB ? EndA < EndB : OrderA < OrderB;
}

}  // namespace

uint32_t IdentityBook::CodeId(int Code, bool Passed, const std::string &Stage, int Key) {
    // Most attempts end as the one before (passed): no text made for them.
    if (HaveLastCode && Code == ShortCode && Passed == ShortPassed && (Passed || (Key == ShortKey && Stage == ShortStage)))
        return LastCodeIdValue;
    std::string K = Passed ? "P" + std::to_string(Code) : "F" + std::to_string(Code) + "/" + std::to_string(Key) + "/" + Stage;
    auto It = CodeIds.find(K);
    uint32_t Id = It != CodeIds.end() ? It->second : static_cast<uint32_t>(CodeIds.size());
    if (It == CodeIds.end()) CodeIds.emplace(K, Id);
    ShortCode = Code;
    ShortPassed = Passed;
    ShortKey = Key;
    ShortStage = Stage;
    LastCodeIdValue = Id;
    HaveLastCode = true;
    return Id;
}

void IdentityBook::Grow() {
    std::vector<uint32_t> Bigger(Index.empty() ? 1024 : Index.size() * 2, 0);
    const size_t Mask = Bigger.size() - 1;
    for (size_t I = 0; I < Count; ++I) {
        size_t P = static_cast<size_t>(At(I).Hash) & Mask;
        while (Bigger[P]) P = (P + 1) & Mask;
        Bigger[P] = static_cast<uint32_t>(I + 1);
    }
    Index.swap(Bigger);
}

bool IdentityBook::Take(const char *Id, size_t N, int64_t End, uint64_t Order, bool In, bool Passed, uint32_t Code,
                        IdentityTally *Group) {
    const uint64_t H = HashOf(Id, N);
    const uint8_t InFlag = In ? 1 : 0, PassFlag = Passed ? 1 : 0;
    if ((Count + 1) * 2 > Index.size()) Grow();
    const size_t Mask = Index.size() - 1;
    size_t P = static_cast<size_t>(H) & Mask;
    while (Index[P] && At(Index[P] - 1).Hash != H) P = (P + 1) & Mask;
    if (!Index[P]) {
        if (Count >= Most) return false;
        if (Count % BlockSize == 0) Blocks.emplace_back(new Slot[BlockSize]);
        Index[P] = static_cast<uint32_t>(Count + 1);
        Slot &S = At(Count++);
        S.Hash = H;
        Entry &E = S.E;
        E.FirstEnd = E.LastEnd = End;
        E.FirstOrder = E.LastOrder = Order;
        E.FirstAt = E.LastAt = Group;
        E.LastCode = Code;
        E.Flags = static_cast<uint8_t>(InFlag * (FlagFirstIn | FlagLastIn) | PassFlag * (FlagFirstPassed | FlagLastPassed));
        return true;
    }
    Entry &E = At(Index[P] - 1).E;
    if (Before(End, Order, E.FirstEnd, E.FirstOrder)) {
        E.FirstEnd = End;
        E.FirstOrder = Order;
        E.FirstAt = Group;
        E.Flags = static_cast<uint8_t>((E.Flags & ~(FlagFirstIn | FlagFirstPassed)) | InFlag * FlagFirstIn | PassFlag * FlagFirstPassed);
    }
    if (Before(E.LastEnd, E.LastOrder, End, Order)) {
        E.LastEnd = End;
        E.LastOrder = Order;
        E.LastAt = Group;
        E.LastCode = Code;
        E.Flags = static_cast<uint8_t>((E.Flags & ~(FlagLastIn | FlagLastPassed)) | InFlag * FlagLastIn | PassFlag * FlagLastPassed);
    }
    return true;
}

bool IdentityBook::Inside(const char *Id, size_t N, int64_t End, uint64_t Order, int Code, bool Passed,
                          const std::string &Stage, int Key, const std::string &Meaning, IdentityTally &Total,
                          IdentityTally *Group) {
    const uint32_t C = CodeId(Code, Passed, Stage, Key);
    if (!Take(Id, N, End, Order, true, Passed, C, Group)) return false;
    TotalTally = &Total;
    for (IdentityTally *T : {&Total, Group}) {
        if (!T) continue;
        T->Attempts++;
        AddToTally(*T, C, Code, Passed, Stage, Key, Meaning, Order);
    }
    return true;
}

bool IdentityBook::Outside(const char *Id, size_t N, int64_t End, uint64_t Order) {
    return Take(Id, N, End, Order, false, false, 0, nullptr);
}

IdentityBook::Closing IdentityBook::Close() const {
    Closing C;
    C.TotalTally = TotalTally;
    for (size_t I = 0; I < Count; ++I) {
        const Entry &E = At(I).E;
        auto Book = [&](Closing::Adjust &A, bool First, bool Last) {
            if (First) {
                A.FirstTried++;
                A.FirstPassed += (E.Flags & FlagFirstPassed) != 0;
            }
            if (Last) {
                A.LastTried++;
                A.LastPassed += (E.Flags & FlagLastPassed) != 0;
                A.LastCodes[E.LastCode]++;
            }
        };
        const bool First = (E.Flags & FlagFirstIn) != 0, Last = (E.Flags & FlagLastIn) != 0;
        Book(C.Total, First, Last);
        if (First && E.FirstAt) Book(C.By[E.FirstAt], true, false);
        if (Last && E.LastAt) Book(C.By[E.LastAt], false, true);
    }
    return C;
}

IdentityFigures IdentityBook::FiguresOf(const Closing &C, const IdentityTally &T) {
    IdentityFigures F;
    F.Attempts = T.Attempts;
    F.WithoutIdentity = T.Without;
    static const Closing::Adjust None;
    const Closing::Adjust *A = &None;
    if (&T == C.TotalTally) {
        A = &C.Total;
    } else {
        auto It = C.By.find(&T);
        if (It != C.By.end()) A = &It->second;
    }
    F.FirstTried = A->FirstTried;
    F.FirstPassed = A->FirstPassed;
    F.LastTried = A->LastTried;
    F.LastPassed = A->LastPassed;
    // The retests: the attempts here but the identities' last ones.
    F.Retests = F.Attempts - std::min(F.Attempts, F.LastTried);
    F.RetestCauses = T.Codes;
    for (const auto &L : A->LastCodes) {
        auto It = T.Index.find(L.first);
        if (It == T.Index.end()) continue;
        uint64_t &N = F.RetestCauses[It->second].Count;
        N -= std::min(N, L.second);
    }
    F.RetestCauses.erase(std::remove_if(F.RetestCauses.begin(), F.RetestCauses.end(),
                                        [](const CodeCount &K) { return K.Count == 0; }),
                         F.RetestCauses.end());
    ParetoOrder(F.RetestCauses);
    return F;
}

std::string TooManyIdentities() {
    return "more than " + std::to_string(Report::IdentitiesMost) +
           " card identities: the report follows each identity through every record read (some 75 bytes an "
           "identity, until its end) and would need more memory than it allows itself; name fewer record files "
           "(a year's, say), whatever the --since/--until window";
}

std::string IdentityText(const IdentityFigures &G) {
    if (!G.Shown) return "";
    std::string T = "  First-pass yield ";
    T += G.FirstTried ? Percent(G.FirstPassPercent()) + Format(" (%llu of %llu identities whose first attempt is here)",
                                                               U(G.FirstPassed), U(G.FirstTried))
                      : std::string("- (no identity's first attempt is here)");
    T += "; final yield ";
    T += G.LastTried ? Percent(G.FinalPercent()) + Format(" (%llu of %llu whose last attempt is here)", U(G.LastPassed),
                                                          U(G.LastTried))
                     : std::string("- (no identity's last attempt is here)");
    T += "\n";
    T += Format("  Retests: %llu (attempts here that another attempt of their card followed)", U(G.Retests));
    if (G.RetestCauses.empty()) return T + "\n" + (G.WithoutIdentity ? Format("  Cards without an identity: %llu (in none of these figures)\n", U(G.WithoutIdentity)) : "");
    T += ", by the result code that sent them back:\n";
    T += "     count   code  where       meaning\n";
    for (const CodeCount &C : G.RetestCauses) {
        std::string Code = C.Other ? "..." : std::to_string(C.Code);
        T += Format("  %8llu  %5s  %-10s  ", U(C.Count), Code.c_str(), Printable(Where(C)).c_str()) +
             Printable(C.Meaning) + "\n";
    }
    if (G.WithoutIdentity) T += Format("  Cards without an identity: %llu (in none of these figures)\n", U(G.WithoutIdentity));
    return T;
}

std::string IdentityHtml(const IdentityFigures &G, std::string (*Escape)(const std::string &)) {
    if (!G.Shown) return "";
    std::string T = "<p class=\"identities\">First-pass yield <b>";
    T += G.FirstTried ? Escape(Percent(G.FirstPassPercent())) + "</b> (" + std::to_string(G.FirstPassed) + " of " +
                            std::to_string(G.FirstTried) + " identities whose first attempt is here)"
                      : std::string("-</b> (no identity&rsquo;s first attempt is here)");
    T += "; final yield <b>";
    T += G.LastTried ? Escape(Percent(G.FinalPercent())) + "</b> (" + std::to_string(G.LastPassed) + " of " +
                           std::to_string(G.LastTried) + " whose last attempt is here)"
                     : std::string("-</b> (no identity&rsquo;s last attempt is here)");
    T += "; retests <b>" + std::to_string(G.Retests) + "</b>";
    if (G.WithoutIdentity) T += "; cards without an identity " + std::to_string(G.WithoutIdentity) + " (in none of these)";
    T += "</p>";
    if (G.RetestCauses.empty()) return T;
    T += "<table class=\"codes retests\"><tr><th class=\"n\">retests</th><th class=\"n\">code</th><th>where</th>"
         "<th>meaning (the attempt another followed)</th></tr>";
    for (const CodeCount &C : G.RetestCauses)
        T += "<tr><td class=\"n\">" + std::to_string(C.Count) + "</td><td class=\"n\">" +
             (C.Other ? std::string("&hellip;") : std::to_string(C.Code)) + "</td><td>" + Escape(Where(C)) +
             "</td><td>" + Escape(C.Meaning) + "</td></tr>";
    return T + "</table>";
}

void OrderAttempts(std::vector<CardAttempt> &Attempts) {
    std::stable_sort(Attempts.begin(), Attempts.end(), [](const CardAttempt &A, const CardAttempt &B) {
        return Before(A.EndMs, A.Order, B.EndMs, B.Order);
    });
}

std::string CardHistoryText(const std::string &Identity, const std::vector<CardAttempt> &Attempts,
                            const std::string &Source) {
    std::string T = Source + "\n\n";
    if (Attempts.empty()) return T + "No card record has the identity " + Printable(Identity) + ".\n";
    size_t Failed = 0;
    for (const CardAttempt &A : Attempts) Failed += !A.Passed;
    T += "Card " + Printable(Identity) + Format(": %llu attempt(s), %llu failed; first attempt %s, last %s\n",
                                                U(Attempts.size()), U(Failed),
                                                Attempts.front().Passed ? "passed" : "failed",
                                                Attempts.back().Passed ? "passed" : "failed");
    for (size_t I = 0; I < Attempts.size(); ++I) {
        const CardAttempt &A = Attempts[I];
        T += Format("\nAttempt %llu: ended %s", U(I + 1), TimeText(A.EndMs).c_str());
        if (A.HaveStart) T += ", started " + TimeText(A.StartMs);
        T += "\n  session " + Printable(A.Session);
        if (A.Card > 0) T += Format(", card %lld", static_cast<long long>(A.Card));
        T += "\n  fixture " + Printable(A.Fixture) + ", station " + Printable(A.Station) + ", operator " +
             Printable(A.Operator) + ", batch " + Printable(A.Batch) + "\n";
        T += std::string("  ") + (A.Passed ? "passed" : "failed") + Format(", result code %d", A.Code);
        if (!A.Passed) {
            CodeCount W;
            W.Stage = A.Stage;
            W.Key = A.Key;
            T += " at " + Printable(Where(W));
        }
        T += ": " + Printable(A.Meaning.empty() ? std::string("(no meaning recorded)") : A.Meaning) + "\n";
        T += "  cycle time " + (A.HaveDuration ? Seconds(A.DurationMs) : std::string("- (not in the record)")) + "\n";
    }
    return T;
}

}  // namespace report
