/*
 * ship_chain.h - the shipper's check of the records' chain as it ships
 * (chain/verify.h): each record line read, in file order, verified with the
 * sessions' chains; a broken session is stored anyway (nothing is lost),
 * said once and noted in intlzr.chain_breaks.
 *
 *   ShipChain   (either may be called from another thread than the other)
 *               Line: a record line read (Path and Key its file's); Broken:
 *               the sessions found broken since the last call (AtEnd: the
 *               lines kept after a misfit judged now), with the file's path
 *               and key
 *
 * Only sessions read from their session record on are checked: a session
 * whose first lines were shipped before this run (a resumed file, a file
 * rotated in the middle of it) is left to intlzr-records verify, which
 * reads them whole from the files or the database. No record key is taken
 * here: a keyed session is not checked.
 */
#ifndef RECORDS_DB_SHIP_CHAIN_H
#define RECORDS_DB_SHIP_CHAIN_H

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "verify.h"

struct ChainBreak {
    std::string Session, Path, FileKey, Misfit;
    long long Line = 0;
};

class ShipChain {
  public:
    void Line(const std::string &Path, const std::string &Key, long long Number, const std::string &Text);
    std::vector<ChainBreak> Broken(bool AtEnd);

  private:
    std::mutex lock_;  // the reader thread's Line, the storing thread's Broken
    ChainVerifier verifier_{nullptr};
    std::vector<std::pair<std::string, std::string>> files_;  // path, key
    std::unordered_map<std::string, int> index_;               // key -> files_
    std::unordered_set<std::string> checked_, skipped_;        // sessions
};

#endif
