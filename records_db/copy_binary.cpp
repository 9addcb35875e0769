#include "copy_binary.h"

#include <cstring>

namespace {

const char Signature[] = "PGCOPY\n\377\r\n";  // and a zero byte: 11 bytes
constexpr size_t SignatureSize = 11;

uint64_t Unsigned(const char *P, size_t N) {
    uint64_t V = 0;
    for (size_t I = 0; I < N; ++I) V = V << 8 | static_cast<unsigned char>(P[I]);
    return V;
}

}  // namespace

CopyBinaryReader::What CopyBinaryReader::Next(const char *Data, size_t N, report::RowText *Fields, size_t Count) {
    size_t At = 0;
    if (ended_) return Bad;
    if (!header_) {
        // Signature, flags (no bit this reader does not know), the header
        // extension's length and the extension (skipped).
        if (N < SignatureSize + 8 || std::memcmp(Data, Signature, SignatureSize) != 0) return Bad;
        uint64_t Flags = Unsigned(Data + SignatureSize, 4), Extension = Unsigned(Data + SignatureSize + 4, 4);
        if (Flags != 0 || Extension > N - SignatureSize - 8) return Bad;
        header_ = true;
        At = SignatureSize + 8 + Extension;
        if (At == N) return Header;
    }
    if (N - At < 2) return Bad;
    uint64_t Fieldcount = Unsigned(Data + At, 2);
    At += 2;
    if (Fieldcount == 0xFFFF) {
        ended_ = true;
        return At == N ? Trailer : Bad;
    }
    if (Fieldcount != Count) return Bad;
    for (size_t I = 0; I < Count; ++I) {
        if (N - At < 4) return Bad;
        uint64_t Length = Unsigned(Data + At, 4);
        At += 4;
        if (Length == 0xFFFFFFFF) {
            Fields[I] = report::RowText();
            continue;
        }
        if (Length > N - At) return Bad;
        Fields[I].P = Data + At;
        Fields[I].N = static_cast<size_t>(Length);
        At += static_cast<size_t>(Length);
    }
    return At == N ? Row : Bad;
}

bool CopyInt64(const report::RowText &F, int64_t &V) {
    if (!F.Has() || F.N != 8) return false;
    V = static_cast<int64_t>(Unsigned(F.P, 8));
    return true;
}

bool CopyInt32(const report::RowText &F, int32_t &V) {
    if (!F.Has() || F.N != 4) return false;
    V = static_cast<int32_t>(static_cast<uint32_t>(Unsigned(F.P, 4)));
    return true;
}

bool CopyBool(const report::RowText &F, bool &V) {
    if (!F.Has() || F.N != 1 || static_cast<unsigned char>(F.P[0]) > 1) return false;
    V = F.P[0] == 1;
    return true;
}

bool CopyTimeMs(const report::RowText &F, int64_t &Ms) {
    // Microseconds since 2000-01-01 00:00 UTC.
    int64_t Us = 0;
    if (!CopyInt64(F, Us)) return false;
    const int64_t From2000 = 946684800000LL;                    // ms from 1970 to 2000
    const int64_t Least = -62135596800000LL - From2000,         // 0001-01-01
        Most = 253402300799999LL - From2000;                    // 9999-12-31T23:59:59.999
    int64_t M = Us / 1000 - (Us % 1000 < 0);
    if (M < Least || M > Most) return false;
    Ms = M + From2000;
    return true;
}
