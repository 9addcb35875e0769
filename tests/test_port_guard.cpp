// The guard the test command runs the suite under (scripts/no-serial-ports.sh):
// when it says the real serial ports are masked, every one of them is an
// empty regular file; where it cannot mask them, it says so in one line and
// runs nothing, so that the test command can say so and go on.
//
// Nothing here opens a device: the ports are only looked at (stat).

#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef SCRIPTS_DIR
#define SCRIPTS_DIR "scripts"
#endif

namespace {

std::vector<std::string> RealPortNames() {
    std::vector<std::string> Out;
    for (const char *Pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
        glob_t G;
        if (glob(Pattern, 0, nullptr, &G) == 0)
            for (size_t I = 0; I < G.gl_pathc; ++I)
                Out.push_back(G.gl_pathv[I]);
        globfree(&G);
    }
    return Out;
}

// What is wrong with the ports where they should be masked ("" when nothing).
std::string Unmasked() {
    std::string Out;
    for (const std::string &Name : RealPortNames()) {
        struct stat St;
        if (stat(Name.c_str(), &St) != 0) continue;  // gone: nothing to reach
        if (!S_ISREG(St.st_mode) || St.st_size != 0) Out += Name + " is not an empty regular file\n";
    }
    return Out;
}

TEST(PortGuard, WhereTheTestCommandSaysThePortsAreMaskedEveryOneIsAnEmptyFile) {
    const char *Masked = std::getenv("INTLZR_PORTS_MASKED");
    if (!Masked || std::string(Masked) != "1")
        GTEST_SKIP() << "the test command did not say the ports are masked (INTLZR_PORTS_MASKED="
                     << (Masked ? Masked : "unset") << ")";
    EXPECT_EQ(Unmasked(), "") << "INTLZR_PORTS_MASKED=1, but the guard is not in effect";
}

std::string ReadFile(const std::string &Path) {
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

TEST(PortGuard, AsAnOrdinaryUserTheGuardMasksEveryPortOrSaysSoInOneLineAndRunsNothing) {
    // As root this runs the guard as nobody; an ordinary user runs it as is.
    // In /tmp: nobody cannot enter the test's own folder.
    char Template[] = "/tmp/intlzr-guard-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    std::string Dir = Template;
    chmod(Dir.c_str(), 0777);
    std::string Script = Dir + "/no-serial-ports.sh", Marker = Dir + "/ran", Err = Dir + "/err";
    {
        std::ifstream In(SCRIPTS_DIR "/no-serial-ports.sh");
        std::ofstream Out(Script);
        Out << In.rdbuf();
    }
    chmod(Script.c_str(), 0755);
    // Inside: the guard's word and every port's kind, written to the marker.
    std::string Inside = "echo \"masked=$INTLZR_PORTS_MASKED\" > " + Marker +
                         "; for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do [ -e \"$d\" ] || continue; "
                         "if [ -f \"$d\" ] && [ ! -s \"$d\" ]; then :; else echo \"unmasked $d\" >> " +
                         Marker + "; fi; done";
    std::vector<std::string> Argv;
    if (geteuid() == 0) Argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    Argv.insert(Argv.end(), {"/bin/bash", Script, "/bin/sh", "-c", Inside});
    pid_t Pid = fork();
    if (Pid == 0) {
        std::FILE *E = std::freopen(Err.c_str(), "w", stderr);
        (void)E;
        unsetenv("INTLZR_PORTS_MASKED");
        std::vector<char *> A;
        for (std::string &S : Argv)
            A.push_back(&S[0]);
        A.push_back(nullptr);
        execv(A[0], A.data());
        _exit(127);
    }
    int S = 0;
    for (int Tenth = 0; waitpid(Pid, &S, WNOHANG) != Pid; ++Tenth) {
        if (Tenth == 600) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &S, 0);
            FAIL() << "the guard did not end within 60 s";
        }
        usleep(100000);
    }
    int Status = WIFEXITED(S) ? WEXITSTATUS(S) : -1;
    std::string Said = ReadFile(Err), Ran = ReadFile(Marker);
    if (Status == 125) {
        // Cannot mask here (this machine: a user namespace can be had, but
        // /dev cannot be mounted over from it).
        EXPECT_EQ(Ran, "") << "the guard ran the command although it could not mask the ports";
        EXPECT_EQ(Said.rfind("no-serial-ports: ", 0), 0u) << Said;
        EXPECT_NE(Said.find("nothing run"), std::string::npos) << Said;
        EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 1) << Said;
    } else {
        EXPECT_EQ(Status, 0) << Said;
        EXPECT_EQ(Ran, "masked=1\n") << "the guard ran the command with a port unmasked";
    }
    unlink(Marker.c_str());
    unlink(Err.c_str());
    unlink(Script.c_str());
    rmdir(Dir.c_str());
}

}  // namespace
