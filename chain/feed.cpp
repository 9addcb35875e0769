// Lines of a file's blocks into the verifier, their digests on two threads.

#include "feed.h"

#include <cstring>
#include <system_error>
#include <thread>

namespace {

// Fewer lines than this are worked out on the caller's thread alone.
constexpr size_t SHARED_FROM = 256;
// Threads that share each block's lines with the caller's.
constexpr size_t HELPERS = 2;

}  // namespace

void ChainFeeder::Take(int File, const std::vector<Span> &Lines) {
    size_t Count = Lines.size();
    facts_.resize(Count);
    auto Digest = [&](size_t From, size_t To) {
        for (size_t I = From; I < To; ++I) ChainVerifier::Facts(Lines[I].P, Lines[I].N, facts_[I]);
    };
    // Parts of the block: this thread takes the first, a helper each other.
    const size_t Parts = Count >= SHARED_FROM ? HELPERS + 1 : 1;
    std::thread Helper[HELPERS];
    size_t Mine = Count / Parts;
    for (size_t P = 1; P < Parts; ++P) {
        size_t From = Count * P / Parts, To = Count * (P + 1) / Parts;
        try {
            Helper[P - 1] = std::thread(Digest, From, To);
        } catch (const std::system_error &) {
            // No thread to be had: what is left is done here.
            Digest(From, Count);
            break;
        }
    }
    Digest(0, Mine);
    for (std::thread &H : Helper)
        if (H.joinable()) H.join();
    for (size_t I = 0; I < Count; ++I)
        v_.Line(File, ++number_, Lines[I].P, Lines[I].N, &facts_[I]);
}

void ChainFeeder::Block(int File, const char *Data, size_t Length) {
    if (File != file_) {
        EndFile(file_);
        file_ = File;
    }
    lines_.clear();
    const char *P = Data, *End = Data + Length;
    // The line carried from the block before, ended in this one.
    if (!carry_.empty() || cut_) {
        const char *Nl = static_cast<const char *>(std::memchr(P, '\n', Length));
        const char *LineEnd = Nl ? Nl : End;
        size_t Room = LineMost - carry_.size();
        size_t N = static_cast<size_t>(LineEnd - P);
        carry_.append(P, N < Room ? N : Room);
        if (N > Room) cut_ = true;
        if (!Nl) return;
        v_.Line(File, ++number_, carry_.data(), carry_.size());
        carry_.clear();
        cut_ = false;
        P = Nl + 1;
    }
    while (P < End) {
        const char *Nl = static_cast<const char *>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
        if (!Nl) {
            size_t N = static_cast<size_t>(End - P);
            carry_.assign(P, N < LineMost ? N : LineMost);
            cut_ = N > LineMost;
            break;
        }
        size_t N = static_cast<size_t>(Nl - P);
        lines_.push_back(Span{P, N < LineMost ? N : LineMost});
        P = Nl + 1;
    }
    Take(File, lines_);
}

void ChainFeeder::EndFile(int File) {
    if (File < 0 || File != file_) return;
    if (!carry_.empty()) v_.Line(File, ++number_, carry_.data(), carry_.size());
    carry_.clear();
    cut_ = false;
    number_ = 0;
    file_ = -1;
}
