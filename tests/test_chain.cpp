// SHA-256 and HMAC-SHA256 against the published vectors (FIPS 180-4's
// examples, RFC 4231's test cases), on both compressions; the chain values
// against OpenSSL's digests; the session verifier over lines tampered with.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "record_chain.h"
#include "sha256.h"
#include "verify.h"

namespace {

std::string Hex(const uint8_t *P, size_t N) {
    static const char D[] = "0123456789abcdef";
    std::string S;
    for (size_t I = 0; I < N; ++I) {
        S += D[P[I] >> 4];
        S += D[P[I] & 15];
    }
    return S;
}

std::string Bytes(const char *HexText) {
    std::string S;
    for (size_t I = 0; HexText[I] && HexText[I + 1]; I += 2)
        S += static_cast<char>(std::stoi(std::string(HexText + I, 2), nullptr, 16));
    return S;
}

// Both ways of the compression: the portable rounds, and the processor's
// SHA extensions where it has them.
class BothWays : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!GetParam() && !Sha256ExtensionsPresent()) GTEST_SKIP() << "no SHA extensions on this processor";
        Sha256UsePortable(GetParam());
        if (!GetParam()) {
            ASSERT_TRUE(Sha256Fast());
        }
    }
    void TearDown() override { Sha256UsePortable(false); }
};

std::string Digest(const std::string &M) {
    uint8_t D[32];
    Sha256Of(M.data(), M.size(), D);
    return Hex(D, 32);
}

TEST_P(BothWays, Sha256GivesThePublishedDigests) {
    struct Case {
        std::string Message, Digest;
    } Cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnop"
         "qrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &C : Cases) {
        EXPECT_EQ(Digest(C.Message), C.Digest) << C.Message.size() << " bytes";
        // The same fed in pieces of every size up to 130 bytes.
        for (size_t Piece = 1; Piece <= 130 && C.Message.size() < 200; ++Piece) {
            Sha256 H;
            for (size_t At = 0; At < C.Message.size(); At += Piece)
                H.Add(C.Message.data() + At, std::min(Piece, C.Message.size() - At));
            uint8_t D[32];
            H.Finish(D);
            EXPECT_EQ(Hex(D, 32), C.Digest) << "pieces of " << Piece;
        }
    }
}

TEST_P(BothWays, HmacGivesRfc4231sResults) {
    struct Case {
        std::string Key, Data, Mac;
    } Cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {Bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case &C : Cases) {
        HmacSha256 H(C.Key.data(), C.Key.size());
        const void *Parts[1] = {C.Data.data()};
        size_t Lengths[1] = {C.Data.size()};
        uint8_t Out[32];
        H.Mac(Parts, Lengths, 1, Out);
        EXPECT_EQ(Hex(Out, 32).substr(0, C.Mac.size()), C.Mac) << C.Data;
    }
}

INSTANTIATE_TEST_SUITE_P(Compression, BothWays, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &I) { return I.param ? "Portable" : "Extensions"; });

// The chain as record_chain.h defines it, computed with OpenSSL:
// c_n = MAC(c_(n-1) || N(n) || SHA-256(B_n)).
std::string OpenSslNext(const std::string *Key, const std::string &Prev, uint64_t N, const std::string &Body) {
    std::string M = Prev;
    for (int I = 7; I >= 0; --I)
        M += static_cast<char>((N >> (8 * I)) & 0xFF);
    unsigned char BodyDigest[32];
    unsigned Len = 32;
    EVP_Digest(Body.data(), Body.size(), BodyDigest, &Len, EVP_sha256(), nullptr);
    M.append(reinterpret_cast<char *>(BodyDigest), 32);
    unsigned char Out[32];
    if (Key)
        HMAC(EVP_sha256(), Key->data(), int(Key->size()), reinterpret_cast<const unsigned char *>(M.data()),
             M.size(), Out, &Len);
    else
        EVP_Digest(M.data(), M.size(), Out, &Len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char *>(Out), 32);
}

TEST(Chain, ValuesAreTheDefinitionsKeyedAndPlain) {
    const std::string Key = Bytes("00112233445566778899aabbccddeeff");
    for (const std::string *K : {static_cast<const std::string *>(nullptr), &Key}) {
        ChainMac Mac;
        if (K) Mac.UseKey(reinterpret_cast<const uint8_t *>(K->data()), K->size());
        ChainState State;
        ChainBegin(Mac, "S/1", State);
        std::string Prev = OpenSslNext(K, "", 0, "");  // placeholder, replaced below
        {
            std::string Start = "intlzr record chain 1\nS/1";
            unsigned char Out[32];
            unsigned Len = 32;
            if (K)
                HMAC(EVP_sha256(), K->data(), int(K->size()), reinterpret_cast<const unsigned char *>(Start.data()),
                     Start.size(), Out, &Len);
            else
                EVP_Digest(Start.data(), Start.size(), Out, &Len, EVP_sha256(), nullptr);
            Prev.assign(reinterpret_cast<char *>(Out), 32);
        }
        for (uint64_t N = 1; N <= 3; ++N) {
            std::string Object = "{\"record\":\"card\",\"session\":\"S/1\",\"card\":" + std::to_string(N) + "}";
            std::string Line = ChainSeal(Mac, State, Object);
            std::string Body = Object.substr(0, Object.size() - 1);
            Prev = OpenSslNext(K, Prev, N, Body);
            EXPECT_EQ(Line, Body + ",\"chain\":\"" + Hex(reinterpret_cast<const uint8_t *>(Prev.data()), 32) + "\"}");
            size_t BodyLength = 0;
            uint8_t Value[32];
            ASSERT_TRUE(SplitChainLine(Line.data(), Line.size(), BodyLength, Value));
            EXPECT_EQ(BodyLength, Body.size());
            EXPECT_EQ(std::string(reinterpret_cast<char *>(Value), 32), Prev);
        }
    }
}

TEST(Chain, ARecordKeyIs32HexadecimalDigits) {
    uint8_t K[16];
    EXPECT_TRUE(ParseRecordKey("00112233445566778899AAbbccddeeff", 32, K));
    EXPECT_EQ(Hex(K, 16), "00112233445566778899aabbccddeeff");
    EXPECT_FALSE(ParseRecordKey("00112233445566778899aabbccddeef", 31, K));
    EXPECT_FALSE(ParseRecordKey("00112233445566778899aabbccddeefg", 32, K));
}

// A session's lines as intlzr writes them: session, Cards cards, end.
std::vector<std::string> SessionLines(const ChainMac &Mac, const std::string &Id, int Cards, bool End = true) {
    ChainState State;
    ChainBegin(Mac, Id, State);
    std::vector<std::string> L;
    std::string Head = "{\"record\":\"session\",\"session\":\"" + Id + "\",\"version\":\"1\",\"chain_keyed\":" +
                       (Mac.Keyed() ? "true" : "false") + "}";
    L.push_back(ChainSeal(Mac, State, Head));
    for (int C = 1; C <= Cards; ++C)
        L.push_back(ChainSeal(Mac, State,
                              "{\"record\":\"card\",\"session\":\"" + Id + "\",\"card\":" + std::to_string(C) +
                                  ",\"code\":-5,\"passed\":false}"));
    if (End)
        L.push_back(ChainSeal(Mac, State,
                              "{\"record\":\"end\",\"session\":\"" + Id + "\",\"cards\":" + std::to_string(Cards) + "}"));
    return L;
}

std::vector<SessionCheck> Check(const std::vector<std::string> &Lines, const ChainMac *Key) {
    ChainVerifier V(Key);
    for (size_t I = 0; I < Lines.size(); ++I)
        V.Line(0, static_cast<long long>(I + 1), Lines[I].data(), Lines[I].size());
    return V.Finish();
}

TEST(Verify, EachTamperingIsFoundAtItsLineAndNamed) {
    ChainMac Plain;
    const std::vector<std::string> L = SessionLines(Plain, "S/1", 6);  // lines 1 to 8
    auto Edit = [](std::string S) {
        S.replace(S.find("\"passed\":false"), 14, "\"passed\":true");
        return S;
    };
    struct Case {
        const char *What;
        std::vector<std::string> Lines;
        ChainVerdict Verdict;
        ChainMisfit Misfit;
        long long Line;
    } Cases[] = {
        {"intact", L, ChainVerdict::Intact, ChainMisfit::None, 0},
        {"edited", {L[0], L[1], L[2], Edit(L[3]), L[4], L[5], L[6], L[7]}, ChainVerdict::Broken, ChainMisfit::Edited, 4},
        {"last card edited", {L[0], L[1], L[2], L[3], L[4], L[5], Edit(L[6]), L[7]}, ChainVerdict::Broken,
         ChainMisfit::Edited, 7},
        {"removed", {L[0], L[1], L[2], L[4], L[5], L[6], L[7]}, ChainVerdict::Broken, ChainMisfit::Removed, 4},
        {"two removed", {L[0], L[1], L[4], L[5], L[6], L[7]}, ChainVerdict::Broken, ChainMisfit::Removed, 3},
        {"last card removed", {L[0], L[1], L[2], L[3], L[4], L[5], L[7]}, ChainVerdict::Broken, ChainMisfit::Removed,
         7},
        {"session record removed", {L[1], L[2], L[3], L[4], L[5], L[6], L[7]}, ChainVerdict::Broken,
         ChainMisfit::Removed, 1},
        {"inserted", {L[0], L[1], L[2], L[2], L[3], L[4], L[5], L[6], L[7]}, ChainVerdict::Broken,
         ChainMisfit::Inserted, 4},
        {"swapped", {L[0], L[1], L[3], L[2], L[4], L[5], L[6], L[7]}, ChainVerdict::Broken, ChainMisfit::Reordered, 3},
        {"moved later", {L[0], L[1], L[3], L[4], L[2], L[5], L[6], L[7]}, ChainVerdict::Broken,
         ChainMisfit::Reordered, 3},
        {"moved earlier", {L[0], L[1], L[4], L[2], L[3], L[5], L[6], L[7]}, ChainVerdict::Broken,
         ChainMisfit::Reordered, 3},
        {"after the end", {L[0], L[1], L[2], L[3], L[4], L[5], L[6], L[7], L[6]}, ChainVerdict::Broken,
         ChainMisfit::AfterEnd, 9},
        {"tail cut", {L[0], L[1], L[2], L[3]}, ChainVerdict::NotClosed, ChainMisfit::None, 0},
        {"last line cut short", {L[0], L[1], L[2], L[3].substr(0, 80)}, ChainVerdict::NotClosed, ChainMisfit::None, 0},
        // No crash leaves a line cut short with more of its session after it.
        {"a line cut short, more after it", {L[0], L[1], L[2].substr(0, 80), L[3], L[4]}, ChainVerdict::Broken,
         ChainMisfit::Edited, 3},
        {"no chain", {"{\"record\":\"session\",\"session\":\"S/1\"}"}, ChainVerdict::Unchained, ChainMisfit::None, 0},
    };
    for (const Case &C : Cases) {
        std::vector<SessionCheck> R = Check(C.Lines, nullptr);
        ASSERT_EQ(R.size(), 1u) << C.What;
        EXPECT_EQ(R[0].Verdict, C.Verdict) << C.What;
        EXPECT_EQ(R[0].Misfit, C.Misfit) << C.What;
        EXPECT_EQ(R[0].Line, C.Line) << C.What;
    }
}

TEST(Verify, AKeyedChainNeedsItsKeyAndAKeyRefusesAPlainChain) {
    const uint8_t K[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t Other[16] = {9};
    ChainMac Keyed, Wrong, Plain;
    Keyed.UseKey(K, 16);
    Wrong.UseKey(Other, 16);
    std::vector<std::string> KeyedLines = SessionLines(Keyed, "S/2", 2);
    std::vector<std::string> PlainLines = SessionLines(Plain, "S/2", 2);
    EXPECT_EQ(Check(KeyedLines, &Keyed)[0].Verdict, ChainVerdict::Intact);
    EXPECT_EQ(Check(KeyedLines, nullptr)[0].Verdict, ChainVerdict::NotChecked);
    SessionCheck W = Check(KeyedLines, &Wrong)[0];
    EXPECT_EQ(W.Verdict, ChainVerdict::Broken);
    EXPECT_EQ(W.Line, 1);
    SessionCheck P = Check(PlainLines, &Keyed)[0];
    EXPECT_EQ(P.Verdict, ChainVerdict::Broken);
    EXPECT_EQ(P.Misfit, ChainMisfit::NotKeyed);
    // A forger who says "keyed" over a plain chain is caught at line 1.
    std::vector<std::string> Claim = PlainLines;
    std::string Head = Claim[0].substr(0, Claim[0].find(",\"chain\":"));
    Head.replace(Head.find("\"chain_keyed\":false"), 19, "\"chain_keyed\":true");
    ChainState S;
    ChainBegin(Plain, "S/2", S);
    Claim[0] = ChainSeal(Plain, S, Head + "}");
    EXPECT_EQ(Check(Claim, &Keyed)[0].Line, 1);
    EXPECT_EQ(Check(Claim, &Keyed)[0].Verdict, ChainVerdict::Broken);
}

TEST(Verify, SessionsOfOneFileInterleavedAndStrayLinesCountedApart) {
    ChainMac Plain;
    std::vector<std::string> A = SessionLines(Plain, "A/1", 3), B = SessionLines(Plain, "B/2", 3, false), Mixed;
    for (size_t I = 0; I < A.size(); ++I) {
        Mixed.push_back(A[I]);
        if (I < B.size()) Mixed.push_back(B[I]);
        if (I == 1) Mixed.push_back("not a record");
        if (I == 2) Mixed.push_back("{\"record\":\"card\",\"sess");
    }
    ChainVerifier V(nullptr);
    for (size_t I = 0; I < Mixed.size(); ++I)
        V.Line(0, static_cast<long long>(I + 1), Mixed[I].data(), Mixed[I].size());
    std::vector<SessionCheck> R = V.Finish();
    ASSERT_EQ(R.size(), 2u);
    EXPECT_EQ(R[0].Verdict, ChainVerdict::Intact);
    EXPECT_EQ(R[1].Verdict, ChainVerdict::NotClosed);
    EXPECT_EQ(V.Strays(), 1);
    EXPECT_EQ(V.StrayLine(), 5);
    EXPECT_EQ(V.CutShort(), 1);
    ChainCounts N = ChainVerifier::Count(R, V.Strays());
    EXPECT_EQ(N.Sessions, 2);
    EXPECT_EQ(N.Intact, 1);
    EXPECT_EQ(N.NotClosed, 1);
}

}  // namespace
