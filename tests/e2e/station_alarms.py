"""intlzr-station's alarms on the built programs, in simulated time: each
alarm raised and cleared on the screen (a pseudo-terminal: the line red with
its cause, the bell), in the station's events (--events-fd) and in the record
file; on_alarm = "pause" pausing only the fixture whose alarm it is. Every
wait is for a condition, never a fixed time."""
import fcntl
import json
import os
import pty
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import unittest

import station  # takes the station's and the bench's paths from argv
from e2e_support import SECRET_LINES, piped, records, station_env, wait_for
from station import Bench, Output, StationRun, cards_of, station_file

RED_LINE = rb"\r%d %s [^\r\x1b]*\x1b\[1;31m[^\r\x1b]*ALARM: [^\r\x1b]*%s[^\r\x1b]*\x1b\[0m"


class Events:
    """The station's event stream: a pipe whose lines a thread gathers."""

    def __init__(self):
        self.r, self.w = os.pipe()
        self.lines, self.lock = [], threading.Lock()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        buf = b""
        while True:
            chunk = os.read(self.r, 65536)
            if not chunk:
                return
            buf += chunk
            *whole, buf = buf.split(b"\n")
            with self.lock:
                self.lines += [json.loads(x) for x in whole if x]

    def of(self, fixture, alarm=None):
        with self.lock:
            return [(e["event"], e["alarm"]) for e in self.lines
                    if e["fixture"] == fixture and (alarm is None or e["alarm"] == alarm)]


def alarm_records(path, fixture, alarm):
    return [(x["record"], x["alarm"]) for x in records(path)
            if x.get("record") in ("alarm", "cleared") and x.get("fixture") == fixture and x.get("alarm") == alarm]


class AlarmRun(StationRun):
    """The station on a pseudo-terminal 160 columns wide, its secrets through
    --secrets-fd, its events (when given) on descriptor events."""

    def __init__(self, path, events=None, args=()):
        r = piped(SECRET_LINES)
        argv = [station.STATION, "--secrets-fd", str(r)] + list(args)
        fds = [r]
        if events is not None:
            argv += ["--events-fd", str(events)]
            fds.append(events)
        argv.append(path)
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 160, 0, 0))
        self.p = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=station_env(TERM="xterm"),
                                  pass_fds=fds, start_new_session=True)
        os.close(slave)
        os.close(r)
        self.out = self.err = Output(self.master)


class AlarmTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="alarms")
        self.record = os.path.join(self.work, "cards.jsonl")
        self.runs, self.benches = [], []

    def tearDown(self):
        for r in self.runs:
            r.kill()
        for b in self.benches:
            b.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def station(self, fixtures, events=None, **settings):
        path = station_file(os.path.join(self.work, "station.toml"), fixtures, self.record, sim_time=True,
                            **settings)
        r = AlarmRun(path, events)
        self.runs.append(r)
        r.start()
        return r

    def test_failures_yield_and_a_stall_raised_and_cleared_on_screen_in_events_and_records(self):
        ev = Events()
        # Each fixture's card after its failures is slow to be taken out (six
        # hours, in simulated time): its line stays red long enough to be seen,
        # and the stall's minutes pass in that wait.
        fixtures = [{"name": "A", "device": "sim",
                     "sim_cards": "badkey:2,badkey:2,badkey:2+outlate:21600,ok+outlate:21600"},
                    {"name": "B", "device": "sim", "sim_cards": "badkey:2,badkey:2+outlate:21600,ok,ok+outlate:21600"}]
        r = self.station(fixtures, events=ev.w, alarm_failures=3, alarm_yield_cards=2, alarm_yield_percent=50,
                         alarm_stall_minutes=5)
        os.close(ev.w)
        # Raised, on the screen: A's three failures, B's yield of 0 %, and
        # each one stalled in its slow wait.
        r.out.wait("A's line red with its failures", RED_LINE % (1, b"A", rb"3 failures in a row"))
        r.out.wait("B's line red with its yield", RED_LINE % (2, b"B", rb"yield 0\.0 % of the last 2 cards"))
        r.out.wait("A stalled in its wait", RED_LINE % (1, b"A", rb"no card and no change for 5 min"))
        self.assertIn(b"\x07", r.out.text())  # the bell
        # Cleared once good cards come: each line without that cause.
        wait_for("A's good card", lambda: len(cards_of(records(self.record), "A")) >= 4)
        wait_for("B's good cards", lambda: len(cards_of(records(self.record), "B")) >= 4)
        mark = len(r.out.text())
        r.out.wait("A's line without its failures",
                   rb"\r1 A (?:(?!failures in a row)[^\r])*\x1b\[K")
        self.assertFalse(re.search(rb"\r1 A [^\r]*failures in a row", r.out.text()[mark:]))
        wait_for("the alarms cleared in the events",
                 lambda: ("cleared", "failures") in ev.of("A") and ("cleared", "yield") in ev.of("B")
                 and ("cleared", "stalled") in ev.of("A"))
        r.key("q")
        self.assertEqual(r.finish(), 3)
        ev.thread.join(10)
        # Each alarm of the events in the record file too, in the same order.
        for fixture in ("A", "B"):
            for alarm in ("failures", "yield", "stalled"):
                got = alarm_records(self.record, fixture, alarm)
                self.assertEqual(got, [(e, a) for e, a in ev.of(fixture, alarm)], (fixture, alarm))
        self.assertEqual(ev.of("A", "failures")[:2], [("alarm", "failures"), ("cleared", "failures")])
        self.assertEqual(ev.of("B", "yield")[:2], [("alarm", "yield"), ("cleared", "yield")])
        self.assertEqual(ev.of("B", "failures"), [])  # two in a row only
        self.assertEqual(ev.of("A", "stalled")[:2], [("alarm", "stalled"), ("cleared", "stalled")])
        # Raised and cleared alternate; nothing is left raised after the stop
        # but what is still true (a stall ends with its run).
        self.assertNotEqual(ev.of("A", "stalled")[-1], ("alarm", "stalled"))

    def test_on_alarm_pause_pauses_only_that_fixture_until_its_key(self):
        # A's every card fails, and is taken out an hour (simulated) after:
        # the pause reaches A in that wait, as an operator's key would.
        fixtures = [{"name": "A", "device": "sim", "sim_cards": "badkey:2+outlate:3600"},
                    {"name": "B", "device": "sim", "sim_cards": "ok"}]
        r = self.station(fixtures, alarm_failures=3, on_alarm="pause", alarm_stall_minutes=0, alarm_yield_cards=0)
        r.out.wait("A paused by its alarm", rb"\r1 A +sim +paused[^\r\x1b]*\x1b\[1;31m[^\r]*ALARM: 3 failures in a row")
        wait_for("A's pause to settle", lambda: len(cards_of(records(self.record), "A")) >= 3)
        a = len(cards_of(records(self.record), "A"))
        b = len(cards_of(records(self.record), "B"))
        wait_for("B going on", lambda: len(cards_of(records(self.record), "B")) >= b + 50)
        self.assertEqual(len(cards_of(records(self.record), "A")), a)  # A held
        self.assertFalse(re.search(rb"\r2 B +sim +paused", r.out.text()))
        self.assertLessEqual(a, 5)  # paused after the card under way when its third failed
        r.key("1")
        wait_for("A resumed by its key", lambda: len(cards_of(records(self.record), "A")) > a)
        r.key("q")
        self.assertEqual(r.finish(), 3)

    def test_a_fixture_that_ended_raises_its_alarm_and_clears_it_once_started_again(self):
        ev = Events()
        bench = Bench(self.work, "ok")  # a free port, then no server on it
        port = bench.port
        bench.kill()
        fixtures = [{"name": "net", "device": "rfc2217://127.0.0.1:%d" % port},
                    {"name": "B", "device": "sim", "sim_cards": "ok"}]
        r = self.station(fixtures, events=ev.w)
        os.close(ev.w)
        wait_for("the ended alarm", lambda: ("alarm", "ended") in ev.of("net"))
        r.out.wait("its line ended", rb"\r1 net [^\r]*ended")
        back = Bench(self.work, "ok", port)
        self.benches.append(back)
        r.key("1")
        wait_for("a card of the restarted fixture", lambda: len(cards_of(records(self.record), "net")) >= 1)
        wait_for("the ended alarm cleared", lambda: ("cleared", "ended") in ev.of("net"))
        r.key("q")
        self.assertEqual(r.finish(), 0)
        ev.thread.join(10)
        self.assertEqual(ev.of("net"), [("alarm", "ended"), ("cleared", "ended")])
        self.assertEqual(alarm_records(self.record, "net", "ended"), [("alarm", "ended"), ("cleared", "ended")])
        self.assertEqual(ev.of("B"), [])


if __name__ == "__main__":
    unittest.main()
