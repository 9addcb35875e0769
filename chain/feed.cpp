// Lines of a file's blocks into the verifier, their digests on two threads.

#include "feed.h"

#include <cstring>
#include <system_error>
#include <thread>

namespace {

// Fewer lines than this are digested on the caller's thread alone.
constexpr size_t SHARED_FROM = 256;

}  // namespace

void ChainFeeder::Take(int File, const std::vector<Span> &Lines) {
    size_t Count = Lines.size();
    digests_.resize(Count * 32);
    chained_.resize(Count);
    auto Digest = [&](size_t From, size_t To) {
        for (size_t I = From; I < To; ++I)
            chained_[I] = ChainVerifier::BodyDigest(Lines[I].P, Lines[I].N, &digests_[I * 32]);
    };
    size_t Half = Count >= SHARED_FROM ? Count / 2 : Count;
    std::thread Helper;
    if (Half < Count) {
        try {
            Helper = std::thread(Digest, Half, Count);
        } catch (const std::system_error &) {
            Half = Count;  // no thread to be had: all of it here
        }
    }
    Digest(0, Half);
    if (Helper.joinable()) Helper.join();
    for (size_t I = 0; I < Count; ++I)
        v_.Line(File, ++number_, Lines[I].P, Lines[I].N, chained_[I] ? &digests_[I * 32] : nullptr);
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
