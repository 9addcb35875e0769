// What the process does on Windows for the secrets: an environment variable
// removed from both copies, no error boxes or crash
// report; the stop names the seam prints.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "process.h"

namespace {

// (The value is overwritten before the runtime frees its copy, so what
// stood there cannot be looked at afterwards.)
TEST(WindowsProcess, AnEnvironmentVariableIsGoneFromBothCopies) {
    const char *Name = "INTLZR_TEST_DROPPED";
    const char Value[] = "135792468013579246801357";  // made up, shaped like a key
    ASSERT_EQ(_putenv_s(Name, Value), 0);
    ASSERT_NE(std::getenv(Name), nullptr);
    ASSERT_STREQ(std::getenv(Name), Value);
    char Block[64];
    ASSERT_GT(GetEnvironmentVariableA(Name, Block, sizeof Block), 0u);
    ProcessDropEnvironment(Name);
    EXPECT_EQ(std::getenv(Name), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA(Name, Block, sizeof Block), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(WindowsProcess, NoErrorBoxOrCrashReport) {
    ProcessProtect();
    UINT Mode = GetErrorMode();
    EXPECT_TRUE(Mode & SEM_NOGPFAULTERRORBOX);
    EXPECT_TRUE(Mode & SEM_FAILCRITICALERRORS);
}

TEST(WindowsProcess, StopNamesAsOnLinux) {
    EXPECT_STREQ(ProcessStopName(STOP_INTERRUPT), "Interrupt");
    EXPECT_STREQ(ProcessStopName(STOP_TERMINATE), "Terminated");
    EXPECT_STREQ(ProcessStopName(STOP_HANGUP), "console closed");
}

}  // namespace
