// The built intlzr and the files it appends to (the record file, the trace)
// when someone else may have prepared them: a planted symbolic link,
// another user's file, a file open to others are refused with one line and
// status 2, their targets left as they were. A file system that fills up
// leaves whole lines only, and the next session starts on a line of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "demo_env.h"
#include "../support/temp_path.h"

namespace {

struct Result {
    int Status = -1;
    std::string Out, Err;
};

std::string Slurp(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// A folder of the test's own, removed with what is in it.
struct Folder {
    std::string Path;
    Folder() {
        std::string Template = TempPath("intlzr_files_XXXXXX");
        if (mkdtemp(&Template[0])) Path = Template;
    }
    ~Folder() {
        if (Path.empty()) return;
        int Status = std::system(("rm -rf '" + Path + "'").c_str());
        (void)Status;  // the test launcher removes what is left
    }
    std::string operator/(const std::string &Name) const { return Path + "/" + Name; }
};

// Runs Program (intlzr or a shell) with Env and Args, Keys on its standard
// input; standard output and error are caught in files of Dir.
Result Start(const Env &E, const std::string &Program, const std::vector<std::string> &Args, const std::string &Keys,
             const Folder &Dir) {
    std::string InPath = Dir / "keys", OutPath = Dir / "out", ErrPath = Dir / "err";
    std::ofstream(InPath, std::ios::binary) << Keys;
    std::vector<std::string> Keep = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (const auto &KV : E)
        Keep.push_back(KV.first + "=" + KV.second);
    std::vector<std::string> ArgKeep = {Program};
    ArgKeep.insert(ArgKeep.end(), Args.begin(), Args.end());
    pid_t Pid = fork();
    if (Pid == 0) {
        int In = open(InPath.c_str(), O_RDONLY), Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(In, 0);
        dup2(Out, 1);
        dup2(Err, 2);
        ExecExactly(Program, ArgKeep, Keep);
    }
    Result R;
    R.Status = WaitStatus(Pid, 60000);
    R.Out = Slurp(OutPath);
    R.Err = Slurp(ErrPath);
    return R;
}

Result Intlzr(const std::vector<std::string> &Args, const Folder &Dir, const std::string &Keys = "a") {
    return Start(GoodEnv("ok"), INTLZR_BIN, Args, Keys, Dir);
}

// A file of Text with exactly Mode.
void Make(const std::string &Path, const std::string &Text, mode_t Mode) {
    std::ofstream(Path, std::ios::binary) << Text;
    ASSERT_EQ(chmod(Path.c_str(), Mode), 0);
}

mode_t ModeOf(const std::string &Path) {
    struct stat St;
    return stat(Path.c_str(), &St) == 0 ? (St.st_mode & 07777) : 0;
}

long Count(const std::string &Text, char C) {
    return static_cast<long>(std::count(Text.begin(), Text.end(), C));
}

// Each file someone else could have prepared is refused before the summary
// (so before the port), with one line that names the path and the fix; the
// file a link points to keeps its text and its mode, a missing one is not
// made.
TEST(OwnFiles, APreparedRecordOrTraceFileIsRefusedAndLeftAsItWas) {
    struct Case {
        const char *What, *Option;
        mode_t Mode;          // of the file there (or of the link's target)
        bool Link, Dangling;  // a symbolic link at the path, its target missing
        const char *Says;     // the fix; "PATH" stands for the path
    } Cases[] = {
        {"a link to a file, as the record file", "--log", 0644, true, false,
         "remove the link PATH, or name the file itself"},
        {"a link to a file, as the trace", "--trace", 0644, true, false, "remove the link PATH"},
        {"a link to nothing yet, as the record file", "--log", 0, true, true,
         "a symbolic link, which is never followed"},
        {"a link to nothing yet, as the trace", "--trace", 0, true, true, "a symbolic link, which is never followed"},
        {"a record file anyone may write", "--log", 0666, false, false,
         "writable by group or others (mode 0666); chmod go-w PATH"},
        {"a record file its group may write", "--log", 0620, false, false, "(mode 0620); chmod go-w PATH"},
        {"a trace anyone may write", "--trace", 0666, false, false,
         "readable or writable by group or others (mode 0666); chmod 600 PATH"},
        {"a trace others may read", "--trace", 0604, false, false, "(mode 0604); chmod 600 PATH"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        Folder Dir;
        ASSERT_FALSE(Dir.Path.empty());
        std::string Path = Dir / "bench\tfile", Target = Dir / "target";  // a tab: the path is shown escaped
        std::string Shown = Dir / "bench\\tfile";
        const std::string Text = "someone else's line\n";
        if (C.Link) {
            if (!C.Dangling) Make(Target, Text, C.Mode);
            ASSERT_EQ(symlink(Target.c_str(), Path.c_str()), 0);
        } else {
            Make(Path, Text, C.Mode);
        }
        Result R = Intlzr({C.Option, Path}, Dir);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "") << "refused before the summary, so before the port";
        EXPECT_EQ(Count(R.Err, '\n'), 1) << R.Err;
        std::string Says = C.Says;
        for (size_t At; (At = Says.find("PATH")) != std::string::npos;)
            Says.replace(At, 4, Shown);
        EXPECT_NE(R.Err.find(Says), std::string::npos) << R.Err;
        std::string Kept = C.Link ? Target : Path;
        if (C.Dangling) {
            EXPECT_NE(access(Target.c_str(), F_OK), 0) << "the link's target was made";
        } else {
            EXPECT_EQ(Slurp(Kept), Text);
            EXPECT_EQ(ModeOf(Kept), C.Mode);
        }
    }
}

// The user's own files are taken as before: a record file others may read
// (never write), and a new trace made 0600 whatever the umask.
TEST(OwnFiles, TheUsersOwnFilesAreTaken) {
    Folder Dir;
    std::string Log = Dir / "cards.jsonl", Trace = Dir / "bench.trace";
    Make(Log, "", 0644);
    Result R = Intlzr({"--log", Log, "--trace", Trace}, Dir);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Count(Slurp(Log), '\n'), 3) << Slurp(Log);  // session, card, end
    EXPECT_EQ(ModeOf(Log), 0644u);
    EXPECT_EQ(ModeOf(Trace), 0600u);
    R = Intlzr({"--log", Log, "--trace", Trace}, Dir);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Count(Slurp(Log), '\n'), 6);
}

// The trace and the record file named as one file, however the two paths
// are written (or one given as a setting), is refused before the port with
// one line and status 2; neither file is made or written.
TEST(OwnFiles, TheRecordFileAsTheTraceIsRefused) {
    Folder Dir;
    ASSERT_FALSE(Dir.Path.empty());
    ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0700), 0);
    Make(Dir / "kept.jsonl", "", 0600);
    ASSERT_EQ(link((Dir / "kept.jsonl").c_str(), (Dir / "hard.jsonl").c_str()), 0);
    struct Case {
        std::string Log, Trace;
        bool LogAsSetting;
    } Cases[] = {
        {Dir / "cards.jsonl", Dir / "cards.jsonl", false},
        {Dir / "cards.jsonl", Dir / "./cards.jsonl", false},
        {Dir / "cards.jsonl", Dir / "sub/../cards.jsonl", false},
        {Dir / "cards.jsonl", Dir.Path + "//cards.jsonl", true},
        {Dir / "kept.jsonl", Dir / "hard.jsonl", false},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Log + " and " + C.Trace);
        Env E = GoodEnv("ok");
        std::vector<std::string> Args = {"--trace", C.Trace};
        if (C.LogAsSetting) E["ZEMBREL_LOG"] = C.Log;
        else Args.insert(Args.end(), {"--log", C.Log});
        Result R = Start(E, INTLZR_BIN, Args, "a", Dir);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "") << "refused before the summary, so before the port";
        EXPECT_EQ(R.Err, "intlzr: the record file (ZEMBREL_LOG or --log) and the trace (ZEMBREL_TRACE or --trace) are "
                         "one file, " + C.Trace + ": the trace's lines would go among the records; give the trace a "
                         "file of its own.\n");
        EXPECT_NE(access((Dir / "cards.jsonl").c_str(), F_OK), 0) << "the record file was made";
        EXPECT_EQ(Slurp(Dir / "kept.jsonl"), "");
    }
    Result R = Intlzr({"--log", Dir / "cards.jsonl", "--trace", Dir / "sub/cards.jsonl"}, Dir);
    EXPECT_EQ(R.Status, 0) << R.Err;
}

// Another user's file is refused, whatever its mode. Only root can give a
// file away (to nobody, uid 65534).
TEST(OwnFiles, AnotherUsersFileIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user's (chown to nobody)";
    for (const char *Option : {"--log", "--trace"}) {
        SCOPED_TRACE(Option);
        Folder Dir;
        std::string Path = Dir / "theirs";
        Make(Path, "their line\n", 0600);
        ASSERT_EQ(chown(Path.c_str(), 65534, 65534), 0);
        Result R = Intlzr({Option, Path}, Dir);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(Count(R.Err, '\n'), 1) << R.Err;
        EXPECT_NE(R.Err.find("owned by uid 65534, not by the user running the program (uid 0); move " + Path +
                             " away, or name a file of your own"),
                  std::string::npos)
            << R.Err;
        EXPECT_EQ(Slurp(Path), "their line\n");
        EXPECT_EQ(ModeOf(Path), 0600u);
    }
}

// Every line a whole JSON object, the text ending in a newline.
void ExpectWholeLines(const std::string &Text) {
    ASSERT_FALSE(Text.empty());
    EXPECT_EQ(Text.back(), '\n') << Text;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        EXPECT_TRUE(Line.size() > 2 && Line.front() == '{' && Line.back() == '}') << Line;
}

// A record file on a tiny file system (a tmpfs of one page, in a mount
// namespace of its own) that fills up while the cards go on: the record
// that did not fit is cut off whole, the program stops with status 1; the
// file system made larger, the next session starts on a line of its own.
TEST(OwnFiles, AFullFileSystemLeavesWholeLinesAndTheNextSessionStartsOnItsOwnLine) {
    Folder Dir;
    std::string Mount = Dir / "small";
    ASSERT_EQ(mkdir(Mount.c_str(), 0700), 0);
    // Root makes the namespace itself; another user in a user namespace of
    // its own, where the system allows one.
    const std::string Namespace = geteuid() == 0 ? "-m" : "-rm";
    Result Probe = Start({}, "/usr/bin/unshare",
                         {Namespace, "/bin/sh", "-c", "mount -t tmpfs -o size=4k none '" + Mount + "'"}, "", Dir);
    if (Probe.Status != 0)
        GTEST_SKIP() << "a tmpfs in a private mount namespace is not allowed here (unshare " << Namespace
                     << ", mount): " << Probe.Err;
    // Both sessions in one namespace; each one's file copied out after it.
    std::string Log = Mount + "/cards.jsonl";
    Env E = GoodEnv("ok");
    std::string Script;
    for (const auto &KV : E)
        Script += "export " + KV.first + "='" + KV.second + "'; ";
    Script += "mount -t tmpfs -o size=4k none '" + Mount + "' || exit 99; ";
    Script += "'" INTLZR_BIN "' --log '" + Log + "' <'" + Dir.Path + "/keys' >/dev/null 2>'" + Dir.Path + "/err1'; ";
    Script += "echo $? >'" + Dir.Path + "/status1'; cp '" + Log + "' '" + Dir.Path + "/log1'; ";
    Script += "mount -o remount,size=64k '" + Mount + "' || exit 98; ";
    Script += "printf a | '" INTLZR_BIN "' --log '" + Log + "' >/dev/null 2>/dev/null; ";
    Script += "echo $? >'" + Dir.Path + "/status2'; cp '" + Log + "' '" + Dir.Path + "/log2'";
    Result R = Start({}, "/usr/bin/unshare", {Namespace, "/bin/sh", "-c", Script}, std::string(40, 'a'), Dir);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Slurp(Dir / "status1"), "1\n") << "the first session stops when a record does not fit";
    EXPECT_NE(Slurp(Dir / "err1").find("the record was written only in part (disk full?)"), std::string::npos)
        << Slurp(Dir / "err1");
    std::string First = Slurp(Dir / "log1"), Both = Slurp(Dir / "log2");
    ExpectWholeLines(First);
    EXPECT_GT(Count(First, '\n'), 5) << First;  // some cards fitted
    EXPECT_EQ(Slurp(Dir / "status2"), "0\n");
    ASSERT_EQ(Both.compare(0, First.size(), First), 0) << Both;
    EXPECT_EQ(Both.compare(First.size(), 19, "{\"record\":\"session\""), 0) << Both.substr(First.size());
    ExpectWholeLines(Both);
}

// A file whose last line was cut short elsewhere (a crash, a power loss) is
// ended with a newline before the session's first record: only that line
// is unreadable.
TEST(OwnFiles, ALastLineCutShortIsEndedBeforeTheFirstRecord) {
    Folder Dir;
    std::string Log = Dir / "cards.jsonl";
    const std::string Before = "{\"record\":\"card\"}\n{\"record\":\"ca";
    Make(Log, Before, 0640);
    Result R = Intlzr({"--log", Log}, Dir);
    EXPECT_EQ(R.Status, 0) << R.Err;
    std::string Text = Slurp(Log);
    ASSERT_EQ(Text.compare(0, Before.size() + 1, Before + "\n"), 0) << Text;
    std::string After = Text.substr(Before.size() + 1);
    EXPECT_EQ(After.compare(0, 19, "{\"record\":\"session\""), 0) << After;
    ExpectWholeLines(After);
}

}  // namespace
