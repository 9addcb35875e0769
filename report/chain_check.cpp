// The report's chain check: blocks copied to a queue, lines split and
// verified on a thread of their own.

#include "chain_check.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "feed.h"
#include "report.h"
#include "verify.h"

namespace report {

namespace {

// Blocks waiting for the thread: the reader waits beyond this (memory bound).
constexpr size_t QUEUED_MOST = 8;

struct Piece {
    int File = 0;
    std::vector<char> Data;
    bool End = false;  // the file's end
};

}  // namespace

struct ChainCheck::Worker {
    std::mutex Lock;
    std::condition_variable Ready, Room;
    std::deque<Piece> Queue;
    bool Done = false;
    std::vector<std::string> Files;
    ChainVerifier Verifier{nullptr};
    std::thread Thread;
    bool Any = false;
    bool Inline = false;      // no thread could be started: verified as read
    bool OutOfMemory = false; // the thread ran short: said at the tally
    ChainFeeder Feed{Verifier};  // the thread's own

    void Run() {
        for (;;) {
            Piece P;
            {
                std::unique_lock<std::mutex> L(Lock);
                Ready.wait(L, [&] { return Done || !Queue.empty(); });
                if (Queue.empty()) return;
                P = std::move(Queue.front());
                Queue.pop_front();
            }
            Room.notify_one();
            if (OutOfMemory) continue;
            try {
                Take(P);
            } catch (const std::bad_alloc &) {
                OutOfMemory = true;  // the tally throws it where the report catches it
            }
        }
    }

    void Take(const Piece &P) {
        if (P.End)
            Feed.EndFile(P.File);
        else
            Feed.Block(P.File, P.Data.data(), P.Data.size());
    }

    void Put(Piece &&P) {
        if (!Thread.joinable() && !Inline) {
            try {
                Thread = std::thread([this] { Run(); });
            } catch (const std::system_error &) {
                Inline = true;  // short of memory or threads: the same work in this one
            }
        }
        if (Inline) return Take(P);
        {
            std::unique_lock<std::mutex> L(Lock);
            Room.wait(L, [&] { return Queue.size() < QUEUED_MOST; });
            Queue.push_back(std::move(P));
        }
        Ready.notify_one();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> L(Lock);
            Done = true;
        }
        Ready.notify_one();
        if (Thread.joinable()) Thread.join();
        Done = false;  // the queue is empty: a later block starts the thread again
    }
};

ChainCheck::ChainCheck() : w_(new Worker) {}

ChainCheck::~ChainCheck() {
    w_->Stop();
}

void ChainCheck::Block(const std::string &File, const char *Data, size_t Length) {
    if (w_->Files.empty() || w_->Files.back() != File) w_->Files.push_back(File);
    w_->Any = true;
    Piece P;
    P.File = static_cast<int>(w_->Files.size() - 1);
    P.Data.assign(Data, Data + Length);
    w_->Put(std::move(P));
}

void ChainCheck::EndFile() {
    if (w_->Files.empty()) return;
    Piece P;
    P.File = static_cast<int>(w_->Files.size() - 1);
    P.End = true;
    w_->Put(std::move(P));
    // The next file, even of the same name, is another.
    w_->Files.push_back("");
}

ChainTally ChainCheck::Tally() {
    w_->Stop();
    if (w_->OutOfMemory) throw std::bad_alloc();
    ChainTally T;
    T.Checked = w_->Any;
    std::vector<SessionCheck> Checks = w_->Verifier.Finish();
    for (const SessionCheck &C : Checks) {
        T.Sessions++;
        switch (C.Verdict) {
        case ChainVerdict::Intact: T.Intact++; break;
        case ChainVerdict::NotClosed: T.NotClosed++; break;
        case ChainVerdict::NotChecked: T.NotChecked++; break;
        case ChainVerdict::Unchained: T.Unchained++; break;
        case ChainVerdict::Broken:
            T.Broken++;
            if (T.BrokenSessions.size() < ChainTally::BrokenKept) {
                std::string File = C.File >= 0 && static_cast<size_t>(C.File) < w_->Files.size()
                                       ? w_->Files[static_cast<size_t>(C.File)]
                                       : "?";
                T.BrokenSessions.push_back("session " + Printable(C.Session) + ": " + Printable(File) + " line " +
                                           std::to_string(C.Line) + " " + ChainMisfitWords(C.Misfit));
            }
            break;
        }
    }
    return T;
}

ChainTally ChainTallyAsShipped(long long Sessions, long long Broken) {
    ChainTally T;
    T.AsShipped = true;
    T.Sessions = Sessions;
    T.Broken = Broken;
    return T;
}

std::vector<std::string> ChainTallyLines(const ChainTally &T) {
    std::vector<std::string> Lines;
    if (T.AsShipped) {
        if (T.Sessions == 0 && T.Broken == 0) return Lines;
        Lines.push_back("Chain, as shipped: " + std::to_string(T.Sessions) +
                        (T.Sessions == 1 ? " session" : " sessions") + " with a chain, " + std::to_string(T.Broken) +
                        " broken (intlzr-records verify --database checks every row)");
        for (const std::string &B : T.BrokenSessions) Lines.push_back("  broken: " + B);
        if (T.Broken > static_cast<long long>(T.BrokenSessions.size()))
            Lines.push_back("  and " + std::to_string(T.Broken - static_cast<long long>(T.BrokenSessions.size())) +
                            " more broken (intlzr-records verify --database names each)");
        return Lines;
    }
    // Files written before the chain (or no record at all): nothing to say.
    if (!T.Checked || T.Sessions == T.Unchained) return Lines;
    std::string L = "Chain: " + std::to_string(T.Sessions - T.NotChecked - T.Unchained) + " of " +
                    std::to_string(T.Sessions) + (T.Sessions == 1 ? " session" : " sessions") + " verified: " +
                    std::to_string(T.Intact) + " intact, " + std::to_string(T.Broken) + " broken, " +
                    std::to_string(T.NotClosed) + " not closed";
    if (T.NotChecked) L += "; " + std::to_string(T.NotChecked) + " keyed, not checked (intlzr-records verify --key)";
    if (T.Unchained) L += "; " + std::to_string(T.Unchained) + " without a chain";
    Lines.push_back(L);
    for (const std::string &B : T.BrokenSessions)
        Lines.push_back("  broken: " + B);
    if (T.Broken > static_cast<long long>(T.BrokenSessions.size()))
        Lines.push_back("  and " + std::to_string(T.Broken - static_cast<long long>(T.BrokenSessions.size())) +
                        " more broken (intlzr-records verify names each)");
    return Lines;
}

}  // namespace report
