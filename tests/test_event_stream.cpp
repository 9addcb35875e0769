// The event stream's queue with a reader that falls behind: a pipe whose
// reader takes nothing for a while, then everything. Ordinary lines (stages)
// are dropped once the queue holds 64 KiB and counted; the lines a reader
// counts (cards, the end) are kept up to their own bound; the order of what
// arrives is the order sent, and the count of what was left out comes before
// the first line after the gap.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "events.h"

namespace {

std::string Line(const char *Kind, int N, size_t Width) {
    std::string L = "{\"event\":\"" + std::string(Kind) + "\",\"n\":" + std::to_string(N) + ",\"pad\":\"";
    L += std::string(Width > L.size() + 3 ? Width - L.size() - 3 : 0, 'x');
    return L + "\"}\n";
}

// What the pipe holds now, without waiting.
std::string Drain(int Fd) {
    std::string Got;
    char Buf[65536];
    for (;;) {
        ssize_t N = read(Fd, Buf, sizeof Buf);
        if (N <= 0) return Got;
        Got.append(Buf, static_cast<size_t>(N));
    }
}

std::vector<std::string> Lines(const std::string &Text) {
    std::vector<std::string> Out;
    size_t At = 0, End;
    while ((End = Text.find('\n', At)) != std::string::npos) {
        Out.push_back(Text.substr(At, End - At + 1));
        At = End + 1;
    }
    return Out;
}

class EventQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe(Ends), 0);
        fcntl(Ends[0], F_SETFL, fcntl(Ends[0], F_GETFL) | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
        fcntl(Ends[1], F_SETPIPE_SZ, 4096);  // as small as Linux allows: the queue does the holding
#endif
        ASSERT_EQ(Stream.Open(Ends[1]), "");
    }
    void TearDown() override {
        Stream.Close();
        close(Ends[0]);
    }
    // Reads until the reader has Text; each Send in between writes on.
    std::string ReadUntil(const std::string &Text) {
        std::string Got;
        for (int Tick = 0; Got.find(Text) == std::string::npos && Tick < 100000; ++Tick) {
            Got += Drain(Ends[0]);
            if (Got.find(Text) != std::string::npos) break;
            Stream.Send("", true);  // an empty line queues nothing and writes what waits
        }
        return Got;
    }
    int Ends[2] = {-1, -1};
    EventStream Stream;
};

TEST_F(EventQueue, AReaderBehindLosesStagesNotTheLinesItCounts) {
    // 2,000 stages of 200 bytes while nothing is read: about 64 KiB of them
    // queue (and 4 KiB in the pipe), the rest are dropped and counted.
    for (int I = 0; I < 2000; ++I)
        Stream.Send(Line("stage", I, 200));
    long Dropped = Stream.Dropped();
    EXPECT_GT(Dropped, 1500);
    EXPECT_LT(Dropped, 2000 - (60 * 1024) / 200);
    // Cards beyond the 64 KiB: every one kept (400 bytes each, 500 KiB).
    for (int I = 1; I <= 1250; ++I)
        Stream.Send(Line("card", I, 400), true);
    EXPECT_EQ(Stream.Dropped(), Dropped);
    // An ordinary line now still finds the queue full.
    Stream.Send(Line("stage", 9999, 200));
    EXPECT_EQ(Stream.Dropped(), Dropped + 1);
    Stream.Send(Line("end", 0, 100), true);

    std::vector<std::string> Got = Lines(ReadUntil("\"event\":\"end\""));
    ASSERT_FALSE(Got.empty());
    // The stages that arrived are the first ones, in order; then the count
    // of those left out before the cards; the cards 1 to 1,250 in order;
    // the later stage's drop; the end.
    size_t I = 0;
    int Stage = 0;
    while (I < Got.size() && Got[I].find("\"stage\"") != std::string::npos) {
        EXPECT_EQ(Got[I], Line("stage", Stage, 200));
        ++Stage, ++I;
    }
    EXPECT_EQ(Stage + Dropped, 2000);
    ASSERT_LT(I, Got.size());
    EXPECT_EQ(Got[I++], "{\"event\":\"dropped\",\"count\":" + std::to_string(Dropped) + "}\n");
    for (int Card = 1; Card <= 1250; ++Card, ++I) {
        ASSERT_LT(I, Got.size());
        ASSERT_EQ(Got[I], Line("card", Card, 400)) << "card " << Card;
    }
    ASSERT_LT(I + 1, Got.size());
    EXPECT_EQ(Got[I++], "{\"event\":\"dropped\",\"count\":1}\n");
    EXPECT_EQ(Got[I++], Line("end", 0, 100));
    EXPECT_EQ(I, Got.size());
}

TEST_F(EventQueue, KeptLinesHaveABoundToo) {
    // 1 MiB of kept lines unread: the rest is dropped and counted, never
    // more memory.
    for (int I = 1; I <= 3000; ++I)
        Stream.Send(Line("card", I, 500), true);
    long Dropped = Stream.Dropped();
    EXPECT_GE(Dropped, 3000 - (1024 * 1024 + 4096) / 500);
    EXPECT_LE(Dropped, 3000 - (1024 * 1024 - 4096) / 500);
    std::vector<std::string> Got = Lines(ReadUntil("\"event\":\"dropped\""));
    EXPECT_EQ(Got.size(), static_cast<size_t>(3000 - Dropped) + 1);
    EXPECT_EQ(Got.back(), "{\"event\":\"dropped\",\"count\":" + std::to_string(Dropped) + "}\n");
}

}  // namespace
