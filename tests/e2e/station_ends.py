"""The ways intlzr-station (and zembrel-bench) end and start, on the built
programs: every signal that would end either takes its one way out (the
station: every child stopped as on SIGTERM, the totals, 128+N); a signal
ignored at the start stays ignored; keys typed ahead of the station's own
prompt never start the fixtures; the totals agree with the record file when
the disk fills up; the screen keeps being redrawn after a resize. Every wait
is for a condition, bounded."""
import os
import pty
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import unittest

import station  # takes the two programs' paths from the command line
from e2e_support import LONG, SECRETS, records, station_env, wait_for
from station import Bench, Output, StationRun, cards_of, children_of, station_file

# The signals whose default action ends a process, apart from the stops of
# their own (SIGINT, SIGTERM, SIGHUP, SIGQUIT), SIGKILL, SIGPIPE and the faults.
ENDING = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
          signal.SIGXFSZ, signal.SIGIO, signal.SIGSYS, signal.SIGSTKFLT, signal.SIGPWR, signal.SIGRTMIN,
          signal.SIGRTMIN + 4, signal.SIGRTMAX]


def ignoring(sig):
    return lambda: signal.signal(sig, signal.SIG_IGN)


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="station-ends")
        self.record = os.path.join(self.work, "cards.jsonl")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def station(self, fixtures, preexec=None, **settings):
        path = station_file(os.path.join(self.work, "station.toml"), fixtures, self.record, sim_time=True,
                            **settings)
        env = station_env(**{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        p = subprocess.Popen([station.STATION, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, preexec_fn=preexec)
        self.procs.append(p)
        return p, Output(p.stdout.fileno()), Output(p.stderr.fileno())


class StationSignals(Work):
    def test_every_ending_signal_stops_every_child_and_gives_the_totals(self):
        for sig in ENDING:
            with self.subTest(signal=sig, name=signal.strsignal(sig)):
                if os.path.exists(self.record):
                    os.unlink(self.record)
                fixtures = [{"name": "a", "device": "sim", "sim_cards": "ok,badkey:2"},
                            {"name": "b", "device": "sim", "sim_cards": "ok"}]
                p, out, err = self.station(fixtures)
                wait_for("a card on each fixture",
                         lambda: all(cards_of(records(self.record), f["name"]) for f in fixtures))
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=LONG), 128 + sig, err.text())
                out.thread.join(LONG)
                text = out.text().decode("ascii")
                self.assertIn("Station test station stopped (%s). Cards: " % signal.strsignal(sig), text)
                self.assertIn("Status %d." % (128 + sig), text)
                recs = records(self.record)
                for f in fixtures:
                    # Each child stopped as on SIGTERM: its closing record,
                    # its totals in the station's.
                    ends = [r for r in recs if r.get("record") == "end" and r.get("fixture") == f["name"]]
                    self.assertEqual([e["reason"] for e in ends], ["stopped (Interrupt)"])
                    cards = cards_of(recs, f["name"])
                    self.assertIn("%s: cards %d, passed %d, failed %d; intlzr status 130" %
                                  (f["name"], len(cards), sum(1 for c in cards if c["passed"]),
                                   sum(1 for c in cards if not c["passed"])), text)

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        p, out, err = self.station([{"name": "a", "device": "sim", "sim_cards": "ok"}],
                                   preexec=ignoring(signal.SIGUSR1))
        wait_for("a card", lambda: cards_of(records(self.record), "a"))
        p.send_signal(signal.SIGUSR1)
        n = len(cards_of(records(self.record), "a"))
        wait_for("the station going on after SIGUSR1", lambda: len(cards_of(records(self.record), "a")) > n + 2)
        self.assertIsNone(p.poll())
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=LONG), 128 + signal.SIGTERM)


class BenchSignals(Work):
    def bench(self, preexec=None):
        report = open(os.path.join(self.work, "bench.out"), "w+b")
        self.addCleanup(report.close)
        p = subprocess.Popen([station.BENCH, "0", "ok"], stdin=subprocess.DEVNULL, stdout=report,
                             stderr=subprocess.STDOUT, env=station_env(ZEMBREL_BACKDOOR=SECRETS["BACKDOOR"]),
                             preexec_fn=preexec)
        self.procs.append(p)

        def said():
            with open(report.name, "rb") as f:
                return f.read()
        wait_for("zembrel-bench to serve", lambda: b"serving the simulated bench" in said() or p.poll() is not None)
        return p, said

    def test_every_ending_signal_ends_the_bench_its_way(self):
        for sig in ENDING + [signal.SIGHUP]:
            with self.subTest(signal=sig, name=signal.strsignal(sig)):
                p, said = self.bench()
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=LONG), 0, said())
                self.assertIn(b"zembrel-bench: stopped (signal %d, %s).\n" % (sig, signal.strsignal(sig).encode()),
                              said())

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        p, said = self.bench(ignoring(signal.SIGALRM))
        p.send_signal(signal.SIGALRM)
        # Still serving after it: a client is taken.
        port = int(re.search(rb"rfc2217://127\.0\.0\.1:(\d+)", said()).group(1))
        with socket.create_connection(("127.0.0.1", port), timeout=LONG):
            wait_for("the bench to take the client", lambda: b"connected" in said() or p.poll() is not None)
        self.assertIsNone(p.poll())
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=LONG), 0)
        self.assertIn(b"stopped (SIGTERM)", said())


class StationPrompt(Work):
    def run_on_terminal(self, typed_ahead):
        """The station on a pseudo-terminal whose input already holds
        typed_ahead when it starts (a second Enter after the command)."""
        path = station_file(os.path.join(self.work, "station.toml"),
                            [{"name": "p1", "device": "sim", "sim_cards": "ok"}], self.record, sim_time=True)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 120, 0, 0))
        os.write(master, typed_ahead)
        env = station_env(TERM="xterm", **{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        p = subprocess.Popen([station.STATION, path], stdin=slave, stdout=slave, stderr=slave, env=env,
                             start_new_session=True)
        self.procs.append(p)
        os.close(slave)
        self.addCleanup(os.close, master)
        return p, master, Output(master)

    def test_keys_typed_ahead_never_confirm_the_check_values(self):
        for typed in (b"\r", b"x\rx\r", b"\x1b[200~pasted\r\x1b[201~"):
            with self.subTest(typed=typed):
                p, master, out = self.run_on_terminal(typed)
                out.wait("the start prompt", rb"any key starts the fixtures")
                self.assertEqual(children_of(p.pid), [])
                os.write(master, b"q")
                self.assertEqual(p.wait(timeout=LONG), 0)
                self.assertNotIn(b"Total:", out.text())
                self.assertFalse(os.path.exists(self.record), "a fixture ran")

    def test_a_key_typed_after_the_prompt_starts_them_and_the_prompt_goes(self):
        p, master, out = self.run_on_terminal(b"")
        out.wait("the start prompt", rb"any key starts the fixtures, q stops\.\r?\n")
        os.write(master, b" ")
        # The prompt's line erased (the cursor up a line, the line cleared)
        # before the fixtures' lines are drawn.
        out.wait("the prompt erased, then the fixture's line",
                 rb"q stops\.\r?\n\x1b\[A\r\x1b\[K[^\n]*\r1 p1 ")
        wait_for("a card", lambda: cards_of(records(self.record), "p1"))
        os.write(master, b"q")
        self.assertEqual(p.wait(timeout=LONG), 0)


class StationResize(Work):
    def test_each_resize_redraws_at_the_new_width(self):
        path = station_file(os.path.join(self.work, "station.toml"),
                            [{"name": "w1", "device": "sim", "sim_cards": "ok,leftin"}], self.record, sim_time=True)
        r = StationRun(path, terminal=True, columns=60,
                       env=station_env(**{"ZEMBREL_" + k: v for k, v in SECRETS.items()}), secrets=False)
        self.procs.append(r.p)
        self.addCleanup(os.close, r.master)
        r.start()
        r.out.wait("the card left in", rb"take the card out")
        # Each resize, again and again, a full redraw (the screen cleared)
        # at the width of the moment.
        for n, columns in enumerate((150, 70, 140, 90, 160), 1):
            mark = len(r.out.text())
            r.resize(columns)
            wait_for("redraw %d at %d columns" % (n, columns),
                     lambda: re.search(rb"\x1b\[H\x1b\[2J[^\n]*\r1 w1 [^\r]*\r\n", r.out.text()[mark:]))
            line = re.search(rb"\x1b\[H\x1b\[2J\r(1 w1 [^\r]*)\x1b\[K", r.out.text()[mark:]).group(1)
            plain = re.sub(rb"\x1b\[[0-9;]*m", b"", line)
            self.assertLessEqual(len(plain), columns - 1)
        r.key("q")
        self.assertEqual(r.p.wait(timeout=LONG), 0)


class StationScreen(Work):
    def test_an_adapter_missing_at_the_start_shows_why_on_its_line(self):
        missing = os.path.join(self.work, "serial", "by-id", "usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0")
        path = station_file(os.path.join(self.work, "station.toml"),
                            [{"name": "ok", "device": "sim", "sim_cards": "ok,leftin"},
                             {"name": "gone", "device": missing}], self.record, sim_time=True)
        env = dict(station_env(**{"ZEMBREL_" + k: v for k, v in SECRETS.items()}), NO_COLOR="1")
        r = StationRun(path, terminal=True, columns=120, env=env, secrets=False)
        self.procs.append(r.p)
        self.addCleanup(os.close, r.master)
        r.start()
        r.out.wait("the reason on the fixture's line, whole at 120 columns, no colour",
                   rb"\r2 gone  \.\.\.[^ ]+  ended: no such device; plug the adapter in or name the right device  "
                   rb"cards 0\x1b\[K")
        self.assertNotIn(b"\x1b[1;", r.out.text())
        r.key("q")
        self.assertEqual(r.p.wait(timeout=LONG), 1)


class StationDiskFull(Work):
    def test_the_totals_are_the_cards_in_the_record_file_when_the_disk_fills_up(self):
        small = os.path.join(self.work, "small")
        os.mkdir(small)
        ns = "-m" if os.geteuid() == 0 else "-rm"
        probe = subprocess.run(["/usr/bin/unshare", ns, "/bin/sh", "-c", "mount -t tmpfs -o size=4k none " + small],
                               capture_output=True)
        if probe.returncode != 0:
            self.fail("a tmpfs in a private mount namespace is needed (unshare %s, mount): %r" % (ns, probe.stderr))
        record = os.path.join(small, "cards.jsonl")
        fixtures = [{"name": "d%d" % i, "device": "sim", "sim_cards": "ok,badkey:1"} for i in range(1, 3)]
        path = station_file(os.path.join(self.work, "station.toml"), fixtures, record, sim_time=True)
        out = os.path.join(self.work, "out")
        script = ("mount -t tmpfs -o size=4k none '%s' || exit 99; '%s' '%s' >'%s' 2>&1; echo $? >'%s/status'; "
                  "cp '%s' '%s/cards.jsonl'" % (small, station.STATION, path, out, self.work, record, self.work))
        env = station_env(**{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        p = subprocess.run(["/usr/bin/unshare", ns, "/bin/sh", "-c", script], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=LONG)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out) as f:
            text = f.read()
        with open(os.path.join(self.work, "status")) as f:
            self.assertEqual(f.read(), "1\n", text)  # the children stopped: the record file cannot be written
        recs = records(os.path.join(self.work, "cards.jsonl"))
        kept = [r for r in recs if r.get("record") == "card"]
        self.assertGreater(len(kept), 2, text)
        passed = sum(1 for c in kept if c["passed"])
        m = re.search(r"every fixture ended\. Cards: (\d+), passed (\d+), failed (\d+), [^\n]*?"
                      r"(?:; (\d+) cards? not recorded \(the record file could not be written\) and not counted)?"
                      r"\. Status 1\.", text)
        self.assertTrue(m, text)
        self.assertEqual((int(m.group(1)), int(m.group(2)), int(m.group(3))), (len(kept), passed, len(kept) - passed),
                         text)
        not_recorded = re.findall(r"^(d\d): card \d+ (?:passed|failed[^\n]*) \([0-9.]+ s\); not recorded", text, re.M)
        self.assertTrue(not_recorded, text)
        self.assertEqual(int(m.group(4) or 0), len(not_recorded), text)
        for f in fixtures:
            mine = cards_of(recs, f["name"])
            lost = not_recorded.count(f["name"])
            self.assertIn("\n%s: cards %d, passed %d, failed %d%s; intlzr status 1" %
                          (f["name"], len(mine), sum(1 for c in mine if c["passed"]),
                           sum(1 for c in mine if not c["passed"]),
                           "; %d card%s not recorded (the record file could not be written) and not counted" %
                           (lost, "" if lost == 1 else "s") if lost else ""), text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
