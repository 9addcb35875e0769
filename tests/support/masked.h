// Test messages that never carry a piece of a secret: texts shown with every
// run of four or more digits masked, and the checks that use them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Text as a failure message may show it: every run of four or more digits
// masked, so that no test message carries a piece of a secret.
inline std::string Masked(const std::string &Text) {
    std::string Out = Text;
    for (size_t I = 0; I < Out.size();) {
        size_t J = I;
        while (J < Out.size() && Out[J] >= '0' && Out[J] <= '9')
            ++J;
        if (J - I >= 4) Out.replace(I, J - I, J - I, '#');
        I = J > I ? J : I + 1;
    }
    return Out;
}

// Equal texts; a difference is shown masked.
inline ::testing::AssertionResult Same(const std::string &Got, const std::string &Expected) {
    if (Got == Expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got:\n" << Masked(Got) << "\nexpected:\n" << Masked(Expected);
}

// No six characters in a row of any of Secrets in Text.
inline void ExpectNoPieceOf(const std::vector<std::string> &Secrets, const std::string &Text) {
    for (const std::string &S : Secrets)
        for (size_t I = 0; I + 6 <= S.size(); ++I)
            EXPECT_EQ(Text.find(S.substr(I, 6)), std::string::npos) << "a piece of a secret in:\n" << Masked(Text);
}
