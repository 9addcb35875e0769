#!/usr/bin/python3
"""pyserial's RFC 2217 client (a peer we did not write) drives zembrel-bench
through a fixture and card exchange: a fixture command and its answer with
RTS raised, the wake pulse with RTS changes right behind the data (the bench
must take them in stream order or the card never wakes), the blank display,
the back-door code, the locked display. A second client is turned away
while the first is connected, the next one is served after the first has
gone, a client that sends faster than the line is held back, SIGTERM ends the bench cleanly, and the code never shows in its output.

    pyserial_drives_bench.py ZEMBREL_BENCH
"""
import os
import socket
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchproc import Bench, check, failures  # noqa: E402

try:
    import serial
except ImportError:
    sys.exit("pyserial is missing: apt-get install python3-serial (for /usr/bin/python3)")

BACKDOOR = "314159"
FIX_CARD_STATUS, FIX_PULSE_OFF, FIX_PULSE_ON = 0x02, 0x60, 0x61
LEFT = r"disconnected; waiting for the next client"


def open_port(port):
    return serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, baudrate=2400, timeout=5)


def fixture(s, command):
    """A fixture command with RTS raised, its answer, RTS dropped."""
    s.rts = True
    s.write(bytes([command]))
    answer = s.read(1)
    s.rts = False
    return answer


def main():
    answered = 0
    bench = Bench(sys.argv[1], "", BACKDOOR)
    try:
        s = open_port(bench.port)
        check(bench.wait_for(r"client 127\.0\.0\.1:\d+ connected"), "the bench reports the client")

        check(fixture(s, FIX_CARD_STATUS) == b"\x01", "FIX_CARD_STATUS answered with bit 0 set (card seated)")

        # The pulse without waiting for answers: each RTS change follows its
        # byte on the stream. The bench runs the line in real time: where
        # RTS fell before the answer was due (the usual case) the answer is
        # dropped; a client held up between its byte and its RTS change (a
        # loaded machine) gets the answer first, as a real fixture would
        # send it. Either way the card wakes and shows its blanks.
        s.rts = True
        s.write(bytes([FIX_PULSE_ON]))
        s.rts = False
        s.rts = True
        s.write(bytes([FIX_PULSE_OFF]))
        s.rts = False
        got = b""
        while len(got.lstrip(b"\x01")) < 8:
            byte = s.read(1)
            if not byte:
                break
            got += byte
        answered = len(got) - len(got.lstrip(b"\x01"))
        blanks = got[answered:]
        check(answered <= 2, "at most the two pulse commands answered (got %r)" % got)
        check(blanks == b" " * 8, "eight blanks once RTS is low (got %r)" % got)

        s.write(bytes(int(d) for d in BACKDOOR))
        locked = s.read(16)
        check(locked == b"        Locked  ", "the locked display after the code (got %r)" % locked)

        # One client at a time.
        other = socket.create_connection(("127.0.0.1", bench.port), timeout=5)
        try:
            check(other.recv(16) == b"", "a second client is turned away")
        except socket.timeout:
            check(False, "a second client is turned away (it was kept waiting)")
        other.close()
        check(bench.wait_for(r"turned away: one client at a time"), "the bench reports the turned-away client")

        s.close()
        check(bench.wait_for(LEFT), "the bench reports the disconnect")

        s = open_port(bench.port)
        check(fixture(s, FIX_CARD_STATUS) == b"\x01", "the next client is served")
        s.close()
        # Each next client only once the bench has seen the last one go: a
        # client that comes first is turned away, as it should be.
        check(bench.wait_for(LEFT, times=2), "the bench reports the second disconnect")

        # A client sending far more than the line carries in two seconds is
        # held back (the rest waits in the connection); once it leaves, what
        # had not crossed goes with it and the next client is served as usual.
        flood = socket.create_connection(("127.0.0.1", bench.port), timeout=5)
        flood.sendall(b"\x00" * 65536)
        check(bench.wait_for(r"sends faster than the line takes it"), "a client that sends too fast is held back")
        flood.close()
        check(bench.wait_for(LEFT, times=3), "the bench sees the held-back client leave")
        s = open_port(bench.port)
        got = fixture(s, FIX_CARD_STATUS)
        check(got == b"\x01", "the client after a flood is served (got %r)" % got)
        s.close()
    finally:
        status = bench.stop()
    out = bench.text()
    check(status == 0, "SIGTERM ends the bench with status 0 (got %r)" % status)
    check("stopped (SIGTERM)" in out, "the bench says it stopped")
    for line in ("line: 2400 baud 8N1", 'card showed "        "', 'card showed "        Locked  "'):
        check(line in out, "the bench reports " + line)
    # Each pulse command's answer either went out before RTS fell (and the
    # client read it) or was dropped when RTS fell first, and the bench says
    # which.
    sent = out.count(" -> 0x01")
    dropped = out.count("fixture: answer dropped")
    check(sent == answered, "the answers the bench sent are the ones read (%d, %d)" % (sent, answered))
    check(sent + dropped == 2, "each pulse command's answer sent or dropped (%d sent, %d dropped)" % (sent, dropped))
    check(BACKDOOR not in out, "the back-door code never shows")
    if failures:
        print("--- zembrel-bench output:\n" + out)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
