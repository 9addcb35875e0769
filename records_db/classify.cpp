// What a line of a record file is, and its fields as their columns take
// them. Each kind's fields are a table: the key in the record, the column,
// the type. A field the table does not know is kept in Extra. A plain record
// line is read in one pass (report/scan.h), any other through nlohmann's
// parser as a whole object, with the same rows.

#include "classify.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "scan.h"

namespace {

using Json = nlohmann::json;

enum class Type { Text, Int, BigInt, Bool, Time, TextArray, Interrupted };

struct Field {
    const char *Key;
    Type T;
};

// The columns of each table follow these lists (Columns() below); the
// interrupted card of an end record fills two.
const std::vector<Field> SessionFields = {
    {"host", Type::Text},     {"pid", Type::BigInt},        {"version", Type::Text},   {"device", Type::Text},
    {"device_words", Type::Text}, {"options", Type::Text},  {"keys", Type::Int},       {"check_values", Type::TextArray},
    {"user_id", Type::Text},  {"language", Type::Int},      {"continuous", Type::Bool}, {"start", Type::Time},
    {"batch", Type::Text},    {"operator", Type::Text},     {"fixture", Type::Text},    {"station", Type::Text},
    {"chain_keyed", Type::Bool}, {"chain", Type::Text}};
const std::vector<Field> CardFields = {
    {"start", Type::Time},  {"seated", Type::Time},    {"end", Type::Time},      {"wait_ms", Type::BigInt},
    {"duration_ms", Type::BigInt}, {"code", Type::Int}, {"passed", Type::Bool},  {"meaning", Type::Text},
    {"stage", Type::Text},  {"key", Type::Int},        {"device", Type::Text},   {"fixture", Type::Text},
    // the card's identity
    {"identity", Type::Text},
    {"chain", Type::Text}};
const std::vector<Field> EndFields = {
    {"end", Type::Time},      {"reason", Type::Text},   {"status", Type::Int},  {"cards", Type::BigInt},
    {"passed", Type::BigInt}, {"failed", Type::BigInt}, {"interrupted", Type::Interrupted}, {"chain", Type::Text}};

// A station's alarm raised ("alarm") or cleared ("cleared"); the column
// cleared, from the kind, follows these.
const std::vector<Field> AlarmFields = {
    {"time", Type::Time}, {"station", Type::Text}, {"fixture", Type::Text}, {"alarm", Type::Text},
    {"cause", Type::Text}, {"chain_keyed", Type::Bool}, {"chain", Type::Text}};

const std::vector<Field> &FieldsOf(LineKind Kind) {
    static const std::vector<Field> None;
    return Kind == LineKind::Session ? SessionFields : Kind == LineKind::Card ? CardFields
                                                   : Kind == LineKind::End  ? EndFields
                                                   : Kind == LineKind::Alarm ? AlarmFields
                                                                            : None;
}

// An alarm record's fields checked (a time, a fixture and the alarm's name
// there; no text longer than AlarmTextMost) and its cleared column added:
// "" or why it is no alarm record.
std::string FinishAlarm(Classified &C, bool Cleared) {
    const std::vector<Field> &Fields = AlarmFields;
    for (size_t I = 0; I < Fields.size(); ++I) {
        const std::string Key = Fields[I].Key;
        if (C.Null[I] && (Key == "time" || Key == "fixture" || Key == "alarm"))
            return "an alarm record without its time, fixture or alarm name";
        if (C.Fields[I].size() > AlarmTextMost)
            return "field \"" + Key + "\" is longer than " + std::to_string(AlarmTextMost) + " bytes";
    }
    C.Fields.push_back(Cleared ? "t" : "f");
    C.Null.push_back(false);
    return "";
}

// jsonb holds no zero character: a line with one cannot be a record there.
bool HoldsZero(const Json &J) {
    if (J.is_string()) return J.get_ref<const std::string &>().find('\0') != std::string::npos;
    if (J.is_object()) {
        for (auto It = J.begin(); It != J.end(); ++It)
            if (It.key().find('\0') != std::string::npos || HoldsZero(It.value())) return true;
    } else if (J.is_array()) {
        for (const Json &E : J)
            if (HoldsZero(E)) return true;
    }
    return false;
}

Classified Unparsed(const std::string &Reason) {
    Classified C;
    C.Reason = Reason;
    return C;
}

bool Digits(const std::string &S, size_t At, size_t N, int &Value) {
    Value = 0;
    if (At + N > S.size()) return false;
    for (size_t I = At; I < At + N; ++I) {
        if (S[I] < '0' || S[I] > '9') return false;
        Value = Value * 10 + (S[I] - '0');
    }
    return true;
}

// 2026-12-25T08:00:01.123Z (the fraction optional, up to six digits).
bool IsUtcTime(const std::string &S) {
    int Y, Mo, D, H, Mi, Se;
    if (S.size() < 20 || !Digits(S, 0, 4, Y) || S[4] != '-' || !Digits(S, 5, 2, Mo) || S[7] != '-' ||
        !Digits(S, 8, 2, D) || S[10] != 'T' || !Digits(S, 11, 2, H) || S[13] != ':' || !Digits(S, 14, 2, Mi) ||
        S[16] != ':' || !Digits(S, 17, 2, Se))
        return false;
    if (Y < 1970 || Mo < 1 || Mo > 12 || D < 1 || D > 31 || H > 23 || Mi > 59 || Se > 60) return false;
    size_t At = 19;
    if (S[At] == '.') {
        size_t Start = ++At;
        while (At < S.size() && S[At] >= '0' && S[At] <= '9') ++At;
        if (At == Start || At - Start > 6) return false;
    }
    return At + 1 == S.size() && S[At] == 'Z';
}

// An element of a text[] literal: quoted, '"' and '\' escaped.
void ArrayElement(std::string &Out, const std::string &Text) {
    Out += '"';
    for (char C : Text) {
        if (C == '"' || C == '\\') Out += '\\';
        Out += C;
    }
    Out += '"';
}

// Value as its column takes it; false with Why when it is of another type.
bool Convert(const Json &Value, Type T, std::string &Out, std::string &Why) {
    switch (T) {
    case Type::Text:
        if (!Value.is_string()) return Why = "is not a text", false;
        Out = Value.get<std::string>();
        return true;
    case Type::Int:
    case Type::BigInt: {
        if (!Value.is_number_integer() ||
            (Value.is_number_unsigned() && Value.get<unsigned long long>() > 9223372036854775807ull))
            return Why = "is not a whole number", false;
        long long N = Value.get<long long>();
        if (T == Type::Int && (N < -2147483647LL - 1 || N > 2147483647LL)) return Why = "is out of range", false;
        Out = std::to_string(N);
        return true;
    }
    case Type::Bool:
        if (!Value.is_boolean()) return Why = "is not true or false", false;
        Out = Value.get<bool>() ? "t" : "f";
        return true;
    case Type::Time:
        if (!Value.is_string() || !IsUtcTime(Value.get_ref<const std::string &>()))
            return Why = "is not a time (2026-12-25T08:00:00.000Z)", false;
        Out = Value.get<std::string>();
        return true;
    case Type::TextArray:
        if (!Value.is_array()) return Why = "is not a list", false;
        Out = "{";
        for (const Json &E : Value) {
            if (!E.is_string()) return Why = "is not a list of texts", false;
            if (Out.size() > 1) Out += ',';
            ArrayElement(Out, E.get<std::string>());
        }
        Out += '}';
        return true;
    case Type::Interrupted:
        return false;  // two columns: handled by the caller
    }
    return false;
}

}  // namespace

const std::vector<std::string> &Columns(LineKind Kind) {
    static const auto Names = [](LineKind K) {
        std::vector<std::string> N;
        for (const Field &F : FieldsOf(K)) {
            if (F.T == Type::Interrupted) {
                N.push_back("interrupted_card");
                N.push_back("interrupted_stage");
            } else {
                std::string Name = F.Key;
                if (F.T == Type::Time) Name += "_at";
                N.push_back(Name);
            }
        }
        if (K == LineKind::Alarm) N.push_back("cleared");
        return N;
    };
    static const std::vector<std::string> S = Names(LineKind::Session), C = Names(LineKind::Card),
                                          E = Names(LineKind::End), A = Names(LineKind::Alarm), None;
    return Kind == LineKind::Session ? S : Kind == LineKind::Card ? C : Kind == LineKind::End ? E
                                         : Kind == LineKind::Alarm ? A : None;
}

namespace {

// How deep arrays and objects nest, strings skipped; stops counting past Limit.
int Depth(const std::string &Line, int Limit) {
    int Now = 0, Most = 0;
    bool InString = false;
    for (size_t I = 0; I < Line.size() && Most <= Limit; ++I) {
        char C = Line[I];
        if (InString) {
            if (C == '\\') ++I;
            else if (C == '"') InString = false;
        } else if (C == '"') {
            InString = true;
        } else if (C == '[' || C == '{') {
            Most = std::max(Most, ++Now);
        } else if (C == ']' || C == '}') {
            --Now;
        }
    }
    return Most;
}

// A plain record line (scan.h) read in one pass: its top-level members and
// the scalars of their arrays and objects, as spans of the line.
struct Flat {
    enum Kind { Str, Num, Neg, Flag, Nothing, Arr, Obj };
    struct Value {
        Kind K = Nothing;
        const char *Text = nullptr;  // Str: the bytes between the quotes
        size_t Length = 0;
        uint64_t U = 0;  // Num: the number; Neg: its int64 bits; Flag: 0 or 1
        const char *Key = nullptr;  // members of an object inside
        size_t KeyLength = 0;
    };
    struct Member {
        const char *Key;
        size_t KeyLength;
        Value V;
        size_t First = 0, Count = 0;  // Arr, Obj: its values in Inner
    };
    static constexpr size_t MembersMost = 48, InnerMost = 64;
    Member Members[MembersMost];
    Value Inner[InnerMost];
    size_t NMembers = 0, NInner = 0;
    const char *PendingKey = nullptr;
    size_t PendingLength = 0;

    bool Put(int Depth, Value V) {
        if (Depth == 1) {
            if (NMembers == MembersMost) return false;
            Member &M = Members[NMembers++];
            M.Key = PendingKey;
            M.KeyLength = PendingLength;
            M.V = V;
            M.First = M.Count = 0;
            return true;
        }
        if (NInner == InnerMost) return false;
        V.Key = PendingKey;
        V.KeyLength = PendingLength;
        Inner[NInner++] = V;
        Members[NMembers - 1].Count++;
        return true;
    }
    bool Key(int Depth, const char *K, size_t N) {
        if (Depth == 1 || Members[NMembers - 1].V.K == Obj) {
            PendingKey = K;
            PendingLength = N;
        }
        return true;
    }
    bool String(int Depth, const char *V, size_t N) {
        Value X;
        X.K = Str;
        X.Text = V;
        X.Length = N;
        if (Depth == 2 && Members[NMembers - 1].V.K == Arr) PendingKey = nullptr;
        return Put(Depth, X);
    }
    bool Scalar(int Depth, Kind K, uint64_t U) {
        Value X;
        X.K = K;
        X.U = U;
        if (Depth == 2 && Members[NMembers - 1].V.K == Arr) PendingKey = nullptr;
        return Put(Depth, X);
    }
    bool Unsigned(int Depth, uint64_t V) { return Scalar(Depth, Num, V); }
    bool Integer(int Depth, int64_t V) {
        return V >= 0 ? Scalar(Depth, Num, static_cast<uint64_t>(V)) : Scalar(Depth, Neg, static_cast<uint64_t>(V));
    }
    bool Boolean(int Depth, bool V) { return Scalar(Depth, Flag, V); }
    bool Null(int Depth) { return Scalar(Depth, Nothing, 0); }
    bool Open(int Depth, Kind K) {
        if (Depth == 0) return true;
        if (!Scalar(Depth, K, 0)) return false;
        Members[NMembers - 1].First = NInner;
        return true;
    }
    bool StartObject(int Depth) { return Open(Depth, Obj); }
    bool StartArray(int Depth) { return Open(Depth, Arr); }
    bool EndObject() { return true; }
    bool EndArray() { return true; }

    const Member *Find(const char *K) const {
        size_t N = std::strlen(K);
        for (size_t I = 0; I < NMembers; ++I)
            if (Members[I].KeyLength == N && std::memcmp(Members[I].Key, K, N) == 0) return &Members[I];
        return nullptr;
    }
    bool KeysDiffer() const {
        for (size_t I = 0; I < NMembers; ++I)
            for (size_t J = I + 1; J < NMembers; ++J)
                if (Members[I].KeyLength == Members[J].KeyLength &&
                    std::memcmp(Members[I].Key, Members[J].Key, Members[I].KeyLength) == 0)
                    return false;
        return true;
    }
};

bool Is(const Flat::Value &V, const char *Text) {
    size_t N = std::strlen(Text);
    return V.K == Flat::Str && V.Length == N && std::memcmp(V.Text, Text, N) == 0;
}

// A whole number within Least..Most as its column takes it; false for any
// other value.
bool WholeNumber(const Flat::Value &V, long long Least, long long Most, long long &N) {
    if (V.K == Flat::Num) {
        if (V.U > static_cast<uint64_t>(Most)) return false;
        N = static_cast<long long>(V.U);
    } else if (V.K == Flat::Neg) {
        N = static_cast<long long>(V.U);
        if (N < Least) return false;
    } else {
        return false;
    }
    return true;
}

// One field of the table from a plain value; false for whatever the full
// parser's way decides (a value of another type, out of range).
bool FlatField(const Flat &L, const Flat::Member &M, Type T, std::string &Out) {
    const Flat::Value &V = M.V;
    long long N;
    switch (T) {
    case Type::Text:
        if (V.K != Flat::Str) return false;
        Out.assign(V.Text, V.Length);
        return true;
    case Type::Int:
        if (!WholeNumber(V, -2147483647LL - 1, 2147483647LL, N)) return false;
        Out = std::to_string(N);
        return true;
    case Type::BigInt:
        if (!WholeNumber(V, INT64_MIN, INT64_MAX, N)) return false;
        Out = std::to_string(N);
        return true;
    case Type::Bool:
        if (V.K != Flat::Flag) return false;
        Out = V.U ? "t" : "f";
        return true;
    case Type::Time:
        if (V.K != Flat::Str) return false;
        Out.assign(V.Text, V.Length);
        return IsUtcTime(Out);
    case Type::TextArray:
        if (V.K != Flat::Arr) return false;
        Out = "{";
        for (size_t I = M.First; I < M.First + M.Count; ++I) {
            if (L.Inner[I].K != Flat::Str) return false;
            if (Out.size() > 1) Out += ',';
            ArrayElement(Out, std::string(L.Inner[I].Text, L.Inner[I].Length));
        }
        Out += '}';
        return true;
    case Type::Interrupted:
        return false;
    }
    return false;
}

// The Extra object as nlohmann's dump writes it: keys in byte order, no
// blanks; false for a value it would write otherwise than the line does.
bool FlatExtra(const std::vector<const Flat::Member *> &Extra, std::string &Out) {
    std::vector<const Flat::Member *> Sorted(Extra);
    std::sort(Sorted.begin(), Sorted.end(), [](const Flat::Member *A, const Flat::Member *B) {
        int C = std::memcmp(A->Key, B->Key, std::min(A->KeyLength, B->KeyLength));
        return C != 0 ? C < 0 : A->KeyLength < B->KeyLength;
    });
    Out = "{";
    for (const Flat::Member *M : Sorted) {
        if (Out.size() > 1) Out += ',';
        Out += '"';
        Out.append(M->Key, M->KeyLength);
        Out += "\":";
        const Flat::Value &V = M->V;
        switch (V.K) {
        case Flat::Str:
            Out += '"';
            Out.append(V.Text, V.Length);
            Out += '"';
            break;
        case Flat::Num:
            Out += std::to_string(V.U);
            break;
        case Flat::Neg:
            Out += std::to_string(static_cast<long long>(V.U));
            break;
        case Flat::Flag:
            Out += V.U ? "true" : "false";
            break;
        case Flat::Nothing:
            Out += "null";
            break;
        default:
            return false;
        }
    }
    Out += '}';
    return true;
}

}  // namespace

bool ClassifyPlainLine(const std::string &Line, Classified &C) {
    static thread_local Flat L;
    L.NMembers = L.NInner = 0;
    if (!scan::ScanFlatLine(Line.data(), Line.size(), L) || !L.KeysDiffer()) return false;
    const Flat::Member *Kind = L.Find("record"), *Session = L.Find("session"), *Card = nullptr;
    if (!Kind || !Session || Session->V.K != Flat::Str || Session->V.Length == 0) return false;
    bool Cleared = Is(Kind->V, "cleared");
    if (Is(Kind->V, "session")) {
        C.Kind = LineKind::Session;
    } else if (Is(Kind->V, "alarm") || Cleared) {
        C.Kind = LineKind::Alarm;
    } else if (Is(Kind->V, "end")) {
        C.Kind = LineKind::End;
    } else if (Is(Kind->V, "card")) {
        long long N;
        Card = L.Find("card");
        if (!Card || !WholeNumber(Card->V, 1, 2147483647, N) || N < 1) return false;
        C.Kind = LineKind::Card;
        C.Card = N;
    } else {
        return false;
    }
    C.Session.assign(Session->V.Text, Session->V.Length);
    const std::vector<Field> &Fields = FieldsOf(C.Kind);
    std::vector<const Flat::Member *> Extra;
    for (size_t I = 0; I < L.NMembers; ++I) {
        const Flat::Member *M = &L.Members[I];
        if (M == Kind || M == Session || M == Card) continue;
        bool Known = false;
        for (const Field &F : Fields)
            if (M->KeyLength == std::strlen(F.Key) && std::memcmp(M->Key, F.Key, M->KeyLength) == 0) Known = true;
        if (!Known) Extra.push_back(M);
    }
    C.Fields.reserve(Fields.size() + 1);
    C.Null.reserve(Fields.size() + 1);
    for (const Field &F : Fields) {
        const Flat::Member *M = L.Find(F.Key);
        bool Missing = !M || M->V.K == Flat::Nothing;
        if (F.T == Type::Interrupted) {
            std::string CardText, Stage;
            const Flat::Value *IC = nullptr, *IS = nullptr;
            if (!Missing) {
                if (M->V.K != Flat::Obj) return false;
                for (size_t I = M->First; I < M->First + M->Count; ++I) {
                    const Flat::Value &V = L.Inner[I];
                    bool IsCard = V.KeyLength == 4 && std::memcmp(V.Key, "card", 4) == 0,
                         IsStage = V.KeyLength == 5 && std::memcmp(V.Key, "stage", 5) == 0;
                    if (!IsCard && !IsStage) continue;
                    const Flat::Value *&Slot = IsCard ? IC : IS;
                    if (Slot) return false;  // a key twice: the full parser's way
                    Slot = &V;
                }
                long long N;
                if (IC && !WholeNumber(*IC, -2147483647LL - 1, 2147483647LL, N)) return false;
                if (IC) CardText = std::to_string(N);
                if (IS && IS->K != Flat::Str) return false;
                if (IS) Stage.assign(IS->Text, IS->Length);
            }
            C.Fields.push_back(CardText);
            C.Null.push_back(!IC);
            C.Fields.push_back(Stage);
            C.Null.push_back(!IS);
            continue;
        }
        std::string Value;
        if (!Missing && !FlatField(L, *M, F.T, Value)) return false;
        C.Fields.push_back(std::move(Value));
        C.Null.push_back(Missing);
    }
    if (C.Kind == LineKind::Alarm && !FinishAlarm(C, Cleared).empty()) return false;  // the full parser says why
    return FlatExtra(Extra, C.Extra);
}

Classified ClassifyLine(const std::string &Line) {
    Classified C;
    if (ClassifyPlainLine(Line, C)) return C;
    return ClassifyLineFully(Line);
}

Classified ClassifyLineFully(const std::string &Line) {
    // A record nests two levels; the parser, jsonb and this file's walks
    // over a value all recurse.
    if (Depth(Line, MaxNesting) > MaxNesting) return Unparsed("nested deeper than " + std::to_string(MaxNesting));
    Json J = Json::parse(Line, nullptr, false);
    if (J.is_discarded()) return Unparsed("not JSON");
    if (!J.is_object()) return Unparsed("not a JSON object");
    if (HoldsZero(J)) return Unparsed("a text holds a zero character");
    auto Kind = J.find("record");
    if (Kind == J.end() || !Kind->is_string()) return Unparsed("no \"record\" kind");
    auto Session = J.find("session");
    if (Session == J.end() || !Session->is_string() || Session->get_ref<const std::string &>().empty())
        return Unparsed("no \"session\" id");
    Classified C;
    C.Session = Session->get<std::string>();
    const std::string &K = Kind->get_ref<const std::string &>();
    if (K == "session") {
        C.Kind = LineKind::Session;
    } else if (K == "alarm" || K == "cleared") {
        C.Kind = LineKind::Alarm;
    } else if (K == "end") {
        C.Kind = LineKind::End;
    } else if (K == "card") {
        auto Card = J.find("card");
        if (Card == J.end() || !Card->is_number_integer()) return Unparsed("a card record without its number");
        long long N = Card->get<long long>();
        if (N < 1 || N > 2147483647) return Unparsed("a card number out of range");
        C.Kind = LineKind::Card;
        C.Card = N;
    } else {
        return Unparsed("an unknown record kind");
    }
    Json Extra = Json::object();
    for (auto It = J.begin(); It != J.end(); ++It)
        if (It.key() != "record" && It.key() != "session" && !(C.Kind == LineKind::Card && It.key() == "card"))
            Extra[It.key()] = It.value();
    for (const Field &F : FieldsOf(C.Kind)) {
        auto V = J.find(F.Key);
        bool Missing = V == J.end() || V->is_null();
        if (V != J.end()) Extra.erase(F.Key);
        if (F.T == Type::Interrupted) {
            std::string Card, Stage, Why;
            bool Have = !Missing;
            if (Have) {
                if (!V->is_object()) return Unparsed("field \"interrupted\" is not an object");
                auto IC = V->find("card"), IS = V->find("stage");
                if (IC != V->end() && !Convert(*IC, Type::Int, Card, Why))
                    return Unparsed("field \"interrupted\" card " + Why);
                if (IS != V->end() && !Convert(*IS, Type::Text, Stage, Why))
                    return Unparsed("field \"interrupted\" stage " + Why);
                C.Fields.push_back(Card);
                C.Null.push_back(IC == V->end());
                C.Fields.push_back(Stage);
                C.Null.push_back(IS == V->end());
            } else {
                C.Fields.insert(C.Fields.end(), 2, "");
                C.Null.insert(C.Null.end(), 2, true);
            }
            continue;
        }
        std::string Value, Why;
        if (!Missing && !Convert(*V, F.T, Value, Why))
            return Unparsed("field \"" + std::string(F.Key) + "\" " + Why);
        C.Fields.push_back(Value);
        C.Null.push_back(Missing);
    }
    if (C.Kind == LineKind::Alarm) {
        std::string Why = FinishAlarm(C, K == "cleared");
        if (!Why.empty()) return Unparsed(Why);
    }
    C.Extra = Extra.dump();
    return C;
}

std::string PrintableText(const std::string &Line) {
    static const char Hex[] = "0123456789abcdef";
    std::string Out;
    Out.reserve(Line.size());
    for (char Byte : Line) {
        unsigned char C = static_cast<unsigned char>(Byte);
        if (C >= 0x20 && C <= 0x7E && C != '\\') {
            Out += static_cast<char>(C);
        } else if (C == '\\') {
            Out += "\\\\";
        } else {
            Out += "\\x";
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        }
    }
    return Out;
}

size_t JunkBefore(const std::string &Line) {
    const std::string Start = "{\"record\":";
    size_t At = Line.rfind(Start);
    return At == std::string::npos ? 0 : At;
}
