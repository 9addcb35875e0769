// The simulated scanner (ZEMBREL_IDENTITY=sim on the simulated bench): each
// simulated card carries a label, ZB000001 for the first, ZB000002 for the
// next; the scanner reads the label of the card seated, 200 ms after it was
// seated. ZEMBREL_SIM_SCANS scripts the scans, one entry per card, cycled:
//   ok        the label read (the default)
//   again     the card before it, put in again: its label
//   bad[:N]   N misreads first (default 1, at most 9): the label with a
//             control byte in it, then the label
//   none[:S]  nothing read for S seconds (default 60, at most 86400), then
//             the label, as an operator scanning again by hand

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "identity.h"

namespace {

constexpr int64_t SCAN_US = 200000;  // seated to read: a hand-held scanner's pace

struct Scan {
    enum Kinds { OK, AGAIN, BAD, NONE } Kind = OK;
    int Param = 0;
};

// "" and the scans, or why the list is not usable.
std::string ParseScans(const std::string &List, std::vector<Scan> &Out) {
    Out.clear();
    if (List.empty()) return "";
    size_t Start = 0;
    for (;;) {
        size_t Comma = List.find(',', Start);
        std::string Item = List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        std::string Name = Item.substr(0, Item.find(':'));
        bool HasParam = Item.find(':') != std::string::npos;
        std::string Param = HasParam ? Item.substr(Item.find(':') + 1) : "";
        Scan S;
        int Max = 0;
        if (Name == "ok") {
            S.Kind = Scan::OK;
        } else if (Name == "again") {
            S.Kind = Scan::AGAIN;
        } else if (Name == "bad") {
            S.Kind = Scan::BAD, S.Param = 1, Max = 9;
        } else if (Name == "none") {
            S.Kind = Scan::NONE, S.Param = 60, Max = 86400;
        } else {
            return "unknown scan \"" + Item + "\"; the scans are ok, again, bad[:N], none[:S]";
        }
        if (HasParam) {
            bool Digits = !Param.empty() && Param.size() <= 5 && Param.find_first_not_of("0123456789") == std::string::npos;
            int Value = Digits ? std::atoi(Param.c_str()) : -1;
            if (Max == 0 || Value < (S.Kind == Scan::BAD ? 1 : 0) || Value > Max)
                return "\"" + Item + "\" has a value it does not take (bad:1 to 9, none:0 to 86400 seconds)";
            S.Param = Value;
        }
        Out.push_back(S);
        if (Comma == std::string::npos) return "";
        Start = Comma + 1;
    }
}

std::string LabelText(int Serial, const std::string &Fixture) {
    char Text[16];  // "ZB" and six digits (more past a million) and a terminator
    std::snprintf(Text, sizeof Text, "ZB%06d", Serial);
    std::string Label = Text;
    if (Fixture.empty()) return Label;
    // A station's fixtures each number their cards from 1: the fixture's
    // name tells their labels apart (a byte that is no printable character
    // but a blank as '_').
    Label += '-';
    for (char C : Fixture) Label += C > ' ' && C < 0x7F ? C : '_';
    return Label;
}

class SimIdentities : public IdentitySource {
  public:
    SimIdentities(Clock &Clk, SimBench &Bench, const std::string &Scans, const std::string &Fixture)
        : clock_(Clk), bench_(Bench), list_(Scans), fixture_(Fixture) {
        ParseScans(Scans, scans_);
    }
    ~SimIdentities() override { Cancel(); }

    void Seated() override {
        Cancel();
        ready_.Drop();
        int Card = bench_.CardNumber();
        Scan S = scans_.empty() ? Scan() : scans_[static_cast<size_t>(Card - 1) % scans_.size()];
        std::string Label = SimCardLabel(list_, Card, fixture_);
        int64_t At = clock_.Now() + SCAN_US;
        if (S.Kind == Scan::BAD) {
            for (int I = 0; I < S.Param; ++I, At += SCAN_US)
                Send(At, Label.substr(0, 4) + "\x07" + Label.substr(4));
        }
        if (S.Kind == Scan::NONE) At += static_cast<int64_t>(S.Param) * 1000000;
        Send(At, Label);
    }
    IdentityNext Next(IdentityLine &Out) override {
        clock_.RunDue();
        return ready_.Take(Out) ? IDENTITY_LINE : IDENTITY_NONE;
    }
    void Wait(int64_t MaxUs) override { clock_.Idle(MaxUs); }
    std::string Words() const override { return "the simulated scanner"; }

  private:
    void Send(int64_t At, const std::string &Text) {
        std::string Line = Text + "\r\n";
        pending_.push_back(clock_.At(At, [this, Line] { ready_.Push(Line.data(), Line.size()); }));
    }
    void Cancel() {
        for (uint64_t Id : pending_)
            clock_.Cancel(Id);
        pending_.clear();
    }

    Clock &clock_;
    SimBench &bench_;
    std::string list_, fixture_;
    std::vector<Scan> scans_;
    std::vector<uint64_t> pending_;
    IdentityLineReader ready_;
};

}  // namespace

std::string CheckSimScans(const std::string &Scans) {
    std::vector<Scan> Parsed;
    return ParseScans(Scans, Parsed);
}

std::string SimCardLabel(const std::string &Scans, int Card, const std::string &Fixture) {
    std::vector<Scan> Parsed;
    ParseScans(Scans, Parsed);
    int Serial = 0;
    for (int I = 1; I <= Card; ++I) {
        bool Again = I > 1 && !Parsed.empty() && Parsed[static_cast<size_t>(I - 1) % Parsed.size()].Kind == Scan::AGAIN;
        if (!Again) ++Serial;
    }
    return LabelText(Serial, Fixture);
}

IdentitySource *MakeSimIdentities(Clock &Clk, SimBench &Bench, const std::string &Scans, const std::string &Fixture) {
    return new SimIdentities(Clk, Bench, Scans, Fixture);
}
