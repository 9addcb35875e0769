// The session verifier: each session's lines checked against their chain as
// they come; at the first line that does not fit, the lines after it (a
// window of them) are kept to tell what was done.

#include "verify.h"

#include <cstring>

namespace {

// Lines kept after a misfit to tell what was done.
constexpr size_t WINDOW = 16;
// Where a record's kind and session are looked for: the writer puts them first.
constexpr size_t HEAD = 512;


struct Kept {
    size_t Body = 0;
    bool Chained = false;
    uint8_t Value[32];
    uint8_t Digest[32];  // SHA-256 of the line's B_n
    int File = 0;
    long long Line = 0;
    bool End = false, Card = false;
    long long EndCards = -1;
};

// The text of "Name":"..." within the first HEAD bytes: [Begin, End), or false.
bool StringMember(const char *Text, size_t Length, const char *Name, const char *&Begin, size_t &Size) {
    size_t NameLength = std::strlen(Name), Within = Length < HEAD ? Length : HEAD;
    for (size_t I = 0; I + NameLength <= Within; ++I) {
        if (std::memcmp(Text + I, Name, NameLength) != 0) continue;
        const char *P = Text + I + NameLength;
        const void *Quote = std::memchr(P, '"', Length - (I + NameLength));
        if (!Quote) return false;
        Begin = P;
        Size = static_cast<size_t>(static_cast<const char *>(Quote) - P);
        return true;
    }
    return false;
}

bool Has(const char *Text, size_t Length, const char *What) {
    size_t N = std::strlen(What);
    for (size_t I = 0; I + N <= Length; ++I)
        if (std::memcmp(Text + I, What, N) == 0) return true;
    return false;
}

// The end record's "cards":N, -1 when it has none.
long long EndCards(const char *Text, size_t Length) {
    const char Name[] = "\"cards\":";
    size_t N = sizeof Name - 1;
    for (size_t I = 0; I + N < Length; ++I) {
        if (std::memcmp(Text + I, Name, N) != 0) continue;
        long long V = 0;
        size_t J = I + N, Digits = 0;
        for (; J < Length && Text[J] >= '0' && Text[J] <= '9' && Digits < 12; ++J, ++Digits)
            V = V * 10 + (Text[J] - '0');
        return Digits ? V : -1;
    }
    return -1;
}

}  // namespace

struct ChainVerifier::Session {
    SessionCheck Check;
    const ChainMac *Mac = nullptr;
    bool Begun = false, Ended = false, Decided = false;
    uint8_t Last[32];
    uint64_t Number = 0;  // lines so far
    long long Cards = 0;
    // After the first misfit: the value before it, its number, the lines.
    bool Misfit = false;
    uint8_t Before[32];
    uint64_t At = 0;
    std::vector<Kept> Window;
    bool LastCutShort = false;
    bool Taken = false;  // told by TakeBroken

    bool Fits(const uint8_t Prev[32], uint64_t N, const Kept &K) const {
        if (!K.Chained) return false;
        uint8_t Value[32];
        Mac->Next(Prev, N, K.Digest, Value);
        return std::memcmp(Value, K.Value, 32) == 0;
    }

    void Broken(ChainMisfit What, const Kept &K) {
        Check.Verdict = ChainVerdict::Broken;
        Check.Misfit = What;
        Check.File = K.File;
        Check.Line = K.Line;
    }

    // What the window tells of its first line, which does not fit.
    void Classify() {
        const Kept &L0 = Window[0];
        size_t Count = Window.size();
        if (Count == 1 && !Ended && LastCutShort) {
            // The last line cut short, as a crash leaves it: not closed.
            Check.CutShort = true;
            Misfit = false;
            return;
        }
        if (Count > 1 && Fits(L0.Value, At + 1, Window[1])) return Broken(ChainMisfit::Edited, L0);
        for (size_t J = 1; J < Count; ++J) {
            if (!Fits(Before, At, Window[J])) continue;
            if (Fits(Window[J].Value, At + 1, L0)) return Broken(ChainMisfit::Reordered, L0);
            for (size_t K = 2; K < Count; ++K)
                if (Fits(L0.Value, At + K, Window[K])) return Broken(ChainMisfit::Reordered, L0);
            return Broken(ChainMisfit::Inserted, L0);
        }
        if (Count > 1) {
            for (uint64_t K = 1; K <= 64; ++K) {
                if (!Fits(L0.Value, At + 1 + K, Window[1])) continue;
                Broken(ChainMisfit::Removed, L0);
                Check.Removed = static_cast<long long>(K);
                return;
            }
        }
        if (Count == 1 && L0.End && L0.EndCards > Cards) {
            Broken(ChainMisfit::Removed, L0);
            Check.Removed = L0.EndCards - Cards;
            return;
        }
        Broken(ChainMisfit::Edited, L0);
    }
};

ChainVerifier::ChainVerifier(const ChainMac *Key) : Key_(Key) {}

ChainVerifier::~ChainVerifier() = default;

ChainVerifier::Session *ChainVerifier::Find(const char *Id, size_t Length) {
    if (Last_ && Last_->Check.Session.size() == Length && std::memcmp(Last_->Check.Session.data(), Id, Length) == 0)
        return Last_;
    auto It = Sessions_.find(std::string_view(Id, Length));
    if (It == Sessions_.end()) {
        auto S = std::make_unique<Session>();
        S->Check.Session.assign(Id, Length);
        S->Check.Station = S->Check.Session.compare(0, 8, "station ") == 0;
        Order_.push_back(S.get());
        std::string_view Key(S->Check.Session);
        It = Sessions_.emplace(Key, std::move(S)).first;
    }
    return Last_ = It->second.get();
}

void ChainVerifier::Facts(const char *Text, size_t Length, ChainLineFacts &F) {
    if (Length && Text[Length - 1] == '\r') --Length;  // a copy with Windows line ends
    F = ChainLineFacts();
    F.Length = Length;
    if (Length == 0 || Text[0] != '{' || !StringMember(Text, Length, "\"session\":\"", F.Id, F.IdLength)) {
        F.Id = nullptr;
        return;
    }
    F.Chained = SplitChainLine(Text, Length, F.Body, F.Value);
    const char *Kind = nullptr;
    size_t KindLength = 0;
    if (StringMember(Text, Length, "\"record\":\"", Kind, KindLength)) {
        F.End = KindLength == 3 && std::memcmp(Kind, "end", 3) == 0;
        F.Card = KindLength == 4 && std::memcmp(Kind, "card", 4) == 0;
    }
    if (F.Chained) Sha256Of(Text, F.Body, F.Digest);
}

void ChainVerifier::Line(int File, long long Number, const char *Text, size_t Length, const ChainLineFacts *Given) {
    ChainLineFacts Own;
    if (!Given) {
        Facts(Text, Length, Own);
        Given = &Own;
    }
    const ChainLineFacts &F = *Given;
    Length = F.Length;
    if (Length == 0) return;
    if (!F.Id) {
        if (Text[0] == '{' && Text[Length - 1] != '}') {
            ++CutShort_;
            return;
        }
        if (!Strays_) {
            StrayFile_ = File;
            StrayLine_ = Number;
        }
        ++Strays_;
        return;
    }
    Session &S = *Find(F.Id, F.IdLength);
    S.Check.Lines++;
    S.Check.LastFile = File;
    S.Check.LastLine = Number;
    S.LastCutShort = Text[Length - 1] != '}';
    if (S.Check.Verdict == ChainVerdict::Broken || S.Check.Verdict == ChainVerdict::NotChecked ||
        S.Check.Verdict == ChainVerdict::Unchained)
        return;

    Kept K;
    K.File = File;
    K.Line = Number;
    K.Chained = F.Chained;
    K.Body = F.Body;
    K.End = F.End;
    K.Card = F.Card;
    if (K.Chained) {
        std::memcpy(K.Value, F.Value, 32);
        std::memcpy(K.Digest, F.Digest, 32);
    }
    if (K.End) K.EndCards = EndCards(Text, Length);

    if (!S.Decided) {
        S.Decided = true;
        const char *Body = Text;
        size_t BodyLength = K.Chained ? K.Body : Length;
        bool SaysKeyed = Has(Body, BodyLength, "\"chain_keyed\":true");
        bool SaysPlain = Has(Body, BodyLength, "\"chain_keyed\":false");
        if (!K.Chained && !Has(Text, Length, CHAIN_MEMBER)) {
            S.Check.Verdict = ChainVerdict::Unchained;
            if (Key_) {
                S.Broken(ChainMisfit::NotKeyed, K);
                Misfits_.push_back(&S);
            }
            return;
        }
        if (SaysKeyed && !Key_) {
            S.Check.Verdict = ChainVerdict::NotChecked;
            return;
        }
        if (SaysPlain && Key_) {
            Misfits_.push_back(&S);
            return S.Broken(ChainMisfit::NotKeyed, K);
        }
        S.Mac = Key_ ? Key_ : &Plain_;
        S.Mac->Start(S.Check.Session.data(), S.Check.Session.size(), S.Last);
    }

    if (S.Misfit) {
        S.Window.push_back(std::move(K));
        if (S.Window.size() >= WINDOW) {
            S.Classify();
            S.Window.clear();
        }
        return;
    }
    if (S.Ended) {
        Misfits_.push_back(&S);
        return S.Broken(ChainMisfit::AfterEnd, K);
    }
    uint64_t N = S.Number + 1;
    uint8_t Value[32];
    if (K.Chained) S.Mac->Next(S.Last, N, K.Digest, Value);
    if (K.Chained && std::memcmp(Value, K.Value, 32) == 0) {
        std::memcpy(S.Last, Value, 32);
        S.Number = N;
        if (K.Card) S.Cards++;
        if (K.End) S.Ended = true;
        return;
    }
    S.Misfit = true;
    Misfits_.push_back(&S);
    std::memcpy(S.Before, S.Last, 32);
    S.At = N;
    S.Window.push_back(std::move(K));
}

std::vector<SessionCheck> ChainVerifier::TakeBroken(bool AtEnd) {
    std::vector<SessionCheck> Out;
    std::vector<Session *> Left;
    for (Session *S : Misfits_) {
        if (S->Taken) continue;
        if (AtEnd && S->Misfit && !S->Window.empty()) {
            S->Classify();
            S->Window.clear();
            S->Misfit = S->Check.Verdict != ChainVerdict::Broken && S->Misfit;
        }
        if (S->Check.Verdict == ChainVerdict::Broken) {
            S->Taken = true;
            Out.push_back(S->Check);
        } else if (S->Misfit) {
            Left.push_back(S);
        }
    }
    Misfits_ = Left;
    return Out;
}

std::vector<SessionCheck> ChainVerifier::Finish() {
    std::vector<SessionCheck> Out;
    for (Session *S : Order_) {
        if (S->Misfit && !S->Window.empty()) S->Classify();
        SessionCheck C = S->Check;
        if (C.Verdict == ChainVerdict::Intact && !S->Ended && !S->Check.Station) C.Verdict = ChainVerdict::NotClosed;
        Out.push_back(C);
    }
    return Out;
}

ChainCounts ChainVerifier::Count(const std::vector<SessionCheck> &Checks, long long Strays) {
    ChainCounts N;
    N.Strays = Strays;
    for (const SessionCheck &C : Checks) {
        N.Sessions++;
        switch (C.Verdict) {
        case ChainVerdict::Intact: N.Intact++; break;
        case ChainVerdict::NotClosed: N.NotClosed++; break;
        case ChainVerdict::Broken: N.Broken++; break;
        case ChainVerdict::NotChecked: N.NotChecked++; break;
        case ChainVerdict::Unchained: N.Unchained++; break;
        }
    }
    return N;
}

const char *ChainVerdictWords(ChainVerdict V) {
    switch (V) {
    case ChainVerdict::Intact: return "intact";
    case ChainVerdict::NotClosed: return "not closed";
    case ChainVerdict::Broken: return "broken";
    case ChainVerdict::NotChecked: return "not checked";
    case ChainVerdict::Unchained: return "unchained";
    }
    return "";
}

const char *ChainMisfitWords(ChainMisfit M) {
    switch (M) {
    case ChainMisfit::None: return "";
    case ChainMisfit::Edited: return "edited";
    case ChainMisfit::Removed: return "removed";
    case ChainMisfit::Inserted: return "inserted";
    case ChainMisfit::Reordered: return "reordered";
    case ChainMisfit::NotKeyed: return "not keyed";
    case ChainMisfit::AfterEnd: return "after end";
    }
    return "";
}
