/*
 * scan.h - one pass over a flat record line, for speed (headers only: the
 * report and the shipper's classifier both take it).
 *
 *   ScanFlatLine   reads a line that is one JSON object whose values are
 *                  texts, whole numbers, true, false, null, or arrays and
 *                  objects of those (no deeper), and hands each piece to
 *                  the handler as it comes: no tree, no text copied. It
 *                  answers false for any other line, valid JSON or not (a
 *                  text with an escape or a control byte, a fraction or an
 *                  exponent, a number of more than 19 digits, deeper
 *                  nesting, a byte order mark, bad UTF-8, a syntax error),
 *                  and when the handler answers false: the caller then
 *                  asks its full JSON parser, which decides. A line it
 *                  takes is read as a JSON parser reads it.
 *
 * The handler's calls (Depth is 1 inside the line's object, 2 inside a value
 * of it): Key(Depth, Text, Length), String(Depth, Text, Length) (the bytes
 * between the quotes, valid UTF-8, no escape), Unsigned(Depth, uint64_t)
 * for a number without '-', Integer(Depth, int64_t) for one with,
 * Boolean(Depth, bool), Null(Depth), StartObject(Depth), EndObject(),
 * StartArray(Depth), EndArray(); each answers false to give the line up.
 * StartObject(0) opens the line. Events already given before a false answer
 * are the caller's to forget.
 */
#ifndef REPORT_SCAN_H
#define REPORT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scan {

namespace detail {

inline bool Blank(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

inline const char *SkipBlanks(const char *P, const char *End) {
    while (P < End && Blank(*P)) ++P;
    return P;
}

inline bool Continuation(unsigned char C) {
    return (C & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence at P (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when it is not one.
inline size_t Utf8Length(const unsigned char *P, const unsigned char *End) {
    unsigned char C = P[0];
    size_t Have = static_cast<size_t>(End - P);
    if (C >= 0xC2 && C <= 0xDF) return Have >= 2 && Continuation(P[1]) ? 2 : 0;
    if (C >= 0xE0 && C <= 0xEF) {
        if (Have < 3 || !Continuation(P[1]) || !Continuation(P[2])) return 0;
        if (C == 0xE0 && P[1] < 0xA0) return 0;
        if (C == 0xED && P[1] > 0x9F) return 0;
        return 3;
    }
    if (C >= 0xF0 && C <= 0xF4) {
        if (Have < 4 || !Continuation(P[1]) || !Continuation(P[2]) || !Continuation(P[3])) return 0;
        if (C == 0xF0 && P[1] < 0x90) return 0;
        if (C == 0xF4 && P[1] > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// Eight bytes at once: nonzero when one of them is a quote, a backslash, a
// control byte or above 0x7F.
inline uint64_t Special(uint64_t X) {
    const uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
    uint64_t Quote = X ^ (Ones * '"'), Backslash = X ^ (Ones * '\\');
    uint64_t Zero = ((Quote - Ones) & ~Quote) | ((Backslash - Ones) & ~Backslash);
    uint64_t Control = (X - Ones * 0x20) & ~X;
    return (Zero | Control | X) & Highs;
}

// P just after the opening quote; the closing quote's place, or nullptr
// when the text is not a plain one.
inline const char *StringEnd(const char *P, const char *End) {
    while (End - P >= 8) {
        uint64_t X;
        std::memcpy(&X, P, 8);
        if (Special(X)) break;
        P += 8;
    }
    while (P < End) {
        unsigned char C = static_cast<unsigned char>(*P);
        if (C == '"') return P;
        if (C == '\\' || C < 0x20) return nullptr;
        if (C < 0x80) {
            ++P;
            continue;
        }
        size_t N = Utf8Length(reinterpret_cast<const unsigned char *>(P), reinterpret_cast<const unsigned char *>(End));
        if (N == 0) return nullptr;
        P += N;
        while (End - P >= 8) {
            uint64_t X;
            std::memcpy(&X, P, 8);
            if (Special(X)) break;
            P += 8;
        }
    }
    return nullptr;
}

template <class Handler>
const char *Scalar(const char *P, const char *End, int Depth, Handler &H) {
    char C = *P;
    if (C == '"') {
        const char *Close = StringEnd(P + 1, End);
        if (!Close || !H.String(Depth, P + 1, static_cast<size_t>(Close - P - 1))) return nullptr;
        return Close + 1;
    }
    if (C == '-' || (C >= '0' && C <= '9')) {
        bool Minus = C == '-';
        const char *D = P + Minus, *Q = D;
        if (Q == End || *Q < '0' || *Q > '9') return nullptr;
        uint64_t V = 0;
        if (*Q == '0') {
            ++Q;
        } else {
            while (Q < End && *Q >= '0' && *Q <= '9') V = V * 10 + static_cast<uint64_t>(*Q++ - '0');
            if (Q - D > 19) return nullptr;  // 19 digits fit 64 bits
        }
        if (Q < End && (*Q == '.' || *Q == 'e' || *Q == 'E' || (*Q >= '0' && *Q <= '9'))) return nullptr;
        if (!Minus) return H.Unsigned(Depth, V) ? Q : nullptr;
        if (V > static_cast<uint64_t>(INT64_MAX) + 1) return nullptr;
        int64_t S = V == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(V);
        return H.Integer(Depth, S) ? Q : nullptr;
    }
    if (End - P >= 4 && std::memcmp(P, "true", 4) == 0) return H.Boolean(Depth, true) ? P + 4 : nullptr;
    if (End - P >= 5 && std::memcmp(P, "false", 5) == 0) return H.Boolean(Depth, false) ? P + 5 : nullptr;
    if (End - P >= 4 && std::memcmp(P, "null", 4) == 0) return H.Null(Depth) ? P + 4 : nullptr;
    return nullptr;
}

// After a value: blanks, then Close or a comma followed by more; the place
// of the next member (Comma true) or just after Close (Comma false).
inline const char *AfterValue(const char *P, const char *End, char Close, bool &Comma) {
    P = SkipBlanks(P, End);
    if (P == End) return nullptr;
    if (*P == ',') {
        Comma = true;
        return SkipBlanks(P + 1, End);
    }
    if (*P == Close) {
        Comma = false;
        return P + 1;
    }
    return nullptr;
}

// An object's members (P after its '{'), its values scalars when Depth is 2.
template <class Handler>
const char *Object(const char *P, const char *End, int Depth, Handler &H);

template <class Handler>
const char *Array(const char *P, const char *End, int Depth, Handler &H) {
    P = SkipBlanks(P, End);
    if (P < End && *P == ']') return H.EndArray() ? P + 1 : nullptr;
    for (;;) {
        if (P == End || *P == '[' || *P == '{') return nullptr;
        P = Scalar(P, End, Depth, H);
        if (!P) return nullptr;
        bool Comma;
        P = AfterValue(P, End, ']', Comma);
        if (!P) return nullptr;
        if (!Comma) return H.EndArray() ? P : nullptr;
    }
}

template <class Handler>
const char *Object(const char *P, const char *End, int Depth, Handler &H) {
    P = SkipBlanks(P, End);
    if (P < End && *P == '}') return H.EndObject() ? P + 1 : nullptr;
    for (;;) {
        if (P == End || *P != '"') return nullptr;
        const char *Close = StringEnd(P + 1, End);
        if (!Close || !H.Key(Depth, P + 1, static_cast<size_t>(Close - P - 1))) return nullptr;
        P = SkipBlanks(Close + 1, End);
        if (P == End || *P != ':') return nullptr;
        P = SkipBlanks(P + 1, End);
        if (P == End) return nullptr;
        if (*P == '{' || *P == '[') {
            if (Depth >= 2) return nullptr;
            if (*P == '{') {
                if (!H.StartObject(Depth)) return nullptr;
                P = Object(P + 1, End, Depth + 1, H);
            } else {
                if (!H.StartArray(Depth)) return nullptr;
                P = Array(P + 1, End, Depth + 1, H);
            }
        } else {
            P = Scalar(P, End, Depth, H);
        }
        if (!P) return nullptr;
        bool Comma;
        P = AfterValue(P, End, '}', Comma);
        if (!P) return nullptr;
        if (!Comma) return H.EndObject() ? P : nullptr;
    }
}

}  // namespace detail

template <class Handler>
bool ScanFlatLine(const char *Text, size_t Length, Handler &H) {
    const char *P = detail::SkipBlanks(Text, Text + Length), *End = Text + Length;
    if (P == End || *P != '{' || !H.StartObject(0)) return false;
    P = detail::Object(P + 1, End, 1, H);
    return P && detail::SkipBlanks(P, End) == End;
}

}  // namespace scan

#endif
