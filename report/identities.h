/*
 * identities.h - the cards' identities followed through the records
 * (internal to the report library): first-pass yield, final yield and
 * retests, and one identity's history.
 *
 *   IdentityTally  a group's (or the total's) attempts as they come: how
 *                  many had an identity, how many had none, and every
 *                  attempt's result code
 *   IdentityBook   each identity's first and last attempt (by end time,
 *                  ties by order), kept under a 64-bit hash of the
 *                  identity: some 75 bytes an identity, whatever its
 *                  number of attempts; Figures at the end
 *   IdentityText, IdentityHtml  a group's lines of them in the reports
 *
 * A figure belongs where its attempt is: first-pass to the group of the
 * identity's first attempt, final to the group of its last, a retest to the
 * group of the attempt that another attempt followed (with that attempt's
 * result code). Attempts outside the window count in no figure but may be
 * an identity's first or last.
 */
#ifndef REPORT_IDENTITIES_H
#define REPORT_IDENTITIES_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "report.h"

namespace report {

struct IdentityTally {
    uint64_t Attempts = 0, Without = 0;
    std::vector<CodeCount> Codes;  // every attempt's result code; the first met meaning stands
    std::vector<uint64_t> Orders;  // the order of the attempt that gave Codes[i] its meaning
    std::unordered_map<uint32_t, uint32_t> Index;  // code number (IdentityBook::CodeId) -> Codes entry
};

class IdentityBook {
  public:
    // The number of a result code where it happened (a passed attempt's
    // code alone); one for each met.
    uint32_t CodeId(int Code, bool Passed, const std::string &Stage, int Key);
    // An attempt in the window, counted in Total and in Group (nullptr when
    // the report groups by nothing). False, and nothing taken, when it is of
    // one identity more than Report::IdentitiesMost.
    bool Inside(const char *Id, size_t N, int64_t End, uint64_t Order, int Code, bool Passed, const std::string &Stage,
                int Key, const std::string &Meaning, IdentityTally &Total, IdentityTally *Group);
    // An attempt outside the window: in no figure.
    bool Outside(const char *Id, size_t N, int64_t End, uint64_t Order);
    size_t Identities() const { return Count; }
    size_t Most = Report::IdentitiesMost;
    // The figures of each tally that an identity's first or last attempt
    // names, then FiguresOf for each tally.
    struct Closing;
    Closing Close() const;
    static IdentityFigures FiguresOf(const Closing &C, const IdentityTally &T);

  private:
    struct Entry {
        int64_t FirstEnd, LastEnd;
        uint64_t FirstOrder, LastOrder;
        IdentityTally *FirstAt, *LastAt;  // the group's tally (nullptr: none, or outside the window)
        uint32_t LastCode;
        uint8_t Flags;  // FirstIn, LastIn, FirstPassed, LastPassed
    };
    struct Slot {
        uint64_t Hash;
        Entry E;
    };
    bool Take(const char *Id, size_t N, int64_t End, uint64_t Order, bool In, bool Passed, uint32_t Code,
              IdentityTally *Group);
    // The entries in blocks that never move, found through an open-addressed
    // index of their numbers (0: an empty place), at most half full.
    static constexpr size_t BlockSize = 4096;
    std::vector<std::unique_ptr<Slot[]>> Blocks;
    std::vector<uint32_t> Index;
    size_t Count = 0;
    Slot &At(size_t I) const { return Blocks[I / BlockSize][I % BlockSize]; }
    void Grow();
    std::unordered_map<std::string, uint32_t> CodeIds;
    IdentityTally *TotalTally = nullptr;
    // The code of the attempt before (CodeId's shortcut).
    int ShortCode = 0, ShortKey = -1;
    bool ShortPassed = false;
    std::string ShortStage;
    uint32_t LastCodeIdValue = 0;
    bool HaveLastCode = false;
};

struct IdentityBook::Closing {
    struct Adjust {
        uint64_t FirstTried = 0, FirstPassed = 0, LastTried = 0, LastPassed = 0;
        std::unordered_map<uint32_t, uint64_t> LastCodes;  // code number -> last attempts with it
    };
    std::unordered_map<const IdentityTally *, Adjust> By;
    Adjust Total;
    const IdentityTally *TotalTally = nullptr;
};

std::string IdentityText(const IdentityFigures &G);
std::string IdentityHtml(const IdentityFigures &G, std::string (*Escape)(const std::string &));

}  // namespace report

#endif
