// The mutation script's self-test reads this file (never built): every line
// below makes the mutants tests/mutants/expected.txt lists, and no others.
#include <vector>
#define LIMIT(a, b) ((a) < (b) ? (a) : (b))
#define LONG_ONE(x) \
    ((x) + 1)

/* a block comment: if (a < b) return 1; */
int Pick(int A, int B) {
    if (A < B) return A;   // if (A == B) in a comment
    if (A >= B && B != 0) Count(A);
    while (B > 10) B = B - 1;
    return A * B + 2;
}

bool Check(const char *Text, unsigned N) {
    const char *Quoted = "a < b && c == 0 || true";
    char Raw[4] = {0};
    const char *Multi = R"(x > 1; return false;)";
    char C = '<';
    Raw[1] = C;
    for (unsigned I = 0; I < N; ++I) {
        if (Text[I] == '\0') break;
        if (Text[I] == ' ') continue;
        N--;
    }
    Log(Quoted, Multi);
    return N / 2 == 0x10 || false;
}

std::vector<int> Empty(std::vector<int> V) {
    if (V.empty()) return V;
    V.push_back(1'000);
    return {};
}
