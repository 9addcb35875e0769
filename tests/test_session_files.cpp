// The session's two outputs at the level of their calls: the event stream's
// descriptor (which ones are taken, what a reader sees when the stream ends,
// a signal's leftover errno) and the record file's appends (a line whole or
// not at all, on any descriptor, a leftover errno changing nothing).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "events.h"
#include "in_child.h"
#include "records.h"
#include "stages.h"
#include "words.h"
#include "support/temp_path.h"

namespace {

std::string ReadAll(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// What the pipe's reading end holds now; "<end>" appended when the writing
// end is closed everywhere.
std::string Drain(int Fd) {
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
    std::string Got;
    char Buf[4096];
    for (;;) {
        ssize_t N = read(Fd, Buf, sizeof Buf);
        if (N == 0) return Got + "<end>";
        if (N < 0) return Got;
        Got.append(Buf, static_cast<size_t>(N));
    }
}

// --- The event stream's descriptor ------------------------------------------

// Descriptor 3 is made a pipe's writing end (whatever the test process had
// there is put back after).
class AtThree {
  public:
    AtThree() {
        saved_ = fcntl(3, F_DUPFD_CLOEXEC, 10);  // -1 when 3 is not open
        int Made[2];
        if (pipe(Made) != 0) return;
        // Both ends above 10 first: with 3 free, the pipe itself may be 3 and 4.
        Ends[0] = fcntl(Made[0], F_DUPFD_CLOEXEC, 10);
        int Writer = fcntl(Made[1], F_DUPFD_CLOEXEC, 10);
        close(Made[0]);
        close(Made[1]);
        dup2(Writer, 3);
        close(Writer);
        Ends[1] = 3;
    }
    ~AtThree() {
        close(Ends[0]);
        if (saved_ >= 0) {
            dup2(saved_, 3);
            close(saved_);
        } else {
            close(3);
        }
    }
    int Ends[2] = {-1, -1};

  private:
    int saved_ = -1;
};

TEST(EventDescriptor, TakenFromThreeUpOpenForWritingAndMadeNonBlocking) {
    AtThree Three;
    ASSERT_EQ(Three.Ends[1], 3);
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    std::string ReadOnly = TempPath("read-only");
    std::ofstream(ReadOnly) << "x";
    int File = open(ReadOnly.c_str(), O_RDONLY);  // its flags are 0: O_RDONLY alone
    ASSERT_GE(File, 0);
    int Closed = Pipe[0] + 100;
    ASSERT_EQ(fcntl(Closed, F_GETFD), -1);
    const struct {
        long long Descriptor;
        const char *Says;  // "" when taken
    } Cases[] = {
        {0, "it needs a descriptor number from 3 up"},
        {2, "it needs a descriptor number from 3 up"},
        {3, ""},
        {Pipe[1], ""},
        {1000001, "it needs a descriptor number from 3 up"},
        {Closed, "not an open descriptor"},
        {Pipe[0], "not open for writing"},
        {File, "not open for writing"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Descriptor);
        int Before = C.Descriptor < 1000000 ? fcntl(static_cast<int>(C.Descriptor), F_GETFL) : -1;
        EventStream Stream;
        EXPECT_EQ(Stream.Open(C.Descriptor), C.Says);
        EXPECT_EQ(Stream.IsOpen(), !*C.Says);
        if (*C.Says) {
            // A descriptor refused is left as it was.
            if (Before >= 0) {
                EXPECT_EQ(fcntl(static_cast<int>(C.Descriptor), F_GETFL), Before);
            }
            continue;
        }
        // A reader that stops reading must never hold up the card.
        EXPECT_TRUE(fcntl(static_cast<int>(C.Descriptor), F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(Stream.Send("{\"event\":\"end\"}\n", true));
        // Taken to be closed with the stream: the descriptor is given back dup'ed.
        int Copy = dup(static_cast<int>(C.Descriptor));
        Stream.Close();
        dup2(Copy, static_cast<int>(C.Descriptor));
        close(Copy);
    }
    EXPECT_EQ(Drain(Three.Ends[0]), "{\"event\":\"end\"}\n");
    EXPECT_EQ(Drain(Pipe[0]), "{\"event\":\"end\"}\n");
    close(Pipe[0]);
    close(Pipe[1]);
    close(File);
}

// Closing the stream closes its descriptor: the reader sees the stream end
// then, not only when the program has gone; nothing more is written, and a
// stream opened again writes to its new descriptor only.
TEST(EventDescriptor, ClosedTheReaderSeesItsEndAndNothingMoreIsWritten) {
    int First[2], Second[2];
    ASSERT_EQ(pipe(First), 0);
    ASSERT_EQ(pipe(Second), 0);
    EventStream Stream;
    ASSERT_EQ(Stream.Open(First[1]), "");
    EXPECT_TRUE(Stream.Send("{\"n\":1}\n"));
    Stream.Close();
    EXPECT_FALSE(Stream.IsOpen());
    EXPECT_EQ(fcntl(First[1], F_GETFD), -1) << "the descriptor is still open";
    EXPECT_EQ(Drain(First[0]), "{\"n\":1}\n<end>");
    EXPECT_TRUE(Stream.Send("{\"n\":2}\n", true));  // closed: nothing to say, nothing written
    ASSERT_EQ(Stream.Open(Second[1]), "");
    EXPECT_TRUE(Stream.Send("{\"n\":3}\n"));
    Stream.Close();
    EXPECT_EQ(Drain(Second[0]), "{\"n\":3}\n<end>");
    close(First[0]);
    close(Second[0]);
}

// A signal caught earlier leaves errno at EINTR: a write that succeeds is
// not taken for one interrupted, and each line is written once.
TEST(EventDescriptor, ALeftoverInterruptWritesEachLineOnce) {
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    EventStream Stream;
    ASSERT_EQ(Stream.Open(Ends[1]), "");
    for (const char *Line : {"{\"n\":1}\n", "{\"n\":2}\n"}) {
        errno = EINTR;
        EXPECT_TRUE(Stream.Send(Line, true));
    }
    EXPECT_EQ(Stream.Dropped(), 0);
    Stream.Close();
    EXPECT_EQ(Drain(Ends[0]), "{\"n\":1}\n{\"n\":2}\n<end>");
    close(Ends[0]);
}

// A line of Width bytes (its newline included).
std::string Sized(int N, size_t Width) {
    std::string Head = "{\"n\":" + std::to_string(N) + ",\"pad\":\"";
    return Head + std::string(Width - Head.size() - 3, 'x') + "\"}\n";
}

// A reader that takes nothing (its pipe full) while the queue fills up to
// its bound: a line that no longer fits is dropped; a later line that would
// fit, but not with the word of the drop before it, is dropped too, so that
// the count always comes before the first line after the gap.
TEST(EventDescriptor, TheCountOfLinesDroppedComesBeforeAnyLineAfterThem) {
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    fcntl(Ends[1], F_SETFL, fcntl(Ends[1], F_GETFL) | O_NONBLOCK);
    std::string Full;  // what the pipe holds before the stream's first line
    while (write(Ends[1], "#", 1) == 1)
        Full += "#";
    EventStream Stream;
    ASSERT_EQ(Stream.Open(Ends[1]), "");
    const size_t Note = std::string("{\"event\":\"dropped\",\"count\":1}\n").size();
    std::string Want;
    int N = 0;
    while ((N + 1) * 1000 <= static_cast<int>(EVENTS_QUEUE_MAX)) {  // queued up to the bound
        Stream.Send(Sized(++N, 1000));
        Want += Sized(N, 1000);
    }
    EXPECT_EQ(Stream.Dropped(), 0);
    Stream.Send(Sized(++N, 1000));  // past the bound
    EXPECT_EQ(Stream.Dropped(), 1);
    size_t Room = EVENTS_QUEUE_MAX - Want.size();
    ASSERT_GE(Room, Note + 12);
    Stream.Send(Sized(++N, Room - Note + 1));  // fits alone, not after the count
    EXPECT_EQ(Stream.Dropped(), 2);
    // The reader takes everything from now on.
    std::string Got = Drain(Ends[0]);
    for (int Tick = 0; Got.size() < Full.size() + Want.size() && Tick < 1000; ++Tick) {
        Stream.Send("", true);
        Got += Drain(Ends[0]);
    }
    Stream.Send("{\"event\":\"end\"}\n", true);
    Stream.Close();
    Got += Drain(Ends[0]);
    close(Ends[0]);
    EXPECT_EQ(Got, Full + Want + "{\"event\":\"dropped\",\"count\":2}\n{\"event\":\"end\"}\n<end>");
}

// A reader gone ends the stream: the line that finds it gone says so (false),
// once; later lines are not written and say nothing.
TEST(EventDescriptor, AReaderGoneIsToldOnce) {
    signal(SIGPIPE, SIG_IGN);  // as the program does: a reader gone is EPIPE
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    close(Ends[0]);
    EventStream Stream;
    ASSERT_EQ(Stream.Open(Ends[1]), "");
    EXPECT_FALSE(Stream.Send("{\"n\":1}\n", true));
    EXPECT_TRUE(Stream.Send("{\"n\":2}\n", true));
    EXPECT_TRUE(Stream.Send("{\"n\":3}\n"));
    Stream.Close();
}

// --- The session's words -----------------------------------------------------

// Stages as the status line and the record file say them, a secret's
// digits as their own stage; the device as the operator reads it (its name
// escaped), by its kind.
TEST(SessionWords, StagesAndDevicesInWords) {
    const struct {
        int Stage, Number, Of;
        const char *Words, *Name;
    } Stages[] = {
        {STAGE_WAIT_CARD, 0, 0, "waiting for a card", "wait_card"},
        {STAGE_LINK_CODE, 0, 0, "linking", "link"},
        {STAGE_KEY, 1, 2, "key 1 of 2", "key"},
        {STAGE_KEY_DIGITS, 2, 2, "key 2 of 2", "key"},
        {STAGE_USERID, 0, 0, "user ID", "user_id"},
        {STAGE_PIN_DIGITS, 0, 0, "PIN", "pin"},
        {STAGE_CARD_OUT, 0, 0, "take the card out", "card_out"},
    };
    for (const auto &S : Stages) {
        EXPECT_EQ(StageWords(S.Stage, S.Number, S.Of), S.Words) << S.Stage;
        EXPECT_STREQ(StageName(S.Stage), S.Name) << S.Stage;
    }
    const struct {
        const char *Device, *Words;
    } Devices[] = {
        {"sim", "simulated bench"},
        {"rfc2217://127.0.0.1:4001", "rfc2217://127.0.0.1:4001 (network serial port)"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0 (serial device)"},
        {"/dev/serial/by-id/usb-\x1b[2J", "/dev/serial/by-id/usb-\\x1b[2J (serial device)"},
        {"/dev/tty\x01", "/dev/tty\\x01 (serial device)"},
    };
    for (const auto &D : Devices)
        EXPECT_EQ(DeviceWords(D.Device), D.Words) << D.Device;
}

// --- The record file's lines -------------------------------------------------

TEST(RecordLines, EachKindOfValueAsJsonWritesIt) {
    JsonLine Inner;
    Inner.Add("card", 2).Add("stage", "wait_card");
    const struct {
        std::string Got, Want;
    } Cases[] = {
        {JsonLine().Text(), "{}\n"},
        {JsonLine().Add("a", "x").Add("n", -12).Add("l", 7L).Add("ll", 1234567890123LL).Text(),
         "{\"a\":\"x\",\"n\":-12,\"l\":7,\"ll\":1234567890123}\n"},
        {JsonLine().AddBool("t", true).AddBool("f", false).Object(), "{\"t\":true,\"f\":false}"},
        {JsonLine().AddStrings("none", {}).AddStrings("one", {"FE006512"}).AddStrings("two", {"a\"b", "c"}).Object(),
         "{\"none\":[],\"one\":[\"FE006512\"],\"two\":[\"a\\\"b\",\"c\"]}"},
        {JsonLine().Add("record", "end").AddJson("interrupted", Inner.Object()).AddJson("yield", "66.7").Object(),
         "{\"record\":\"end\",\"interrupted\":{\"card\":2,\"stage\":\"wait_card\"},\"yield\":66.7}"},
        {JsonString("\x1b[2J\xc3\xa9\\"), "\"\\u001b[2J\\u00c3\\u00a9\\\\\""},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(C.Got, C.Want);
}

// Appending needs an open file; the answer says it is not.
TEST(RecordAppend, AFileNotOpenIsSaidSo) {
    RecordFile File;
    EXPECT_FALSE(File.IsOpen());
    EXPECT_EQ(File.Append("{}\n"), "the file is not open");
    std::string Path = TempPath("closed.jsonl");
    ASSERT_EQ(File.Open(Path), "");
    EXPECT_EQ(File.Append("{\"n\":1}\n"), "");
    File.Close();
    EXPECT_EQ(File.Append("{\"n\":2}\n"), "the file is not open");
    EXPECT_EQ(ReadAll(Path), "{\"n\":1}\n");
}

// A signal caught earlier leaves errno at EINTR: the write, the flush to
// disk and the lock each succeed once and the line is in the file once. A
// call that took the leftover for an interruption would go on for ever: it
// runs in a child, within a bound.
TEST(RecordAppend, ALeftoverInterruptAppendsTheLineOnce) {
    std::string Path = TempPath("eintr.jsonl");
    std::string Report = InChild("appends a line with errno left at EINTR", [&Path] {
        struct rlimit Limit;  // a runaway write ends the child at 1 MiB
        getrlimit(RLIMIT_FSIZE, &Limit);
        Limit.rlim_cur = 1 << 20;
        setrlimit(RLIMIT_FSIZE, &Limit);
        signal(SIGXFSZ, SIG_DFL);
        std::string Why;
        int Fd = OpenForAppend(Path, Why);
        if (Fd < 0) return "open: " + Why;
        errno = EINTR;
        std::string First = AppendDurably(Fd, "{\"n\":1}\n");
        errno = EINTR;
        HoldRecordFile(Fd, true);
        errno = EINTR;
        HoldRecordFile(Fd, false);
        errno = EINTR;
        std::string Second = AppendDurably(Fd, "{\"n\":2}\n");
        CloseRecordFile(Fd);
        return "[" + First + "][" + Second + "]";
    });
    EXPECT_EQ(Report, "[][]");
    EXPECT_EQ(ReadAll(Path), "{\"n\":1}\n{\"n\":2}\n");
}

// The file's room runs out in the middle of a line (a file-size limit
// stands for a full disk here): the line is refused and what it added cut
// off again, whether the file was empty or not; the file holds whole lines.
TEST(RecordAppend, ALineWrittenOnlyInPartIsCutOffAgain) {
    const std::string Line = "{\"record\":\"card\",\"card\":1}\n";  // 27 bytes
    const struct {
        const char *Before;
        long Room;  // bytes the file may hold
    } Cases[] = {{"", 10}, {"{\"n\":0}\n", 20}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Before);
        std::string Path = TempPath("part.jsonl");
        unlink(Path.c_str());
        std::ofstream(Path) << C.Before;
        std::string Report = InChild("appends beyond its file-size limit", [&] {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit stops short instead
            struct rlimit Limit;
            getrlimit(RLIMIT_FSIZE, &Limit);
            Limit.rlim_cur = static_cast<rlim_t>(C.Room);
            if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) return std::string("setrlimit failed");
            std::string Why;
            int Fd = OpenForAppend(Path, Why);
            if (Fd < 0) return "open: " + Why;
            Why = AppendDurably(Fd, Line);
            CloseRecordFile(Fd);
            return Why;
        });
        EXPECT_EQ(Report, "the record was written only in part (disk full?)");
        EXPECT_EQ(ReadAll(Path), C.Before);
    }
}

// Started with its standard input closed, the program's record file is
// descriptor 0: it is a file like any other (a line cut short is ended, a
// line appended).
TEST(RecordAppend, AFileOpenedAsDescriptorZeroIsUsedLikeAnyOther) {
    std::string Path = TempPath("zero.jsonl");
    std::ofstream(Path) << "{\"record\":\"card\",\"ca";  // cut short by a crash
    std::string Report = InChild("opens the record file with its standard input closed", [&Path] {
        close(0);
        RecordFile File;
        std::string Opened = File.Open(Path);
        std::string Appended = File.Append("{\"n\":1}\n");
        return "fd " + std::to_string(File.Descriptor()) + " [" + Opened + "][" + Appended + "]";
    });
    EXPECT_EQ(Report, "fd 0 [][]");
    EXPECT_EQ(ReadAll(Path), "{\"record\":\"card\",\"ca\n{\"n\":1}\n");
}

}  // namespace
