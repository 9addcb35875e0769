// Where a test makes its files: under TMPDIR (each test's own folder, which
// the test launcher makes and removes), /tmp only when it is unset.
#pragma once

#include <cstdlib>
#include <string>

inline std::string TempPath(const std::string &Name) {
    const char *Dir = std::getenv("TMPDIR");
    return std::string(Dir && *Dir ? Dir : "/tmp") + "/" + Name;
}
