// The shipper's chain check: record lines into a session verifier, sessions
// begun before this run left out.

#include "ship_chain.h"

#include <cstring>

void ShipChain::Line(const std::string &Path, const std::string &Key, long long Number, const std::string &Text) {
    size_t At = Text.find("\"session\":\"");
    if (At == std::string::npos || At > 512) return;
    size_t End = Text.find('"', At + 11);
    if (End == std::string::npos) return;
    std::string Session = Text.substr(At + 11, End - At - 11);
    std::lock_guard<std::mutex> Hold(lock_);
    if (skipped_.count(Session)) return;
    if (!checked_.count(Session)) {
        if (Text.compare(0, 20, "{\"record\":\"session\",") != 0) {
            skipped_.insert(Session);
            return;
        }
        checked_.insert(Session);
    }
    auto It = index_.find(Key);
    if (It == index_.end()) {
        It = index_.emplace(Key, static_cast<int>(files_.size())).first;
        files_.emplace_back(Path, Key);
    }
    verifier_.Line(It->second, Number, Text.data(), Text.size());
}

std::vector<ChainBreak> ShipChain::Broken(bool AtEnd) {
    std::vector<ChainBreak> Out;
    std::lock_guard<std::mutex> Hold(lock_);
    for (const SessionCheck &C : verifier_.TakeBroken(AtEnd)) {
        ChainBreak B;
        B.Session = C.Session;
        if (C.File >= 0 && static_cast<size_t>(C.File) < files_.size()) {
            B.Path = files_[static_cast<size_t>(C.File)].first;
            B.FileKey = files_[static_cast<size_t>(C.File)].second;
        }
        B.Line = C.Line;
        B.Misfit = ChainMisfitWords(C.Misfit);
        Out.push_back(B);
    }
    return Out;
}
