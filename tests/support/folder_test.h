// Tests on files: a file's bytes read back, and a fixture with a folder of
// the test's own (under its TMPDIR), removed with what is in it, where files
// are written and listed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "temp_path.h"

namespace folder_test {

inline std::string Slurp(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

#ifndef _WIN32
class FolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string Template = TempPath("folder-XXXXXX");
        ASSERT_NE(mkdtemp(&Template[0]), nullptr);
        dir_ = Template;
    }
    void TearDown() override {
        std::string Cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(Cmd.c_str()), 0);
    }
    // Text written to Name in the folder; its path.
    std::string Write(const std::string &Name, const std::string &Text) {
        std::string Path = dir_ + "/" + Name;
        std::ofstream(Path, std::ios::binary) << Text;
        return Path;
    }
    // The names in Dir, one a line, as ls -A gives them.
    static std::string Listing(const std::string &Dir) {
        std::string Out;
        FILE *Ls = popen(("ls -A '" + Dir + "'").c_str(), "r");
        char Buf[256];
        while (fgets(Buf, sizeof Buf, Ls)) Out += Buf;
        pclose(Ls);
        return Out;
    }
    std::string dir_;
};
#endif

}  // namespace folder_test
