#!/usr/bin/env python3
"""Hostile clients against the built zembrel-bench, over real sockets on
127.0.0.1: digits in every state of the card (the stray digits after the
user ID's last Enter among them), a flood of card codes at the top rate,
absurd line rates, an idle client, a subnegotiation cut off by the end of a
connection. After each, the next client is served; at the end SIGTERM stops
the bench with status 0 and it has printed no sanitizer report. Run from
ctest against the normal and the sanitizer build's zembrel-bench.

usage: attack_bench.py PATH-TO-zembrel-bench"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchproc import Bench, check, failures  # noqa: E402

DEMO_BACKDOOR = "314159"  # demo value of the tests, never a real card's
IAC, SB, SE = 255, 250, 240
COM_PORT = 44
SET_BAUDRATE, SET_CONTROL, SIGNATURE = 1, 5, 0
RTS_ON, RTS_OFF = 11, 12
FIX_CARD_STATUS, FIX_PULSE_OFF, FIX_PULSE_ON, FIX_LOADING, FIX_RELEASE = 0x02, 0x60, 0x61, 0x64, 0x00
ENTER, READ = 0x0B, 0x0C


def com_port(code, value):
    body = bytes([code]) + bytes(value).replace(b"\xff", b"\xff\xff")
    return bytes([IAC, SB, COM_PORT]) + body + bytes([IAC, SE])


def baud(rate):
    return com_port(SET_BAUDRATE, rate.to_bytes(4, "big"))


def rts(on):
    return com_port(SET_CONTROL, [RTS_ON if on else RTS_OFF])


def data(codes):
    return bytes(codes).replace(b"\xff", b"\xff\xff")


class Client:
    def __init__(self, bench):
        self.bench = bench
        self.sock = socket.create_connection(("127.0.0.1", bench.port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.got = b""

    def send(self, raw):
        self.sock.sendall(raw)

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
            except socket.timeout:
                pass
            self.bench.pump(0)
        return True

    def read_until(self, done, limit_s=10):
        """Reads until done(received) holds or the limit passes."""
        end = time.monotonic() + limit_s
        while not done(self.got) and time.monotonic() < end:
            if not self.read_for(0.05):
                break
        return done(self.got)

    def closed_within(self, seconds):
        """True when the server closes the connection within the time."""
        return not self.read_for(seconds)

    def close(self):
        self.sock.close()


def link(c):
    c.send(baud(921600) + rts(True) + data([FIX_CARD_STATUS, FIX_PULSE_OFF, FIX_PULSE_ON]))
    c.read_for(0.1)
    c.send(data([FIX_PULSE_OFF]))
    c.read_for(0.05)
    c.send(rts(False))
    c.read_for(0.05)
    c.send(data([int(d) for d in DEMO_BACKDOOR]))
    c.read_for(0.1)
    c.send(rts(True) + data([FIX_LOADING]) + rts(False))
    c.read_for(0.05)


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
    signature = b"zembrel-bench (simulated Zembrel bench)"

    def served(got):
        after = got.split(signature + bytes([IAC, SE]), 1)
        return len(after) == 2 and after[1][-1:] in (b"\x00", b"\x01")

    check(c.read_until(served), what + ": the next client got the signature and a fixture answer")
    leave(bench, c)


def main():
    path = sys.argv[1]
    bench = Bench(path, "ok,ok,baduserid,ok", DEMO_BACKDOOR, options=["--idle-timeout", "2"])

    # Digits in every state: before the link, in the code, the options, the
    # keys, the user ID, and the stray digits after the user ID's last
    # Enter, the display read, one digit more, then a PIN dialogue.
    c = Client(bench)
    c.send(baud(921600) + rts(False) + data([7] * 500))
    c.read_for(0.1)
    link(c)
    c.send(data([READ] + [0, 0, 0, ENTER, 1, 0, 0, ENTER, 0, 0, 1, ENTER]))
    c.read_for(0.1)
    c.send(data([READ] + [0, 1, 2, ENTER] * 8 + [READ, READ]))
    c.read_for(0.1)
    c.send(data([0, 6, 5, ENTER] * 8 + [7] * 14 + [READ, 1] + [9] * 3000 + [READ] + [2] * 5000 + [READ]))
    c.read_for(0.5)
    c.send(data([9, ENTER, READ] * 2000))
    c.read_for(0.5)
    leave(bench, c)
    next_client_served(bench, "digits in every state")

    # A flood of card codes at the top rate for a few seconds, read and not.
    c = Client(bench)
    link(c)
    flood = data(([READ] + list(range(10)) + [ENTER]) * 300)
    end = time.monotonic() + 3
    while time.monotonic() < end:
        c.send(flood)
        c.read_for(0.01)
    c.sock.setblocking(False)
    end = time.monotonic() + 2
    while time.monotonic() < end:  # not reading: TCP holds the client back
        try:
            c.sock.send(flood)
        except (BlockingIOError, ConnectionError):
            pass
        bench.pump(0.01)
    leave(bench, c)
    next_client_served(bench, "flood of card codes")

    # Absurd line rates: each refused in the answer, the line as it was.
    c = Client(bench)
    c.send(baud(2400))
    for rate in (1, 49, 921601, 4000000000, 0xFFFFFFFF):
        c.send(baud(rate))
    answer_2400 = com_port(SET_BAUDRATE + 100, (2400).to_bytes(4, "big"))
    c.read_until(lambda got: got.count(answer_2400) >= 6)
    c.read_for(0.1)
    check(c.got.count(answer_2400) == 6 and c.got.count(bytes([IAC, SB, COM_PORT, SET_BAUDRATE + 100])) == 6,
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
    # client's first bytes are the rest of it.
    c = Client(bench)
    c.send(bytes([IAC, SB, COM_PORT, SET_CONTROL]))
    c.read_for(0.1)
    leave(bench, c)
    check(bench.wait_for(r"unfinished Telnet command or subnegotiation was dropped", 3),
          "cut-off subnegotiation: dropped, and reported")
    c = Client(bench)
    c.send(bytes([RTS_ON, IAC, SE]))
    c.read_for(0.2)
    check(com_port(SET_CONTROL + 100, [RTS_ON]) not in c.got, "cut-off subnegotiation: its rest was not acted on")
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
