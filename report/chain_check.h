/*
 * chain_check.h - the report's check of the records' chain (chain/verify.h):
 * the blocks the report reads handed to a second thread, which splits them
 * into lines (their digests shared with a third: chain/feed.h) and verifies
 * each session's chain as the report goes on, so that the report takes no
 * longer for it.
 *
 *   ChainTally       how many sessions were verified and how each stands,
 *                    the first broken ones in words (file, line, what)
 *   ChainCheck       Block: a file's bytes as read, in order; EndFile after
 *                    each file; Tally: waits for the thread, the verdicts
 *   ChainTallyLines  the report's lines at its top ("" when no line was read)
 *
 * The report takes no record key: a keyed session is counted "not checked"
 * (intlzr-records verify --key checks it).
 */
#ifndef REPORT_CHAIN_CHECK_H
#define REPORT_CHAIN_CHECK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace report {

struct ChainTally {
    bool Checked = false;  // lines of files were read (not a database's rows)
    bool AsShipped = false;  // a database's: the sessions the shipper checked as it shipped them
    long long Sessions = 0, Intact = 0, NotClosed = 0, Broken = 0, NotChecked = 0, Unchained = 0;
    std::vector<std::string> BrokenSessions;  // the first BrokenKept, in words
    static constexpr size_t BrokenKept = 20;
};

class ChainCheck {
  public:
    ChainCheck();
    ~ChainCheck();
    ChainCheck(const ChainCheck &) = delete;
    ChainCheck &operator=(const ChainCheck &) = delete;
    void Block(const std::string &File, const char *Data, size_t Length);
    void EndFile();
    ChainTally Tally();

  private:
    struct Worker;
    std::unique_ptr<Worker> w_;
};

// A database's: Sessions with a chain, Broken of them noted by the shipper.
ChainTally ChainTallyAsShipped(long long Sessions, long long Broken);
// "Chain: 12 sessions verified: 11 intact, 1 broken, 0 not closed" and a line
// for each broken session kept.
std::vector<std::string> ChainTallyLines(const ChainTally &T);

}  // namespace report

#endif
