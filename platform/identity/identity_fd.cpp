// Lines on an inherited descriptor, for a feeder or a line controller that
// sends one line per card it feeds: kept in order, none dropped, read only
// as far as a line is needed (a feeder far ahead waits in its pipe). The
// descriptor's calls are the system's own (identity_fd_posix.cpp,
// identity_fd_windows.cpp).

#include "clock.h"
#include "identity.h"
#include "identity_fd.h"

namespace {

class DescriptorIdentities : public IdentitySource {
  public:
    DescriptorIdentities(Clock &Clk, long long Fd) : clock_(Clk), fd_(Fd) {}

    void Seated() override {}  // a line sent ahead is the next card's
    IdentityNext Next(IdentityLine &Out) override {
        while (!reader_.Waiting() && !ended_) {
            char Buf[256];  // a few lines at a time
            long N = ReadIdentityDescriptor(fd_, Buf, sizeof Buf);
            if (N == 0) break;  // nothing now
            if (N < 0) {
                ended_ = true;
                reader_.EndInput();
                break;
            }
            reader_.Push(Buf, static_cast<size_t>(N));
        }
        if (reader_.Take(Out)) return IDENTITY_LINE;
        return ended_ ? IDENTITY_ENDED : IDENTITY_NONE;
    }
    void Wait(int64_t MaxUs) override {
        // Real time: block on the descriptor. Simulated time: a short real
        // look (the writer runs in real time), then the clock moves on.
        int64_t Real = clock_.Simulated() ? (MaxUs < 10000 ? MaxUs : 10000) : MaxUs;
        bool Ready = WaitIdentityDescriptor(fd_, Real);
        if (clock_.Simulated() && !Ready) clock_.Idle(MaxUs);
        if (!clock_.Simulated()) clock_.RunDue();
    }
    void Close() override { CloseIdentityDescriptor(fd_); }
    std::string Words() const override { return "--cards-fd " + std::to_string(fd_); }

  private:
    Clock &clock_;
    long long fd_;
    bool ended_ = false;
    IdentityLineReader reader_;
};

}  // namespace

IdentitySource *MakeDescriptorIdentities(Clock &Clk, long long Fd) {
    return new DescriptorIdentities(Clk, Fd);
}
