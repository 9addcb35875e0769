"""intlzr-station's own checks, on the built program: every refusal of its
command line in its own words (an option's value never shown); the terminal
given back as it was; a stop at the start prompt; a terminal one column
wide; and, with a stand-in for intlzr beside a copy of the station, what a
child says on its way out: its last words without a newline as the reason,
a child that ends with a failure when stopped counted as that, a child that
ignores the stop killed after the bound. Every wait is for a condition,
bounded, and fails as soon as the station has ended without it."""
import fcntl
import os
import pty
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import station  # takes the two programs' paths from the command line
from e2e_support import LONG, SECRETS, station_env, wait_for
from station import CHECK_VALUES, REACTION, Output, StationRun, screen_lines, station_file

ME = "intlzr-station"
SECRETS_ENV = {"ZEMBREL_" + k: v for k, v in SECRETS.items()}

# A stand-in for intlzr, chosen by the fixture's name: it takes its
# secrets, says its session and that it waits for the card to be taken out,
# then does what its name says.
STAND_IN = r'''#!/usr/bin/python3
import json, os, signal, sys, time
parent = os.getppid()
args = sys.argv[1:]
name = args[args.index("--fixture") + 1]
events = os.fdopen(int(args[args.index("--events-fd") + 1]), "w")
secrets = int(args[args.index("--secrets-fd") + 1])
while os.read(secrets, 4096):
    pass
def say(**event):
    events.write(json.dumps(event) + "\n")
    events.flush()
if name == "last-words":
    sys.stderr.write("intlzr: the adapter said no")  # no newline: it ends at once
    sys.stderr.flush()
    sys.exit(1)
def failing(signum, frame):
    sys.stderr.write("intlzr: the device failed as it stopped.\n")
    sys.stderr.flush()
    sys.exit(1)
signal.signal(signal.SIGINT, {"fails-at-stop": failing, "deaf": signal.SIG_IGN}.get(name, signal.SIG_DFL))
say(event="session", pid=os.getpid(), check_values=%s)
if name == "two-ends":  # a broken child: two end events, the second saying more
    say(event="end", reason="the cards ran out", status=3, cards=2, passed=1, failed=1)
    say(event="end", reason="the cards ran out", status=3, cards=5, passed=3, failed=2)
    sys.exit(3)
if name == "chatty":  # a stage event a millisecond, each one changing its line
    for key in range(1, 2001):
        say(event="stage", card=1, stage="key", key=key, keys=2000)
        time.sleep(0.001)
if name == "hangup":  # ended by a signal from outside, before any end event
    os.kill(os.getpid(), signal.SIGHUP)
# "in-card" stays in its card's PIN, the others wait for their card out
say(event="stage", card=1, stage="pin" if name == "in-card" else "card_out")
while os.getppid() == parent:  # never outlives the station, whatever the test does
    time.sleep(0.2)
''' % repr(CHECK_VALUES)


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="station-checks")
        self.record = os.path.join(self.work, "cards.jsonl")
        self.runs, self.procs = [], []

    def tearDown(self):
        for r in self.runs:
            r.kill()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, fixtures, **settings):
        return station_file(os.path.join(self.work, "station.toml"), fixtures, self.record, sim_time=True,
                            **settings)

    def run_station(self, fixtures, **kw):
        r = StationRun(self.path(fixtures), env=station_env(**SECRETS_ENV), secrets=False, **kw)
        self.runs.append(r)
        return r

    def with_stand_in(self, names, terminal=False):
        """A copy of the station with the stand-in as the intlzr beside it,
        on fixtures of those names."""
        folder = os.path.join(self.work, "bin")
        os.mkdir(folder)
        copy = os.path.join(folder, ME)
        shutil.copy2(station.STATION, copy)
        stand_in = os.path.join(folder, "intlzr")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(stand_in, stat.S_IRWXU)
        saved, station.STATION = station.STATION, copy
        try:
            r = self.run_station([{"name": n, "device": "sim"} for n in names], terminal=terminal, columns=120)
        finally:
            station.STATION = saved
        return r


class StationCommandLine(Work):
    def test_each_refusal_of_the_command_line_in_its_own_words(self):
        other = self.path([{"name": "a", "device": "sim"}])
        cases = [
            (["--bogus", other], "unknown option --bogus: see %s --help." % ME),
            (["--bogus=s3cret", other], "unknown option --bogus: see %s --help." % ME),
            (["-x", other], "unknown option -x: see %s --help." % ME),
            (["--secrets-fd-x=4", other], "unknown option --secrets-fd-x: see %s --help." % ME),
            (["--Key1=013023", other], "an unknown argument (not shown): see %s --help." % ME),
            (["-" + "k" * 40, other], "an unknown argument (not shown): see %s --help." % ME),
            (["--s3cret", other], "an unknown argument (not shown): see %s --help." % ME),
            ([other, "--secrets-fd"], "--secrets-fd needs a descriptor's number: see %s --help." % ME),
            ([], "no station file given: see %s --help." % ME),
            (["--secrets-fd", "0"], "no station file given: see %s --help." % ME),
            ([other, other], "one station file only: see %s --help." % ME),
            (["--listen", "127.0.0.1:99999", other],
             '--listen is "127.0.0.1:99999": write "PORT" (loopback) or "ADDRESS:PORT", e.g. "127.0.0.1:9464", '
             "a port 1 to 65535"),
            # A good address is taken: the next check speaks.
            (["--listen", "127.0.0.1:9464", other, other], "one station file only: see %s --help." % ME),
            ([other, "--listen"], "--listen needs a value: see %s --help." % ME),
            (["--events-fd", "2", other], "--events-fd needs a descriptor's number, 3 or above: see %s --help." % ME),
            (["--events-fd", "3x", other], "--events-fd needs a descriptor's number, 3 or above: see %s --help." % ME),
            (["--events-fd", "3", other, other], "one station file only: see %s --help." % ME),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                p = subprocess.run([station.STATION] + args, capture_output=True, env=station_env(**SECRETS_ENV),
                                   stdin=subprocess.DEVNULL, timeout=LONG)
                self.assertEqual((p.returncode, p.stdout), (2, b""), p.stderr)
                self.assertEqual(p.stderr.decode("ascii"), "%s: %s\n" % (ME, said))
                self.assertNotIn(b"s3cret", p.stderr)
                self.assertNotIn(b"013023", p.stderr)
        self.assertFalse(os.path.exists(self.record), "a refused station ran")


class StationTerminal(Work):
    def on_terminal(self):
        """The station on a pseudo-terminal of 100 columns; the terminal's
        settings before it started, and the terminal kept open here."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        before = termios.tcgetattr(slave)
        p = subprocess.Popen([station.STATION, self.path([{"name": "t1", "device": "sim", "sim_cards": "leftin"}])],
                             stdin=slave, stdout=slave, stderr=slave, env=station_env(TERM="xterm", **SECRETS_ENV),
                             start_new_session=True)
        self.procs.append(p)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        out = Output(master, p)
        out.wait("the start prompt", rb"any key starts the fixtures, q stops")
        return p, master, slave, out, before

    def test_the_terminal_given_back_as_it_was_after_q_at_the_prompt_and_after_a_run(self):
        for start in (False, True):
            with self.subTest(start=start):
                p, master, slave, out, before = self.on_terminal()
                if start:
                    os.write(master, b" ")
                    out.wait("the fixture's line", rb"\r1 t1 [^\r]*take the card out")
                os.write(master, b"q")
                wait_for("the station to end after q", lambda: p.poll() is not None, REACTION)
                self.assertEqual(p.returncode, 0)
                self.assertEqual(termios.tcgetattr(slave), before)

    def test_a_stop_at_the_start_prompt_ends_the_station_by_its_signal(self):
        p, master, slave, out, before = self.on_terminal()
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=LONG), 128 + signal.SIGTERM)
        out.wait("the station's last words", rb"%s: stopped \(Terminated\)\." % ME.encode())
        self.assertNotIn(b"Total:", out.text())
        self.assertEqual(termios.tcgetattr(slave), before)
        self.assertFalse(os.path.exists(self.record), "a fixture ran")

    def test_a_terminal_one_column_wide_shows_each_lines_first_character(self):
        r = self.run_station([{"name": "w1", "device": "sim", "sim_cards": "leftin"}], terminal=True)
        r.start()
        r.out.wait("the fixture's line", rb"\r1 w1 [^\r]*take the card out")
        since = len(r.out.text())
        r.resize(1)

        def redrawn():
            text = r.out.text()[since:]
            at = text.find(b"\x1b[H\x1b[2J")
            lines = screen_lines(text[at:]) if at >= 0 else []
            return lines[:3] if len(lines) >= 3 else None
        self.assertEqual(r.wait_for("the redraw at one column", redrawn, REACTION), ["1", "T", "P"])
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)


    def test_a_terminal_that_does_not_tell_its_height_is_taken_as_24_lines(self):
        fixtures = [{"name": "h%02d" % i, "device": "sim", "sim_cards": "leftin"} for i in range(1, 23)]
        r = self.run_station(fixtures, terminal=True, rows=0)
        lines = r.start()
        # 20 fixtures, the count of the others, the total, the keys: 23
        # lines below the cursor's line.
        self.assertEqual([line[:5] for line in lines[:20]], ["%s h%02d" % (k, i) for i, k in
                                                            zip(range(1, 21), "123456789ABCDEFGHIJK")])
        self.assertEqual(lines[20:22], ["(2 more fixtures not shown: a taller terminal shows them)",
                                        lines[21]])
        self.assertTrue(lines[21].startswith("Total: cards "), lines)
        self.assertEqual(len(lines), 23, lines)
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)


class StationChildren(Work):
    def test_a_childs_last_words_without_a_newline_are_its_reason(self):
        r = self.with_stand_in(["last-words"])
        self.assertEqual(r.finish(), 1)
        out = r.out.text().decode("ascii")
        self.assertIn("\nlast-words: intlzr: the adapter said no\n", out)
        self.assertIn("\nlast-words: intlzr ended with status 1, without its end event\n", out)
        self.assertTrue(out.endswith("\nlast-words: cards 0, passed 0, failed 0; intlzr status 1; "
                                     "the adapter said no (status 1)\n"), out)

    def test_a_childs_end_events_count_each_card_once(self):
        # No card event came: the cards are counted from the end events,
        # each card once however many end events say it.
        r = self.with_stand_in(["two-ends"])
        self.assertEqual(r.finish(), 1)  # it ended on its own
        out = r.out.text().decode("ascii")
        self.assertIn("\ntwo-ends: 2 cards counted from its end event (their events were dropped)\n", out)
        self.assertIn("\ntwo-ends: 3 cards counted from its end event (their events were dropped)\n", out)
        self.assertIn("\nStation test station every fixture ended. Cards: 5, passed 3, failed 2, yield 60.0 %", out)
        self.assertIn("\ntwo-ends: cards 5, passed 3, failed 2; intlzr status 3; ended: the cards ran out (status 3)\n",
                      out)

    def test_a_child_ended_by_a_hangup_says_so(self):
        r = self.with_stand_in(["hangup"])
        self.assertEqual(r.finish(), 1)
        self.assertIn(b"\nhangup: cards 0, passed 0, failed 0; intlzr status 129; intlzr was ended by a signal "
                      b"(Hangup) (status 129)\n", r.out.text())

    def test_a_pause_asked_for_during_a_card_waits_for_its_end(self):
        r = self.with_stand_in(["in-card"], terminal=True)
        r.start()
        r.out.wait("the stand-in in its card", rb"\r1 in-card +sim +PIN")
        mark = len(r.out.text())
        r.key("1")
        r.wait_line("the pause held for the card's end", rb"1 in-card ", rb"1 in-card +sim +PIN \(pause after this card\)",
                    rb"1 in-card +sim +PIN [0-9]+ s", mark)
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)

    def test_a_child_that_fails_as_it_is_stopped_is_counted_as_failed(self):
        r = self.with_stand_in(["fails-at-stop"], terminal=True)
        r.start()
        r.out.wait("the stand-in waiting for its card to be taken out", rb"\r1 fails-at-stop [^\r]*take the card out")
        r.stop_by_key()
        self.assertEqual(r.finish(), 1)
        self.assertIn(b"fails-at-stop: cards 0, passed 0, failed 0; intlzr status 1; the device failed as it "
                      b"stopped (status 1)", r.out.text())

    def test_a_chatty_child_is_looked_at_at_most_every_50_ms(self):
        # Each look at the children redraws the fixture's line (its key
        # number changed); the looks are at least 50 ms apart, so the
        # redraws while it chatters are at most one a 50 ms of the time
        # the test saw pass (longer than what the station saw).
        r = self.with_stand_in(["chatty"], terminal=True)
        r.out.wait("the start prompt", rb"any key starts")
        began = time.monotonic()
        since = len(r.out.text())
        r.key("x")
        end = r.out.wait("the end of its chatter", rb"\r1 chatty +sim +take the card out", LONG, since).end()
        seconds = time.monotonic() - began
        redraws = r.out.text()[since:since + end].count(b"\r1 chatty ")
        self.assertGreater(redraws, 2)
        self.assertLessEqual(redraws, seconds / 0.05 + 2, "%d redraws in %.2f s" % (redraws, seconds))
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)

    def test_a_child_that_ignores_the_stop_is_killed_after_the_bound(self):
        r = self.with_stand_in(["deaf"])
        r.out.wait("the stand-in's session", rb"deaf: session of pid \d+")
        pid = int(r.out.wait("the stand-in's pid", rb"deaf: intlzr started \(pid (\d+)\)").group(1))
        r.p.send_signal(signal.SIGTERM)
        # The station gives it 20 s to take the way out, then kills it.
        r.err.wait("the kill", rb"%s: deaf: intlzr \(pid %d\) did not stop within 20 s of being asked to: killed\.\n"
                   % (ME.encode(), pid), 20 + LONG)
        self.assertEqual(r.finish(), 128 + signal.SIGTERM)
        self.assertIn(b"\ndeaf: cards 0, passed 0, failed 0; intlzr status 137\n", r.out.text())


if __name__ == "__main__":
    # The first failure ends the run: one fault of the station's (its keys
    # ignored, say) would otherwise have every later test wait out its bound.
    unittest.main(verbosity=2, failfast=True)
