// A line typed (or sent by a scanner that types, a keyboard-wedge one) at
// the terminal, echoed to standard error as the secrets' prompts are: Enter
// ends it, Backspace takes a character back, Ctrl-U the whole line. Keys
// typed before the card was seated are dropped, so that only what is typed
// once the card is there is its identity. A byte that is no printable ASCII
// is echoed as '?' and refuses the line.

#include <csignal>
#include <string>

#include "clock.h"
#include "console.h"
#include "identity.h"
#include "platform.h"

namespace {

constexpr int KEY_BACKSPACE = 0x08, KEY_DELETE = 0x7F, KEY_KILL_LINE = 0x15, KEY_INTERRUPT = 0x03;
// In real time the terminal is looked at this often while nothing is typed:
// quick enough that an echo never lags behind the hand.
constexpr int64_t LOOK_US = 20000;

class TerminalIdentities : public IdentitySource {
  public:
    TerminalIdentities(Clock &Clk, Console &Con, std::function<void(int)> Stop)
        : clock_(Clk), con_(Con), stop_(std::move(Stop)) {}

    void Seated() override {
        con_.DiscardInput();
        line_ = IdentityLine();
        ended_ = false;
    }
    IdentityNext Next(IdentityLine &Out) override {
        while (!ended_ && con_.KeyWaiting()) {
            int Key = con_.GetKey();
            if (Key == -2) continue;
            if (Key < 0) {
                ended_ = true;
                break;
            }
            if (Key == KEY_INTERRUPT && stop_) {
                stop_(SIGINT);
                return IDENTITY_NONE;  // the seam takes the stop
            }
            if (Key == '\r' || Key == '\n') {
                ConsoleError("\n");
                Out = line_;
                line_ = IdentityLine();
                return IDENTITY_LINE;
            }
            if (Key == KEY_BACKSPACE || Key == KEY_DELETE) {
                if (line_.Length > 0) {
                    if (line_.Text.size() == line_.Length) line_.Text.pop_back();
                    line_.Length--;
                    ConsoleError("\b \b");
                }
            } else if (Key == KEY_KILL_LINE) {
                for (; line_.Length > 0; line_.Length--)
                    ConsoleError("\b \b");
                line_.Text.clear();
            } else {
                char C = static_cast<char>(Key);
                if (line_.Text.size() <= IDENTITY_MAX) line_.Text += C;
                line_.Length++;
                ConsoleError("%c", Key >= 0x20 && Key <= 0x7E ? C : '?');
            }
        }
        return ended_ ? IDENTITY_ENDED : IDENTITY_NONE;
    }
    void Wait(int64_t MaxUs) override { clock_.Sleep(MaxUs < LOOK_US ? MaxUs : LOOK_US); }
    std::string Words() const override { return "the terminal"; }
    bool Typed() const override { return true; }

  private:
    Clock &clock_;
    Console &con_;
    std::function<void(int)> stop_;
    IdentityLine line_;
    bool ended_ = false;
};

}  // namespace

IdentitySource *MakeTerminalIdentities(Clock &Clk, Console &Con, std::function<void(int)> Stop) {
    return new TerminalIdentities(Clk, Con, std::move(Stop));
}
