// Cycle times in a fixed bucket layout: 1 ms buckets below 60 s (the record
// gives whole milliseconds, so these are exact), 1 s buckets up to 1 h, one
// bucket above. A group whose cycles fall in few buckets (a session of a few
// cards) keeps them as pairs of bucket and count (at most 32: 512 bytes);
// past that, in pages of 1024 buckets made when first touched: a bench whose
// cycles fall between 3 and 12 s keeps 9 pages (72 KiB), and no group ever
// keeps more than 63 pages.

#include <algorithm>
#include <cmath>

#include "report.h"

namespace report {

namespace {
constexpr int64_t FineBuckets = CycleHistogram::FineLimitMs;
constexpr int64_t CoarseBuckets = (CycleHistogram::CoarseLimitMs - CycleHistogram::FineLimitMs) / 1000;
constexpr int64_t Buckets = FineBuckets + CoarseBuckets + 1;
}  // namespace

int64_t CycleHistogram::Bucket(int64_t Ms) {
    if (Ms < FineLimitMs) return Ms;
    if (Ms < CoarseLimitMs) return FineBuckets + (Ms - FineLimitMs) / 1000;
    return FineBuckets + CoarseBuckets;
}

int64_t CycleHistogram::BucketValue(int64_t B) {
    if (B < FineBuckets) return B;
    if (B < FineBuckets + CoarseBuckets) return FineLimitMs + (B - FineBuckets) * 1000;
    return CoarseLimitMs;
}

template <class Visit>
void CycleHistogram::EachBucket(Visit V) const {
    for (const auto &P : few_) V(static_cast<int64_t>(P.first), P.second);
    for (size_t N = 0; N < pages_.size(); ++N)
        for (size_t I = 0; I < pages_[N].size(); ++I)
            if (pages_[N][I]) V(static_cast<int64_t>(N) * PageSize + static_cast<int64_t>(I), pages_[N][I]);
}

void CycleHistogram::AddToBucket(int64_t B, uint64_t N) {
    if (pages_.empty()) {
        const uint32_t Key = static_cast<uint32_t>(B);
        auto At = std::lower_bound(few_.begin(), few_.end(), Key,
                                   [](const std::pair<uint32_t, uint64_t> &P, uint32_t K) { return P.first < K; });
        if (At != few_.end() && At->first == Key) {
            At->second += N;
            return;
        }
        if (few_.size() < FewMost) {
            few_.insert(At, {Key, N});
            return;
        }
        // Past the pairs' bound: the pages take over, the pairs go into them.
        pages_.resize(static_cast<size_t>((Buckets + PageSize - 1) / PageSize));
        std::vector<std::pair<uint32_t, uint64_t>> Few;
        Few.swap(few_);
        for (const auto &P : Few) AddToBucket(static_cast<int64_t>(P.first), P.second);
    }
    std::vector<uint64_t> &Page = pages_[static_cast<size_t>(B / PageSize)];
    if (Page.empty()) Page.resize(PageSize);
    Page[static_cast<size_t>(B % PageSize)] += N;
}

void CycleHistogram::Add(int64_t Ms) {
    if (Ms < 0) Ms = 0;
    AddToBucket(Bucket(Ms), 1);
    count_++;
    max_ = std::max(max_, Ms);
    min_ = min_ < 0 ? Ms : std::min(min_, Ms);
}

void CycleHistogram::Merge(const CycleHistogram &Other) {
    Other.EachBucket([this](int64_t B, uint64_t N) { AddToBucket(B, N); });
    if (Other.count_ == 0) return;
    count_ += Other.count_;
    max_ = std::max(max_, Other.max_);
    min_ = min_ < 0 ? Other.min_ : std::min(min_, Other.min_);
}

int64_t CycleHistogram::Percentile(double P) const {
    if (count_ == 0) return -1;
    double Wanted = std::ceil(P / 100.0 * static_cast<double>(count_));
    uint64_t Rank = Wanted < 1 ? 1 : static_cast<uint64_t>(Wanted);
    if (Rank > count_) Rank = count_;
    uint64_t Seen = 0;
    int64_t Found = -1;
    EachBucket([&](int64_t B, uint64_t N) {
        if (Found >= 0) return;
        Seen += N;
        // The top bucket has no upper edge: it answers the maximum, which is
        // known exactly.
        if (Seen >= Rank) Found = B == FineBuckets + CoarseBuckets ? max_ : BucketValue(B);
    });
    return Found >= 0 ? Found : max_;
}

int64_t CycleHistogram::ShownMs(int64_t Ms, int64_t LongestMs) {
    int64_t B = Bucket(Ms < 0 ? 0 : Ms);
    return B == FineBuckets + CoarseBuckets ? LongestMs : BucketValue(B);
}

uint64_t CycleHistogram::CountBetween(int64_t FromMs, int64_t ToMs) const {
    uint64_t Sum = 0;
    EachBucket([&](int64_t B, uint64_t N) {
        int64_t V = BucketValue(B);
        if (V >= FromMs && V < ToMs) Sum += N;
    });
    return Sum;
}

}  // namespace report
