/*
 * verify.h - checking the chain of the record lines of each session
 * (record_chain.h), file by file, line by line as they are read.
 *
 *   ChainVerifier  fed every line (without its newline) in file order,
 *                  files oldest first; Finish gives a verdict per session,
 *                  in the order their first lines came
 *
 * A session is
 *   intact     every line fits its chain, and an end record closes it (a
 *              station's alarm lines have no end record: intact when all fit)
 *   not closed every line fits, and no end record follows: cut off as a
 *              crash (or kill -9, or a power loss) leaves a session; a last
 *              line cut short is said, and is no misfit
 *   broken     a line does not fit: the first such line is named with what
 *              was done, as far as the lines after it tell:
 *                edited     its text changed (the next line follows its value)
 *                removed    lines are missing before it (the next line
 *                           follows its value with a number further on; or
 *                           the end record counts more cards than came)
 *                inserted   it is no line of the chain (the line after it
 *                           takes the place it holds)
 *                reordered  it belongs elsewhere in the session (a later
 *                           line takes its place, and it follows another)
 *                not keyed  a record key was given, the chain is plain SHA-256
 *                after end  it comes after the session's end record
 *   not checked  the chain is keyed and no record key was given
 *   unchained  its lines carry no chain (written before there was one)
 *
 * A line that names no session (not a record) is counted apart; one that
 * begins as a record and is cut short (no closing brace, as a crash leaves
 * a line) apart from those.
 */
#ifndef CHAIN_VERIFY_H
#define CHAIN_VERIFY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "record_chain.h"

enum class ChainVerdict { Intact, NotClosed, Broken, NotChecked, Unchained };
enum class ChainMisfit { None, Edited, Removed, Inserted, Reordered, NotKeyed, AfterEnd };

const char *ChainVerdictWords(ChainVerdict V);
const char *ChainMisfitWords(ChainMisfit M);

struct SessionCheck {
    std::string Session;
    ChainVerdict Verdict = ChainVerdict::Intact;
    ChainMisfit Misfit = ChainMisfit::None;
    int File = 0;            // of the first misfit (as given to Line)
    long long Line = 0;      // its line in that file, from 1
    long long Removed = 0;   // removed: how many lines, when the lines tell
    long long Lines = 0;     // the session's lines
    int LastFile = 0;        // the session's last line
    long long LastLine = 0;
    bool CutShort = false;   // not closed: its last line cut short
    bool Station = false;    // a station's alarm lines
};

struct ChainCounts {
    long long Sessions = 0, Intact = 0, NotClosed = 0, Broken = 0, NotChecked = 0, Unchained = 0;
    long long Strays = 0;  // lines of no session
};

// What the verifier reads of a line before it takes its chain: worked out
// for many lines at once on other threads (Facts), then taken in order.
struct ChainLineFacts {
    size_t Length = 0;         // without a \r at its end
    const char *Id = nullptr;  // the session it names; nullptr: none
    size_t IdLength = 0;
    bool Chained = false;      // it ends with a chain member
    bool End = false, Card = false;
    size_t Body = 0;           // the length of its B_n
    uint8_t Value[32];         // the chain value it states
    uint8_t Digest[32];        // SHA-256 of B_n
};

class ChainVerifier {
  public:
    // Key: the record key's MAC (nullptr: none given).
    explicit ChainVerifier(const ChainMac *Key);
    ~ChainVerifier();
    // Facts: the line's, when already worked out (Facts, on another thread
    // say), else nullptr.
    void Line(int File, long long Number, const char *Text, size_t Length, const ChainLineFacts *Facts = nullptr);
    // A line's facts; depends on nothing but the line (any thread).
    static void Facts(const char *Text, size_t Length, ChainLineFacts &F);
    std::vector<SessionCheck> Finish();
    // The sessions found broken since the last call (each once); AtEnd: the
    // lines kept after a misfit are judged now, as Finish does.
    std::vector<SessionCheck> TakeBroken(bool AtEnd);
    static ChainCounts Count(const std::vector<SessionCheck> &Checks, long long Strays);
    long long Strays() const { return Strays_; }
    // Lines of no session cut short ("{" and no closing "}": a crash's).
    long long CutShort() const { return CutShort_; }
    // Where the first stray line is (File, Line; Line 0: none).
    int StrayFile() const { return StrayFile_; }
    long long StrayLine() const { return StrayLine_; }

    struct Session;

  private:
    Session *Find(const char *Id, size_t Length);
    const ChainMac *Key_;
    ChainMac Plain_;
    std::unordered_map<std::string_view, std::unique_ptr<Session>> Sessions_;  // keys: each Session's own id
    std::vector<Session *> Order_;
    Session *Last_ = nullptr;
    std::vector<Session *> Misfits_;  // sessions with a misfit not yet taken
    long long Strays_ = 0, CutShort_ = 0;
    int StrayFile_ = 0;
    long long StrayLine_ = 0;
};

#endif
