// What the tests of intlzr-records share: the suite's throw-away PostgreSQL
// server, a database of a test's own on it, a folder of its own, and the
// built intlzr-records run as a child in a process group of its own (ended,
// the whole group, whatever happens to the test), with waits that fail as
// soon as the program has ended or said what the test did not expect.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "../support/temp_path.h"

namespace records_test {

inline std::string ReadFile(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

inline void Append(const std::string &Path, const std::string &Text) {
    int Fd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(Fd, 0) << Path;
    ASSERT_EQ(write(Fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
    close(Fd);
}

struct Server {
    std::string Dir, User;
};

inline Server ReadState(const std::string &State) {
    std::ifstream In(State);
    Server S;
    std::getline(In, S.Dir);
    std::getline(In, S.User);
    return S;
}

// A folder of the test's own (under TMPDIR), removed at the end.
class TempDir {
  public:
    TempDir() {
        std::string Name = TempPath("intlzr-records-test.XXXXXX");
        path_ = mkdtemp(&Name[0]) ? Name : "";
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};

// A database of the test's own on Server, dropped at the end.
class TestDatabase {
  public:
    explicit TestDatabase(const Server &S) : server_(S) {
        name_ = "e_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device()() % 100000000);
        Database Admin;
        std::string Why = Admin.Connect(Conninfo("postgres"));
        if (Why.empty() && !Admin.Exec("CREATE DATABASE " + name_)) Why = Admin.Error();
        error_ = Why;
    }
    ~TestDatabase() {
        Database Admin;
        if (error_.empty() && Admin.Connect(Conninfo("postgres")).empty())
            Admin.Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;
    const std::string &Name() const { return name_; }
    std::string Conninfo(const std::string &Db = "", const std::string &User = "") const {
        return "host=" + server_.Dir + " user=" + (User.empty() ? server_.User : User) +
               " dbname=" + (Db.empty() ? name_ : Db);
    }
    const std::string &Error() const { return error_; }
    // One value of a query ("" for none or NULL, "error: ..." when it fails), on a fresh connection.
    std::string Value(const std::string &Sql) const {
        Database Db;
        std::string Why = Db.Connect(Conninfo());
        if (!Why.empty()) return "error: " + Why;
        Result R = Db.Exec(Sql);
        if (!R) return "error: " + Db.Error();
        return R.Rows() > 0 ? R.Text(0, 0) : "";
    }
    long long Count(const std::string &Table) const {
        std::string V = Value("SELECT count(*) FROM intlzr." + Table);
        return V.empty() || V.rfind("error", 0) == 0 ? -1 : std::atoll(V.c_str());
    }

  private:
    Server server_;
    std::string name_, error_;
};

// intlzr-records (or another program: Bin) as a child in a process group
// of its own, stdin and stdout /dev/null, stderr into ErrPath.
class Program {
  public:
    Program(const std::vector<std::string> &Args, const std::string &ErrPath, const std::string &Bin = RECORDS_BIN)
        : err_(ErrPath) {
        // Emptied before it starts: a wait never reads what an earlier run said there.
        close(open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int Fd = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (Fd >= 0) dup2(Fd, 2);
            int Null = open("/dev/null", O_RDWR);
            dup2(Null, 0);
            dup2(Null, 1);
            std::vector<std::string> Copy = Args;
            Copy.insert(Copy.begin(), Bin);
            std::vector<char *> Argv;
            for (std::string &A : Copy) Argv.push_back(&A[0]);
            Argv.push_back(nullptr);
            execv(Bin.c_str(), Argv.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }
    ~Program() {
        if (pid_ > 0 && !done_) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pid_ > 0) kill(-pid_, SIGKILL);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    void Signal(int Number) { kill(pid_, Number); }
    pid_t Pid() const { return pid_; }
    // Whether it still runs (reaps it once it has ended).
    bool Running() {
        if (done_) return false;
        int St = 0;
        pid_t Got = waitpid(pid_, &St, WNOHANG);
        if (Got == 0) return true;
        done_ = true;
        exited_ = Got == pid_ && WIFEXITED(St);
        status_ = Got != pid_ ? -1 : WIFEXITED(St) ? WEXITSTATUS(St) : 128 + WTERMSIG(St);
        return false;
    }
    // The exit status (128 + N for a signal). A program that has not ended
    // within Seconds, or that says one of Unexpected meanwhile, fails the
    // test, saying so, and is killed (-1).
    int Wait(int Seconds = 60, const std::vector<std::string> &Unexpected = {"trying again", "gave up", "refuses"}) {
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
        while (Running()) {
            std::string Said = Errors(), Why;
            for (const std::string &U : Unexpected)
                if (Said.find(U) != std::string::npos) Why = "said \"" + U + "\" while the test waited for its end";
            if (Why.empty() && std::chrono::steady_clock::now() > Deadline)
                Why = "did not end within " + std::to_string(Seconds) + " s";
            if (!Why.empty()) {
                ADD_FAILURE() << "the program " << Why << "; its stderr:\n" << Said;
                kill(-pid_, SIGKILL);
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                done_ = true;
                return status_ = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    // SIGTERM, and its exit status.
    int Stop(int Seconds = 60) {
        if (Running()) kill(pid_, SIGTERM);
        return Wait(Seconds, {});
    }
    bool Exited() const { return exited_; }
    std::string Errors() const { return ReadFile(err_); }

    // Waits until Condition holds, looking every 20 ms: "" then, else why not
    // (What, and its stderr): the program ended first, or said one of
    // Unexpected, or Seconds passed.
    std::string Until(const std::function<bool()> &Condition, const std::string &What,
                      const std::vector<std::string> &Unexpected = {}, int Seconds = 60) {
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
        for (;;) {
            bool Ran = Running();
            if (Condition()) return "";
            std::string Said = Errors();
            for (const std::string &U : Unexpected)
                if (Said.find(U) != std::string::npos)
                    return "waited for " + What + "; it said \"" + U + "\" instead; its stderr:\n" + Said;
            if (!Ran)
                return "waited for " + What + "; the program ended first (status " + std::to_string(status_) +
                       "); its stderr:\n" + Said;
            if (std::chrono::steady_clock::now() > Deadline)
                return "waited " + std::to_string(Seconds) + " s for " + What + "; its stderr:\n" + Said;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Until its stderr holds Text.
    std::string UntilSaid(const std::string &Text, const std::vector<std::string> &Unexpected = {}, int Seconds = 60) {
        return Until([&] { return Errors().find(Text) != std::string::npos; }, "\"" + Text + "\" said", Unexpected,
                     Seconds);
    }

  private:
    pid_t pid_ = -1;
    std::string err_;
    bool done_ = false, exited_ = false;
    int status_ = -1;
};

// Waits until Condition holds, looking every 20 ms, for at most Seconds
// (what no program of the test's is there to say anything about).
inline bool Eventually(const std::function<bool()> &Condition, int Seconds) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One value of a query on a fresh connection to Conninfo: "" for none, NULL,
// or a query or connection that failed (the caller's expectation says what
// it wanted); a count of a table of the schema, -1 for none.
inline std::string ValueOn(const std::string &Conninfo, const std::string &Sql) {
    Database Db;
    if (!Db.Connect(Conninfo).empty()) return "";
    Result R = Db.Exec(Sql);
    return R && R.Rows() > 0 ? R.Text(0, 0) : "";
}
inline long long CountOn(const std::string &Conninfo, const std::string &Table) {
    std::string V = ValueOn(Conninfo, "SELECT count(*) FROM intlzr." + Table);
    return V.empty() ? -1 : std::atoll(V.c_str());
}

// The counts the schema keeps beside the same counts made from the tables,
// each read by Value: "" when they agree, else both.
inline std::string KeptAgainstTables(const std::function<std::string(const std::string &)> &Value) {
    const std::string Kept =
        Value("SELECT concat_ws(' ', sessions, session_ends, interrupted, cards, cards_untaken) FROM intlzr.totals");
    const std::string Counted = Value(
        "SELECT concat_ws(' ', (SELECT count(*) FROM intlzr.sessions), (SELECT count(*) FROM intlzr.session_ends),"
        " (SELECT count(*) FROM intlzr.session_ends WHERE interrupted_card IS NOT NULL"
        "  OR interrupted_stage IS NOT NULL),"
        " (SELECT count(*) FROM intlzr.cards WHERE code IS NOT NULL AND end_at IS NOT NULL),"
        " (SELECT count(*) FROM intlzr.cards WHERE code IS NULL OR end_at IS NULL))");
    // Per session: the cards taken and the count of its end record.
    const std::string Sessions = Value(
        "SELECT count(*) FROM (SELECT session, coalesce(c.n, 0) AS cards, e.cards AS ended FROM"
        " (SELECT session, count(*) AS n FROM intlzr.cards WHERE code IS NOT NULL AND end_at IS NOT NULL"
        "  GROUP BY session) c FULL JOIN intlzr.session_ends e USING (session)"
        "  WHERE coalesce(c.n, 0) <> 0 OR e.cards IS NOT NULL) want"
        " FULL JOIN (SELECT session, cards, ended FROM intlzr.session_counts WHERE cards <> 0 OR ended IS NOT NULL)"
        " have USING (session)"
        " WHERE want.cards IS DISTINCT FROM have.cards OR want.ended IS DISTINCT FROM have.ended");
    std::string Out;
    if (Kept.empty() || Kept != Counted) Out += "totals kept " + Kept + ", counted " + Counted + "; ";
    if (Sessions != "0") Out += Sessions + " sessions whose kept counts differ from their cards and end; ";
    return Out;
}

// What a healthy shipper never says while the database is there.
inline std::vector<std::string> Trouble() {
    return {"trying again", "gave up", "refuses", "cannot be", "not usable"};
}

}  // namespace records_test
