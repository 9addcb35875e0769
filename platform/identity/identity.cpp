// The card's identity: lines of a source's bytes, and what an identity must
// be. The pattern is a shell-like wildcard over the whole identity, matched
// without backtracking beyond the last '*' (time in proportion to the
// lengths, whatever the pattern).

#include "identity.h"

#include <cstdio>

#include "text.h"

void IdentityLineReader::Push(const char *Bytes, size_t Count) {
    for (size_t I = 0; I < Count; ++I) {
        char C = Bytes[I];
        bool WasCr = afterCr_;
        afterCr_ = C == '\r';
        if (C == '\n' && WasCr) continue;  // the LF of CR LF
        if (C == '\r' || C == '\n') {
            if (lines_.size() < keep_) lines_.push_back(partial_);
            partial_ = IdentityLine();
            inLine_ = false;
            continue;
        }
        inLine_ = true;
        if (partial_.Text.size() <= IDENTITY_MAX) partial_.Text += C;
        partial_.Length++;
    }
}

void IdentityLineReader::EndInput() {
    if (inLine_ && lines_.size() < keep_) lines_.push_back(partial_);
    partial_ = IdentityLine();
    inLine_ = afterCr_ = false;
}

bool IdentityLineReader::Take(IdentityLine &Out) {
    if (lines_.empty()) return false;
    Out = lines_.front();
    lines_.pop_front();
    return true;
}

void IdentityLineReader::Drop() {
    lines_.clear();
    partial_ = IdentityLine();
    inLine_ = afterCr_ = false;
}

namespace {

// The class at P (just after '['): whether C is in it; End: just after ']'.
// A class that is not closed is no class (the pattern's check refuses it).
bool InClass(const std::string &P, size_t At, char C, size_t &End) {
    bool Negated = At < P.size() && P[At] == '!';
    if (Negated) ++At;
    bool In = false;
    bool First = true;
    while (At < P.size() && (P[At] != ']' || First)) {
        First = false;
        char Low = P[At];
        if (Low == '\\' && At + 1 < P.size()) Low = P[++At];
        ++At;
        char High = Low;
        if (At + 1 < P.size() && P[At] == '-' && P[At + 1] != ']') {
            High = P[At + 1];
            if (High == '\\' && At + 2 < P.size()) High = P[++At + 1];
            At += 2;
        }
        if (C >= Low && C <= High) In = true;
    }
    End = At < P.size() ? At + 1 : P.size();
    return In != Negated;
}

// One element of the pattern at At against C; Next: the element after it.
bool MatchOne(const std::string &P, size_t At, char C, size_t &Next) {
    if (P[At] == '?') {
        Next = At + 1;
        return true;
    }
    if (P[At] == '[') return InClass(P, At + 1, C, Next);
    if (P[At] == '\\' && At + 1 < P.size()) {
        Next = At + 2;
        return P[At + 1] == C;
    }
    Next = At + 1;
    return P[At] == C;
}

}  // namespace

bool IdentityPatternMatches(const std::string &P, const std::string &T) {
    size_t Pi = 0, Ti = 0;
    size_t StarP = std::string::npos, StarT = 0;
    while (Ti < T.size()) {
        size_t Next = 0;
        if (Pi < P.size() && P[Pi] == '*') {
            StarP = ++Pi;
            StarT = Ti;
        } else if (Pi < P.size() && MatchOne(P, Pi, T[Ti], Next)) {
            Pi = Next;
            ++Ti;
        } else if (StarP != std::string::npos) {
            Pi = StarP;
            Ti = ++StarT;
        } else {
            return false;
        }
    }
    while (Pi < P.size() && P[Pi] == '*')
        ++Pi;
    return Pi == P.size();
}

std::string IdentityPatternProblem(const std::string &Pattern) {
    if (Pattern.size() > 4 * IDENTITY_MAX) return "it is longer than 256 bytes";
    for (char C : Pattern)
        if (C < 0x20 || C > 0x7E) return "it takes printable ASCII only";
    for (size_t I = 0; I < Pattern.size(); ++I) {
        if (Pattern[I] == '\\') {
            if (I + 1 == Pattern.size()) return "it ends in a backslash, which escapes nothing";
            ++I;
        } else if (Pattern[I] == '[') {
            size_t J = I + 1;
            if (J < Pattern.size() && Pattern[J] == '!') ++J;
            if (J < Pattern.size() && Pattern[J] == ']') ++J;  // a ']' first is one of the class
            while (J < Pattern.size() && Pattern[J] != ']')
                J += Pattern[J] == '\\' ? 2u : 1u;
            if (J >= Pattern.size()) return "a [ is not closed by a ]";
            I = J;
        }
    }
    return "";
}

std::string IdentityProblem(const IdentityLine &Line, const std::string &Pattern) {
    if (Line.Length == 0) return "it is empty";
    if (Line.Length > IDENTITY_MAX)
        return "it is " + std::to_string(Line.Length) + " bytes long; an identity takes at most " +
               std::to_string(IDENTITY_MAX);
    for (size_t I = 0; I < Line.Text.size(); ++I) {
        unsigned char C = static_cast<unsigned char>(Line.Text[I]);
        if (C < 0x20 || C > 0x7E) {
            char Hex[8];  // "0xFF" and its terminator
            std::snprintf(Hex, sizeof Hex, "0x%02X", C);
            return "byte " + std::to_string(I + 1) + " is not printable ASCII (" + Hex + ")";
        }
    }
    if (!Pattern.empty() && !IdentityPatternMatches(Pattern, Line.Text))
        return "it does not match the pattern " + Printable(Pattern);
    return "";
}
