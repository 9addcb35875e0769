#!/usr/bin/env python3
"""Hostile clients against the built zembrel-bench, over real sockets on
127.0.0.1: digits in every state of the card (the stray digits after the
user ID's last Enter among them), a flood of card codes at the top rate,
absurd line rates, an idle client, a subnegotiation cut off by the end of a
connection. After each, the next client is served; at the end SIGTERM stops
the bench with status 0 and it has printed no sanitizer report. Run from
ctest against the normal and the sanitizer build's zembrel-bench.

Every wait is for what is awaited (a display, a fixture answer, an answer to
a subnegotiation, a line of the report) and bounded; the card dialogue goes
one step at a time, each step's reply checked before the next is sent.

usage: attack_bench.py PATH-TO-zembrel-bench"""
import os
import re
import socket
import sys
import time
from collections import namedtuple

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchproc import Bench, check, failures  # noqa: E402

DEMO_BACKDOOR = "314159"  # demo value of the tests, never a real card's
IAC, SB, SE = 255, 250, 240
WILL, WONT, DO, DONT = 251, 252, 253, 254
COM_PORT = 44
SET_BAUDRATE, SET_CONTROL, SIGNATURE = 1, 5, 0
ANSWER = 100  # the server's answer to a client's code comes as the code plus this
REQUEST_RTS, RTS_ON, RTS_OFF = 10, 11, 12
FIX_CARD_STATUS, FIX_PULSE_OFF, FIX_PULSE_ON, FIX_LOADING, FIX_RELEASE = 0x02, 0x60, 0x61, 0x64, 0x00
ENTER, READ = 0x0B, 0x0C
SIGNATURE_TEXT = b"zembrel-bench (simulated Zembrel bench)"
Matching = namedtuple("Matching", "size pattern")  # a reply known by its shape, not its bytes

# What comes back on the card line, as the simulated card sends it.
FIXTURE_OK = b"\x01"  # a fixture command answered; to FIX_CARD_STATUS: a card is seated
REPLY = b"*"  # the card's reply to each digit and Enter of a triplet
BLANK = b" " * 8  # the display after the wake pulse
LOCKED = BLANK + b"Locked  "  # after the back-door code
CHECK_VALUE = Matching(8, re.compile(rb"[0-9A-F]{8}"))  # a key's check value, Decimal and Phone off
STEP_LIMIT_S = 10


def com_port(code, value):
    body = bytes([code]) + bytes(value).replace(b"\xff", b"\xff\xff")
    return bytes([IAC, SB, COM_PORT]) + body + bytes([IAC, SE])


def baud(rate):
    return com_port(SET_BAUDRATE, rate.to_bytes(4, "big"))


def rts(on):
    return com_port(SET_CONTROL, [RTS_ON if on else RTS_OFF])


def data(codes):
    return bytes(codes).replace(b"\xff", b"\xff\xff")


def wrong_code(code):
    """Six digits, each unlike the digit of the code at its place."""
    return [(int(d) + 1) % 10 for d in code]


class Client:
    def __init__(self, bench):
        self.bench = bench
        self.sock = socket.create_connection(("127.0.0.1", bench.port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.got = b""  # everything received, Telnet commands included
        self.data = bytearray()  # the serial line's bytes among it
        self.parsed = 0  # how much of got has been split into data
        self.taken = 0  # how much of data the card steps have checked

    def send(self, raw):
        self.sock.sendall(raw)

    def split(self):
        """Takes the line's bytes out of the Telnet stream: a doubled IAC
        is one 0xFF; commands and subnegotiations are left out. Stops at one
        that has not come whole yet."""
        raw, i = self.got, self.parsed
        while i < len(raw):
            if raw[i] != IAC:
                self.data.append(raw[i])
                i += 1
                continue
            if i + 1 >= len(raw):
                break
            command = raw[i + 1]
            if command == IAC:
                self.data.append(IAC)
                i += 2
            elif command == SB:
                j, end = i + 2, None
                while j + 1 < len(raw):
                    if raw[j] == IAC and raw[j + 1] == SE:
                        end = j + 2
                        break
                    j += 2 if raw[j] == IAC else 1
                if end is None:
                    break
                i = end
            elif command in (WILL, WONT, DO, DONT):
                if i + 2 >= len(raw):
                    break
                i += 3
            else:
                i += 2
        self.parsed = i

    def read_for(self, seconds):
        """Reads what comes for a while, the bench's report pumped meanwhile."""
        end = time.monotonic() + seconds
        self.sock.settimeout(0.02)
        while time.monotonic() < end:
            try:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return False
                self.got += chunk
                self.split()
            except socket.timeout:
                pass
            except ConnectionError:
                return False
            self.bench.pump(0)
        return True

    def read_until(self, done, limit_s=STEP_LIMIT_S):
        """Reads until done(received) holds or the limit passes."""
        end = time.monotonic() + limit_s
        while not done(self.got) and time.monotonic() < end:
            if not self.read_for(0.05):
                break
        return done(self.got)

    def step(self, what, raw, want):
        """Sends raw, waits (bounded) for as many line bytes after those of
        the steps before as want holds, and checks them: want is the bytes
        themselves or a Matching. True when they came right."""
        size = len(want) if isinstance(want, bytes) else want.size
        start = self.taken
        try:
            self.send(raw)
        except ConnectionError as e:
            check(False, "%s: the connection broke (%s)" % (what, e))
            return False
        self.read_until(lambda got: len(self.data) >= start + size)
        came = bytes(self.data[start:start + size])
        self.taken = start + size
        ok = came == want if isinstance(want, bytes) else want.pattern.fullmatch(came) is not None
        shape = want if isinstance(want, bytes) else want.pattern.pattern
        check(ok, "%s: the card line gave %r, not %r" % (what, came, shape))
        return ok

    def closed_within(self, seconds):
        """True when the server closes the connection within the time."""
        return not self.read_for(seconds)

    def close(self):
        self.sock.close()


def link(c, what, wrong_first=False):
    """Wakes the seated card and keys in the back-door code (with
    wrong_first, a wrong code and a second wake before it), then sends
    FIX_LOADING; each answer and display checked before the next step.
    True when the card took the code."""
    if not c.step(what + ": FIX_CARD_STATUS, FIX_PULSE_OFF, FIX_PULSE_ON answered, a card seated",
                  baud(921600) + rts(True) + data([FIX_CARD_STATUS, FIX_PULSE_OFF, FIX_PULSE_ON]), FIXTURE_OK * 3):
        return False
    if not c.step(what + ": FIX_PULSE_OFF answered", data([FIX_PULSE_OFF]), FIXTURE_OK):
        return False
    if not c.step(what + ": the blank display once RTS is low", rts(False), BLANK):
        return False
    if wrong_first:
        refused = c.bench.text().count("back-door code not taken") + 1
        c.send(data(wrong_code(DEMO_BACKDOOR)))
        check(c.bench.wait_for("back-door code not taken", STEP_LIMIT_S, refused),
              what + ": a wrong code is refused")
        # A card that had shown its locked display would fail the next step.
        if not c.step(what + ": a second wake pulse answered", rts(True) + data([FIX_PULSE_ON]), FIXTURE_OK):
            return False
        if not c.step(what + ": its FIX_PULSE_OFF answered", data([FIX_PULSE_OFF]), FIXTURE_OK):
            return False
        if not c.step(what + ": the blank display again", rts(False), BLANK):
            return False
    if not c.step(what + ": the locked display after the code", data([int(d) for d in DEMO_BACKDOOR]), LOCKED):
        return False
    # The fixture answers only while RTS stays raised: lower it once the answer is in.
    if not c.step(what + ": FIX_LOADING answered", rts(True) + data([FIX_LOADING]), FIXTURE_OK):
        return False
    c.send(rts(False))
    return True


def gone(bench):
    return bench.text().count("; waiting for the next client")


def leave(bench, c, before=None):
    """Closes the client and waits until the bench has seen it go."""
    n = gone(bench) if before is None else before
    c.close()
    end = time.monotonic() + 5
    while gone(bench) <= n and time.monotonic() < end:
        bench.pump(0.05)
    check(gone(bench) > n, "the bench saw its client go")


def next_client_served(bench, what):
    c = Client(bench)
    c.send(com_port(SIGNATURE, b"") + rts(True) + data([FIX_CARD_STATUS]))

    def served(got):
        after = got.split(SIGNATURE_TEXT + bytes([IAC, SE]), 1)
        return len(after) == 2 and after[1][-1:] in (b"\x00", b"\x01")

    check(c.read_until(served), what + ": the next client got the signature and a fixture answer")
    leave(bench, c)


# The card dialogue of the first client, after the link: what is keyed in at
# each step, and what the card must send back for it. The options are 000
# (Decimal and Phone off), 100 (user ID on), 001 (language 0, one key). The
# PIN runs hold two PINs, A and B, that never agree until A is keyed twice.
PIN_A, PIN_B = [1] * 8, [9] * 8  # test values, never a card's
DIALOGUE = [
    ("the options prompt", [READ], b"Options?"),
    ("the options keyed in", [0, 0, 0, ENTER, 1, 0, 0, ENTER, 0, 0, 1, ENTER], REPLY * 12),
    ("the first key's prompt", [READ], b"Key1?   "),
    ("the key keyed in", [0, 1, 2, ENTER] * 8, REPLY * 32),
    ("the key's check value", [READ], CHECK_VALUE),
    ("the user-ID prompt", [READ], b"User ID?"),
    ("the user ID keyed in", [0, 6, 5, ENTER] * 8, REPLY * 32),
    ("stray digits after the user ID's last Enter", [7] * 14, REPLY * 14),
    ("the user ID shown as keyed (octal 065 is the digit 5)", [READ], b"55555555"),
    ("the new-PIN prompt", [READ], b"New PIN?"),
    ("one digit more, the start of a new PIN", [1] + PIN_A[1:] + [READ], b"Verify  "),
    ("a PIN that does not verify", PIN_B + [READ], b"New PIN?"),
    ("3000 digits of PINs that never agree", (PIN_A + PIN_B) * 187 + PIN_A + [READ], b"Verify  "),
    ("the PIN verified", PIN_A + [READ], b"Card OK "),
    ("the PIN prompt", [READ], b"PIN?    "),
    ("5000 digits on a finished card", [2] * 5000 + [READ], b"PIN?    "),
]


def digits_in_every_state(bench):
    c = Client(bench)
    # A sleeping card answers no digit: the link's first answers must come first.
    c.send(baud(921600) + rts(False) + data([7] * 500))
    linked = link(c, "digits in every state", wrong_first=True)
    for what, codes, want in DIALOGUE if linked else []:
        if not c.step("digits in every state: " + what, data(codes), want):
            break
    else:
        if linked:
            finish_on_a_finished_card(bench, c)
    leave(bench, c)


def finish_on_a_finished_card(bench, c):
    """Digits, Enter and display requests in a burst on the finished card:
    each request shows the PIN prompt. The card shows more than the line
    carries, so the server drops what does not fit on its way out; the
    first OUTBOUND_LIMIT bytes always get through."""
    reads, outbound_limit = 2000, 4096
    pattern = r'card showed "PIN\?    "'
    while bench.pump(0):  # the report of the steps before, every line of it printed before their replies went
        pass
    shown = len(re.findall(pattern, bench.text())) + reads
    start = c.taken
    c.send(data([9, ENTER, READ] * reads))
    check(bench.wait_for(pattern, STEP_LIMIT_S, shown),
          "digits in every state: every display request of the burst showed the PIN prompt")
    c.read_until(lambda got: len(c.data) >= start + outbound_limit)
    came = bytes(c.data[start:])
    check(came[:outbound_limit] == b"PIN?    " * (outbound_limit // 8) and len(came) <= reads * 8
          and not came.translate(None, b"PIN? "),
          "digits in every state: the burst's replies are PIN prompts, the first %d bytes whole (%d came)"
          % (outbound_limit, len(came)))


def flood_the_card(bench, c):
    """Card codes at the top rate for a few seconds, read and then not."""
    flood = data(([READ] + list(range(10)) + [ENTER]) * 300)
    end = time.monotonic() + 3
    try:
        while time.monotonic() < end:
            c.send(flood)
            c.read_for(0.01)
    except ConnectionError as e:
        check(False, "flood of card codes: the connection broke while the client read (%s)" % e)
    c.sock.setblocking(False)
    end = time.monotonic() + 2
    while time.monotonic() < end:  # not reading: TCP holds the client back
        try:
            c.sock.send(flood)
        except (BlockingIOError, ConnectionError):
            pass
        bench.pump(0.01)


def main():
    path = sys.argv[1]
    bench = Bench(path, "ok,ok,baduserid,ok", DEMO_BACKDOOR, options=["--idle-timeout", "2"])

    # Digits in every state: before the link, a wrong code, then in the
    # options, the key, the user ID, the stray digits after the user ID's
    # last Enter, the display read, one digit more, then a PIN dialogue and a
    # finished card.
    digits_in_every_state(bench)
    next_client_served(bench, "digits in every state")

    # A flood of card codes at the top rate for a few seconds, read and not.
    c = Client(bench)
    if link(c, "flood of card codes"):
        flood_the_card(bench, c)
    leave(bench, c)
    next_client_served(bench, "flood of card codes")

    # Absurd line rates: each refused in the answer, the line as it was. The
    # signature is asked last: its answer comes after every rate's.
    c = Client(bench)
    c.send(baud(2400))
    for rate in (1, 49, 921601, 4000000000, 0xFFFFFFFF):
        c.send(baud(rate))
    c.send(com_port(SIGNATURE, b""))
    answer_2400 = com_port(SET_BAUDRATE + ANSWER, (2400).to_bytes(4, "big"))
    signature = com_port(SIGNATURE + ANSWER, SIGNATURE_TEXT)
    check(c.read_until(lambda got: signature in got), "absurd rates: the signature asked after them came")
    answers = c.got.split(signature, 1)[0]
    check(answers.count(answer_2400) == 6 and c.got.count(bytes([IAC, SB, COM_PORT, SET_BAUDRATE + ANSWER])) == 6,
          "absurd rates: every answer is 2400 baud")
    check(bench.wait_for(r"asked for 4294967295 baud: refused \(50 to 921600\), the line stays at 2400", 5),
          "absurd rates: the refusal is reported")
    leave(bench, c)
    next_client_served(bench, "absurd rates")

    # An idle client: closed after the time-out with a line in the report.
    n = gone(bench)
    c = Client(bench)
    check(c.closed_within(6), "idle client: its connection was closed")
    check(bench.wait_for(r"sent nothing for 2 s: connection closed", 5), "idle client: the report says so")
    leave(bench, c, n)
    next_client_served(bench, "idle client")

    # A subnegotiation cut off by the end of the connection; the next
    # client's first bytes are the rest of it. That client then asks for RTS:
    # the answer comes after anything its first bytes could have made.
    c = Client(bench)
    c.send(bytes([IAC, SB, COM_PORT, SET_CONTROL]))
    leave(bench, c)
    check(bench.wait_for(r"unfinished Telnet command or subnegotiation was dropped", 3),
          "cut-off subnegotiation: dropped, and reported")
    c = Client(bench)
    c.send(bytes([RTS_ON, IAC, SE]) + com_port(SET_CONTROL, [REQUEST_RTS]))
    control_answer = bytes([IAC, SB, COM_PORT, SET_CONTROL + ANSWER])
    check(c.read_until(lambda got: control_answer in got), "cut-off subnegotiation: RTS asked for, and answered")
    check(com_port(SET_CONTROL + ANSWER, [RTS_ON]) not in c.got and com_port(SET_CONTROL + ANSWER, [RTS_OFF]) in c.got,
          "cut-off subnegotiation: its rest was not acted on, RTS stays low")
    leave(bench, c)
    next_client_served(bench, "cut-off subnegotiation")

    status = bench.stop()
    report = bench.text()
    check(status == 0, "SIGTERM ends the bench with status 0 (got %r)" % status)
    for word in ("AddressSanitizer", "runtime error", "LeakSanitizer", "Segmentation"):
        check(word not in report, "no %s in the bench's output" % word)
    check(DEMO_BACKDOOR not in report, "the back-door code never in the report")
    if failures:
        print(report[-4000:])
        sys.exit(1)
    print("attack_bench: every attack taken, the next client served each time")


if __name__ == "__main__":
    main()
