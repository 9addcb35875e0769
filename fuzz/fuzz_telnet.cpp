/*
 * fuzz_telnet.cpp - libFuzzer target: the Telnet parser and the option
 * negotiation, as both ends of a network serial port use them.
 *
 * Input: the first byte picks how the rest is cut into pieces (a received
 * stream arrives split anywhere); the rest is a stream from a hostile peer.
 *
 * Beyond the sanitizers it checks what must hold for any stream:
 *  - the parser finds the same events however the stream is split;
 *  - no subnegotiation is longer than the parser's limit;
 *  - what it found, encoded again, parses to the same events;
 *  - each option request of the peer gets at most one reply, about that
 *    option; and from whatever state the peer left our end in, it and a
 *    well-behaved end of ours negotiate without a loop;
 *  - an end never comes to do an option it does not accept.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rfc2217.h"

using namespace telnet;

namespace {

struct Event {
    int Kind;  // 0 data, 1 option, 2 subnegotiation, 3 command
    uint8_t A, B;
    std::string Payload;
    bool operator==(const Event &O) const { return Kind == O.Kind && A == O.A && B == O.B && Payload == O.Payload; }
};

class Collect : public Sink {
  public:
    std::vector<Event> Events;
    void OnData(uint8_t Byte) override { Events.push_back({0, Byte, 0, ""}); }
    void OnOption(uint8_t Command, uint8_t Option) override { Events.push_back({1, Command, Option, ""}); }
    void OnSubnegotiation(uint8_t Option, const uint8_t *Payload, size_t Length) override {
        if (Length > Parser::SB_LIMIT) Fail("a subnegotiation longer than the parser's limit");
        Events.push_back({2, Option, 0, std::string(reinterpret_cast<const char *>(Payload), Length)});
    }
    void OnCommand(uint8_t Command) override { Events.push_back({3, Command, 0, ""}); }
    static void Fail(const char *Why) {
        std::fprintf(stderr, "fuzz_telnet: %s\n", Why);
        std::abort();
    }
};

std::vector<Event> Parse(const uint8_t *Data, size_t Size, size_t Piece) {
    Collect C;
    Parser P(C);
    for (size_t At = 0; At < Size; At += Piece)
        P.Feed(Data + At, Size - At < Piece ? Size - At : Piece);
    return C.Events;
}

std::string Encode(const std::vector<Event> &Events) {
    std::string Out;
    for (const Event &E : Events) {
        if (E.Kind == 0) AppendData(Out, E.A);
        if (E.Kind == 1) AppendOption(Out, E.A, E.B);
        if (E.Kind == 2) {
            Out += static_cast<char>(IAC);
            Out += static_cast<char>(SB);
            Out += static_cast<char>(E.A);
            AppendData(Out, reinterpret_cast<const uint8_t *>(E.Payload.data()), E.Payload.size());
            Out += static_cast<char>(IAC);
            Out += static_cast<char>(SE);
        }
        if (E.Kind == 3) {
            Out += static_cast<char>(IAC);
            Out += static_cast<char>(E.A);
        }
    }
    return Out;
}

// The options each end of ours accepts, as the client and the server do.
void AcceptAsClient(Options &O) {
    O.AcceptLocal(OPT_BINARY);
    O.AcceptLocal(OPT_COM_PORT);
    O.AcceptLocal(OPT_SGA);
    O.AcceptRemote(OPT_BINARY);
    O.AcceptRemote(OPT_SGA);
}
void AcceptAsServer(Options &O) {
    O.AcceptLocal(OPT_BINARY);
    O.AcceptLocal(OPT_SGA);
    O.AcceptRemote(OPT_BINARY);
    O.AcceptRemote(OPT_COM_PORT);
    O.AcceptRemote(OPT_SGA);
}
bool AcceptedLocal(uint8_t Option, bool Client) {
    return Option == OPT_BINARY || Option == OPT_SGA || (Client && Option == OPT_COM_PORT);
}
bool AcceptedRemote(uint8_t Option, bool Client) {
    return Option == OPT_BINARY || Option == OPT_SGA || (!Client && Option == OPT_COM_PORT);
}

void CheckEnd(const Options &O, bool Client) {
    for (int Option = 0; Option < 256; ++Option) {
        uint8_t Opt = static_cast<uint8_t>(Option);
        if (O.Local(Opt) == Options::YES && !AcceptedLocal(Opt, Client))
            Collect::Fail("an end does an option it does not accept");
        if (O.Remote(Opt) == Options::YES && !AcceptedRemote(Opt, Client))
            Collect::Fail("an end has the other do an option it does not accept");
    }
}

// The options in a stream of replies, as events.
std::vector<Event> OptionsIn(const std::string &Stream) {
    std::vector<Event> All =
        Parse(reinterpret_cast<const uint8_t *>(Stream.data()), Stream.size(), Stream.size() ? Stream.size() : 1);
    std::vector<Event> Out;
    for (const Event &E : All) {
        if (E.Kind != 1) Collect::Fail("a reply that is not an option command");
        Out.push_back(E);
    }
    return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size < 1 || Size > 4096) return 0;
    size_t Piece = 1 + Data[0] % 17;
    const uint8_t *Stream = Data + 1;
    size_t Length = Size - 1;

    std::vector<Event> Whole = Parse(Stream, Length, Length ? Length : 1);
    if (!(Parse(Stream, Length, Piece) == Whole)) Collect::Fail("the events depend on where the stream is split");
    std::string Again = Encode(Whole);
    // A stream cut off inside a command or a subnegotiation loses its tail;
    // what was found must come back exactly.
    if (!(Parse(reinterpret_cast<const uint8_t *>(Again.data()), Again.size(), Again.size() ? Again.size() : 1) ==
          Whole))
        Collect::Fail("the events, encoded again, parse to other events");

    // The peer's option requests, to each of our ends as it starts.
    for (bool Client : {true, false}) {
        Options Ours, Theirs;
        Client ? AcceptAsClient(Ours) : AcceptAsServer(Ours);
        Client ? AcceptAsServer(Theirs) : AcceptAsClient(Theirs);
        std::string ToPeer;  // what goes back to the hostile peer
        if (Client) {
            Ours.RequestLocal(OPT_BINARY, ToPeer);
            Ours.RequestRemote(OPT_BINARY, ToPeer);
            Ours.RequestLocal(OPT_COM_PORT, ToPeer);
        }
        for (const Event &E : Whole) {
            if (E.Kind != 1) continue;
            std::string Reply;
            Ours.Receive(E.A, E.B, Reply);
            std::vector<Event> R = OptionsIn(Reply);
            if (R.size() > 1) Collect::Fail("more than one reply to one request");
            if (R.size() == 1 && R[0].B != E.B) Collect::Fail("a reply about another option");
            ToPeer += Reply;
        }
        CheckEnd(Ours, Client);
        // Then a well-behaved end of ours in the peer's place: what our end
        // asks for now, and every answer back, falls quiet within a few
        // rounds, from whatever state the hostile peer left it in.
        std::string ToTheirs, ToOurs;
        if (Client) {
            Ours.RequestLocal(OPT_BINARY, ToTheirs);
            Ours.RequestRemote(OPT_BINARY, ToTheirs);
            Ours.RequestLocal(OPT_COM_PORT, ToTheirs);
        }
        for (int Round = 0; !ToTheirs.empty() || !ToOurs.empty(); ++Round) {
            if (Round > 8) Collect::Fail("the negotiation loops");
            for (const Event &E : OptionsIn(ToTheirs))
                Theirs.Receive(E.A, E.B, ToOurs);
            ToTheirs.clear();
            for (const Event &E : OptionsIn(ToOurs))
                Ours.Receive(E.A, E.B, ToTheirs);
            ToOurs.clear();
        }
        CheckEnd(Ours, Client);
        CheckEnd(Theirs, !Client);
    }
    return 0;
}
