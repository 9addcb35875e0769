// The secrets file on Windows: read only when it is a regular file that no
// account but the user (and SYSTEM and the Administrators) may read or
// write. Under wine the files come from with_files.py, with Unix modes that
// wine shows as access lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "secrets.h"

namespace {

std::string FileOfMode(const char *Mode) {
    const char *Path = std::getenv((std::string("INTLZR_FILE_") + Mode).c_str());
    EXPECT_NE(Path, nullptr) << "run through with_files.py";
    return Path ? Path : "";
}

struct Refusal {
    const char *What;
    std::string Path;
    const char *Starts;   // the problem's first words
    const char *Mentions; // and what it must name
};

TEST(SecretsFileWindows, OnlyTheUsersOwnFileThatNobodyElseMayReadOrWrite) {
    char Buffer[256];
    size_t Length = 0;
    std::string Problem;
    std::string Own = FileOfMode("600");
    ASSERT_TRUE(ReadProtectedFile(Own.c_str(), Buffer, sizeof Buffer, Length, Problem)) << Problem;
    EXPECT_EQ(std::string(Buffer, Length), "KEY1=made up\nPIN=also made up\n");

    const Refusal Cases[] = {
        {"readable by others", FileOfMode("644"), "readable or writable by others (", "Everyone"},
        {"writable by others", FileOfMode("602"), "readable or writable by others (", "Everyone"},
        {"a folder", "C:\\windows", "not a regular file", "KEY1="},
        {"a device", "COM1", "a device, not a file", "KEY1="},
        {"missing", "C:\\no\\such\\file", "cannot be read (", "name your secrets file"},
    };
    for (const Refusal &C : Cases) {
        SCOPED_TRACE(C.What);
        Problem.clear();
        Length = 99;
        EXPECT_FALSE(ReadProtectedFile(C.Path.c_str(), Buffer, sizeof Buffer, Length, Problem));
        EXPECT_EQ(Length, 0u);
        EXPECT_EQ(Problem.rfind(C.Starts, 0), 0u) << Problem;
        EXPECT_NE(Problem.find(C.Mentions), std::string::npos) << Problem;
        EXPECT_EQ(Problem.find("made up"), std::string::npos) << Problem;
    }
    // The fix names the file (its backslashes escaped, as in every message)
    // and gives only the user access.
    Problem.clear();
    std::string Open = FileOfMode("644"), Shown;
    for (char C : Open)
        Shown += C == '\\' ? std::string("\\\\") : std::string(1, C);
    ReadProtectedFile(Open.c_str(), Buffer, sizeof Buffer, Length, Problem);
    EXPECT_NE(Problem.find("icacls \"" + Shown + "\" /inheritance:r /grant:r %USERNAME%:F"), std::string::npos)
        << Problem;
}

}  // namespace
