/*
 * feed.h - a file's bytes, block by block, into a ChainVerifier: split into
 * lines (a line over a block's end carried on), the lines' facts (their
 * session, stated value, SHA-256 of each B_n) worked out on a helper thread
 * for half of each block, then the lines verified in order.
 *
 *   ChainFeeder   Block: the next bytes of file File; EndFile: its end (a
 *                 last line without its newline is taken as it stands)
 *
 * A line longer than LineMost is taken cut (no record line is so long; a
 * cut line fits no chain). Without a thread (none can be started) the work
 * is done in the caller's.
 */
#ifndef CHAIN_FEED_H
#define CHAIN_FEED_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "verify.h"

class ChainFeeder {
  public:
    static constexpr size_t LineMost = 1 << 20;
    explicit ChainFeeder(ChainVerifier &V) : v_(V) {}
    void Block(int File, const char *Data, size_t Length);
    void EndFile(int File);

  private:
    struct Span {
        const char *P;
        size_t N;
    };
    void Take(int File, const std::vector<Span> &Lines);
    ChainVerifier &v_;
    std::string carry_;
    bool cut_ = false;
    long long number_ = 0;
    int file_ = -1;
    std::vector<Span> lines_;
    std::vector<ChainLineFacts> facts_;
};

#endif
