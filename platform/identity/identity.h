/*
 * identity.h - the card's identity: one line per card from a source of the
 * fixture's own, read once the card is seated and before it is linked. One
 * file per kind of source, one interface.
 *
 *   IDENTITY_MAX          the most bytes an identity takes
 *   IdentityLineReader    bytes to lines ended by CR, LF or CR LF; never fails
 *   IdentityProblem       "" when a line is an identity (printable ASCII, 1 to
 *                         IDENTITY_MAX bytes, matching the pattern), else why not
 *   IdentityPatternProblem  "" when a pattern is usable, else why not
 *   IdentityPatternMatches  the whole text against a pattern (* ? [a-z] [!0-9] \x)
 *   IdentitySource        what a source offers the seam's wait
 *   Make*Identities       the sources: a scanner on a line of its own, an
 *                         inherited descriptor, the terminal, the simulated
 *                         scanner; the makers never fail (a failure is said
 *                         by Next, as a line says it)
 *   CheckSimScans         "" when a list of simulated scans is usable
 */
#ifndef PLATFORM_IDENTITY_H
#define PLATFORM_IDENTITY_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class Clock;
class Console;
class Line;
class SimBench;

// A serial number, a lot and a position, a 2D code's payload: 64 bytes are
// room enough, and short enough for the records and the screen.
constexpr size_t IDENTITY_MAX = 64;

// One line as it came: its first IDENTITY_MAX + 1 bytes (enough to tell it
// too long) and its whole length.
struct IdentityLine {
    std::string Text;
    size_t Length = 0;
};

// Lines of bytes: CR, LF or CR LF ends one (an LF right after a CR ends
// nothing). At most Keep lines wait; a line beyond them is dropped, and so
// is any line's tail beyond IDENTITY_MAX + 1 bytes (only counted).
class IdentityLineReader {
  public:
    explicit IdentityLineReader(size_t Keep = 16) : keep_(Keep) {}
    void Push(const char *Bytes, size_t Count);
    // The unended line as a line of its own (the end of a descriptor's input).
    void EndInput();
    bool Take(IdentityLine &Out);
    bool Waiting() const { return !lines_.empty(); }
    // Everything, the unended line included, dropped.
    void Drop();

  private:
    size_t keep_;
    std::deque<IdentityLine> lines_;
    IdentityLine partial_;
    bool inLine_ = false;  // bytes of a line not yet ended
    bool afterCr_ = false;
};

// "" when Line is an identity; else why not, in words that follow "refused:"
// ("it is empty", "it is 70 bytes long; an identity takes at most 64", "byte 3
// is not printable ASCII (0x07)", "it does not match the pattern ZB*").
// Pattern "" checks nothing more.
std::string IdentityProblem(const IdentityLine &Line, const std::string &Pattern);
std::string IdentityPatternProblem(const std::string &Pattern);
bool IdentityPatternMatches(const std::string &Pattern, const std::string &Text);

enum IdentityNext { IDENTITY_NONE, IDENTITY_LINE, IDENTITY_ENDED, IDENTITY_FAILED };

class IdentitySource {
  public:
    virtual ~IdentitySource() = default;
    // A card has been found seated: from now on a line is this card's.
    // What came before is dropped or kept, as the kind has it.
    virtual void Seated() = 0;
    // The next line that has come, if any; IDENTITY_ENDED when none can come
    // any more (a descriptor at its end, a terminal gone), IDENTITY_FAILED
    // when the source cannot go on (Failure() says why).
    virtual IdentityNext Next(IdentityLine &Out) = 0;
    // Nothing came: wait up to MaxUs for input or the clock's next event.
    virtual void Wait(int64_t MaxUs) = 0;
    virtual std::string Failure() const { return ""; }
    // The way out: the device released. Idempotent.
    virtual void Close() {}
    // The kind in words, for messages: "the scanner /dev/ttyACM0".
    virtual std::string Words() const = 0;
    // True where the identity is typed: the program asks for it.
    virtual bool Typed() const { return false; }
};

// A barcode or 2D-code scanner on a serial line of its own (made on Clk, the
// source owns it), 9600 baud 8N1, DTR and RTS on. Opened when the first card
// is seated; what it sent while no card was seated is dropped.
IdentitySource *MakeScannerIdentities(Clock &Clk, Line *Ln, const std::string &Device);
// Lines on an inherited descriptor, read in order; none dropped (a feeder
// sends one line per card it feeds). "" from CheckIdentityDescriptor when Fd
// can be read (then made non-blocking), else why not.
std::string CheckIdentityDescriptor(long long Fd);
IdentitySource *MakeDescriptorIdentities(Clock &Clk, long long Fd);
// A line typed at the terminal, echoed to standard error; what was typed
// before the card was seated is dropped. Stop: a Ctrl-C that comes as a key.
IdentitySource *MakeTerminalIdentities(Clock &Clk, Console &Con, std::function<void(int)> Stop);
// The simulated scanner: reads the label of the card the simulated bench has
// seated. Scans: ZEMBREL_SIM_SCANS, checked; Fixture: the fixture's name
// ("" for none).
IdentitySource *MakeSimIdentities(Clock &Clk, SimBench &Bench, const std::string &Scans, const std::string &Fixture);
std::string CheckSimScans(const std::string &Scans);
// The label of the simulated bench's card number Card (1, 2, ...) under
// Scans: ZB000001, ZB000002, ...; a card scripted "again" is the card
// before it put in again, with its label. A named fixture's labels end with
// its name (ZB000001-A), so that a station's fixtures never share one.
std::string SimCardLabel(const std::string &Scans, int Card, const std::string &Fixture = "");

#endif
