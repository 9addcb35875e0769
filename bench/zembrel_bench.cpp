// Placeholder until the RFC 2217 bench server lands.
#include <cstdio>

int main() {
    std::fprintf(stderr, "zembrel-bench: not built yet\n");
    return 1;
}
