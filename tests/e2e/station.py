"""intlzr-station on the built programs: fixtures on zembrel-bench servers
(started here on free loopback ports) and on the simulated bench; every card
in the one record file with its fixture and its code, the totals; no secret
in any command line, environment or file; a server killed mid-card and
brought back; bad station files refused before any port is opened; the
screen on a pseudo-terminal with its keys. Every wait is for a condition
(a line, a record), never a fixed time."""
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

from e2e_support import LONG, SECRET_LINES, SECRETS, piped, records, station_env, wait_for

STATION = sys.argv.pop(1)
BENCH = sys.argv.pop(1)

CHECK_VALUES = ["FE006512", "225696EB"]
# The bound of a wait for the first answer to a key on the screen: the
# station takes its keys at every turn of its loop (a quarter of a second),
# and a child its key at once; far beyond both on a machine loaded many
# times over, it keeps a station that ignores its keys from holding every
# test up until the bound of all the others.
REACTION = 30
# A fixture's line in a card's stages (its key and name for %s).
NEXT_CARD = rb"%s +sim +(waiting for a card|linking|options|key \d|user ID|PIN|releasing|take the card out)"
# The result code of each scenario used here.
CODES = {"ok": 0, "badkey:2": -5, "nowake": -1, "pinstop:2": -9, "skipuid": -6, "leftin": 0}


def secret_pieces():
    """Each secret whole, and every run of 8 characters of a key: what must
    never appear anywhere."""
    pieces = set(SECRETS.values())
    for name in ("KEY1", "KEY2"):
        v = SECRETS[name]
        pieces.update(v[i:i + 8] for i in range(len(v) - 7))
    return [p.encode() for p in pieces]


def leaks(piece, data):
    """Whether data holds piece as a number of its own: a secret's digits
    run into a longer number (a trace's microseconds) are no leak."""
    return re.search(rb"(?<![0-9])" + re.escape(piece) + rb"(?![0-9])", data) is not None


class Bench:
    """A zembrel-bench server on loopback; its report goes to a file."""

    def __init__(self, work, cards, port=0):
        self.work, self.cards = work, cards
        self.start(port)

    def start(self, port):
        self.report = tempfile.NamedTemporaryFile(dir=self.work, prefix="bench", delete=False)
        self.p = subprocess.Popen([BENCH, str(port), self.cards], stdin=subprocess.DEVNULL, stdout=self.report,
                                  stderr=subprocess.STDOUT, env=station_env(ZEMBREL_BACKDOOR=SECRETS["BACKDOOR"]))

        def served():
            with open(self.report.name, "rb") as f:
                m = re.search(rb"rfc2217://127\.0\.0\.1:(\d+)", f.read())
            if self.p.poll() is not None:
                raise AssertionError("zembrel-bench ended: %d" % self.p.returncode)
            return m and int(m.group(1))
        self.port = wait_for("zembrel-bench to serve", served)

    def device(self):
        return "rfc2217://127.0.0.1:%d" % self.port

    def kill(self):
        self.p.kill()
        self.p.wait()

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            self.p.wait(timeout=30)
        self.report.close()


def station_file(path, fixtures, record, **settings):
    lines = ['name = "test station"', 'record = "%s"' % record]
    lines += ["%s = %s" % (k, json.dumps(v)) for k, v in settings.items()]
    for f in fixtures:
        lines.append("")
        lines.append("[[fixture]]")
        lines += ["%s = %s" % (k, json.dumps(v)) for k, v in f.items()]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path


def cards_of(recs, fixture):
    return [r for r in recs if r.get("record") == "card" and r.get("fixture") == fixture]


def proc_views(pid):
    """The command line and environment of a running process, as any user
    of the machine with the same uid reads them."""
    out = b""
    for what in ("cmdline", "environ"):
        with open("/proc/%d/%s" % (pid, what), "rb") as f:
            out += f.read()
    return out


def children_of(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(c) for c in f.read().split()]


class Output:
    """What a process writes on a descriptor (a pipe or a terminal's master),
    gathered by a thread."""

    def __init__(self, fd, proc=None):
        self.fd, self.data, self.lock = fd, b"", threading.Lock()
        self.proc, self.ended_at = proc, None  # its writer, when known
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data

    def ended(self):
        """Whether its writer has ended and everything it wrote is read (or
        the reading has had a few seconds since the end): nothing more comes."""
        if self.proc is None or self.proc.poll() is None:
            return False
        if self.ended_at is None:
            self.ended_at = time.monotonic()
        return not self.thread.is_alive() or time.monotonic() - self.ended_at > 5

    def wait(self, what, pattern, timeout=LONG, since=0):
        """The first match of pattern in what was written (after since);
        fails saying what it waited for once the bound has passed, or as
        soon as the writer has ended without writing it."""
        return wait_while_running(what, lambda: re.search(pattern, self.text()[since:]), self, timeout)


def wait_while_running(what, condition, output, timeout=LONG, step=0.02):
    """wait_for, failing as soon as output's writer has ended with the
    condition still false (its status and its last words said)."""
    def met():
        value = condition()
        if value or not output.ended():
            return value
        value = condition()  # what came last
        if not value:
            tail = output.text()[-600:].decode("ascii", "replace")
            raise AssertionError("the program ended (status %s) before %s; its last output: %r" %
                                 (output.proc.returncode, what, tail))
        return value
    return wait_for(what, met, timeout, step)


def screen_lines(raw):
    """The lines drawn in place: each text between a carriage return and the
    erase to the end of the line, its colours taken out."""
    return [re.sub(rb"\x1b\[[0-9;]*m", b"", m).decode("ascii", "replace")
            for m in re.findall(rb"\r((?:[^\r\n\x1b]|\x1b\[[0-9;]*m)*)\x1b\[K", raw)]


def final_screen(raw, rows=24):
    """The rows a terminal of that many rows shows after raw, as text (their
    colours left out): the station's cursor movements and erasures carried
    out as a terminal carries them out (a row that reaches past the bottom
    scrolls the screen up)."""
    screen, row, col = [[]], 0, 0

    def at(r):
        while len(screen) <= r:
            screen.append([])
        return screen[r]
    for m in re.finditer(rb"\x1b\[([0-9;?]*)([A-Za-z])|([\r\n])|([^\x1b\r\n])", raw):
        if m.group(2):
            n = int(m.group(1) or b"1") if m.group(1).isdigit() or not m.group(1) else 0
            final = m.group(2)
            if final == b"A":
                row = max(0, row - max(n, 1))  # up 0 is up 1, as a terminal has it
            elif final == b"H":
                row, col = 0, 0
            elif final == b"J":
                if m.group(1) == b"2":
                    screen = [[]]
                else:
                    del at(row)[col:]
                    del screen[row + 1:]
            elif final == b"K":
                del at(row)[col:]
        elif m.group(3) == b"\r":
            col = 0
        elif m.group(3) == b"\n":
            row += 1
            if row >= rows:
                at(row)
                del screen[0]
                row = rows - 1
        else:
            line = at(row)
            while len(line) < col:
                line.append(" ")
            if col < len(line):
                line[col] = m.group(4).decode("latin-1")
            else:
                line.append(m.group(4).decode("latin-1"))
            col += 1
    return ["".join(line) for line in screen]


class StationRun:
    """intlzr-station on a station file, its secrets through --secrets-fd;
    standard output a pipe (the log), or with a terminal, a pseudo-terminal
    for its input, output and error."""

    def __init__(self, path, terminal=False, columns=100, env=None, secrets=True, rows=24):
        args = [STATION]
        fds = ()
        r = None
        if secrets:
            r = piped(SECRET_LINES)
            args += ["--secrets-fd", str(r)]
            fds = (r,)
        args.append(path)
        e = env if env is not None else station_env()
        self.master = None
        if terminal:
            self.master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
            e = dict(e, TERM="xterm")
            self.p = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=e, pass_fds=fds,
                                      start_new_session=True)
            os.close(slave)
            self.out = Output(self.master, self.p)
            self.err = self.out
        else:
            self.p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=e, pass_fds=fds)
            self.out = Output(self.p.stdout.fileno(), self.p)
            self.err = Output(self.p.stderr.fileno(), self.p)
        if r is not None:
            os.close(r)

    def key(self, k):
        os.write(self.master, k.encode())

    def wait_for(self, what, condition, timeout=LONG, step=0.02):
        """wait_for, failing as soon as the station has ended."""
        return wait_while_running(what, condition, self.out, timeout, step)

    def answer(self, what, pattern, since):
        """The station's answer to a key on its screen (after since): within
        REACTION, or as soon as the station has ended without it."""
        return self.out.wait(what, pattern, REACTION, since)

    def wait_line(self, what, line, want, keep, since):
        """Until the line of a fixture (the lines drawn after since that
        match line) matches want; fails at once where it shows anything
        that matches neither want nor keep (what it showed before the key),
        within REACTION, or when the station has ended."""
        line, want, keep = (x.decode() if isinstance(x, bytes) else x for x in (line, want, keep))

        def shown():
            for drawn in screen_lines(self.out.text()[since:]):
                if not re.match(line, drawn):
                    continue
                if re.match(want, drawn):
                    return True
                if not re.match(keep, drawn):
                    raise AssertionError("waiting for %s, the line showed: %r" % (what, drawn))
            return False
        return wait_while_running(what, shown, self.out, REACTION)

    def stop_by_key(self):
        """q typed: the station says it stops every fixture (or has ended)
        within REACTION."""
        since = len(self.out.text())
        self.key("q")
        wait_for("the station's answer to q", lambda: b"Stopping every fixture" in self.out.text()[since:] or
                 self.p.poll() is not None, REACTION)

    def start(self):
        """Past the start prompt: once it is shown, a key; the lines of the
        first screen, each fixture's (the first fixture's first, which
        fails at once when it is not) to the line under the total."""
        self.out.wait("the start prompt", rb"any key starts")
        since = len(self.out.text())
        self.key("x")

        def first_screen():
            lines = [line for line in screen_lines(self.out.text()[since:]) if line]
            if lines and not re.match(r"1 \S", lines[0]):
                raise AssertionError("the first line drawn is not the first fixture's: %r" % lines)
            for i, line in enumerate(lines[:-1]):
                if line.startswith("Total: "):
                    return lines[:i + 2]
            return None
        return wait_while_running("the first screen", first_screen, self.out, REACTION)

    def resize(self, columns):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        os.kill(self.p.pid, signal.SIGWINCH)

    def finish(self, timeout=LONG):
        status = self.p.wait(timeout=timeout)
        if self.master is None:
            self.out.thread.join(timeout)
            self.err.thread.join(timeout)
        else:
            wait_for("the terminal's last output", lambda: not self.out.thread.is_alive() or
                     self.out.text().rstrip().endswith(b"."), 10)
        return status

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        if self.master is not None:
            os.close(self.master)


class StationTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="station")
        self.benches, self.runs = [], []
        self.record = os.path.join(self.work, "cards.jsonl")

    def tearDown(self):
        for r in self.runs:
            r.kill()
        for b in self.benches:
            b.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def bench(self, cards):
        b = Bench(self.work, cards)
        self.benches.append(b)
        return b

    def run_station(self, fixtures, terminal=False, columns=100, env=None, secrets=True, rows=24, **settings):
        path = station_file(os.path.join(self.work, "station.toml"), fixtures, self.record, **settings)
        r = StationRun(path, terminal, columns, env, secrets, rows)
        self.runs.append(r)
        return r

    def two_on_screen(self, cards_a, cards_b):
        """Fixtures A and B on the simulated bench with the cards given, the
        station on a terminal 120 columns wide in simulated time, started."""
        fixtures = [{"name": "A", "device": "sim", "sim_cards": cards_a},
                    {"name": "B", "device": "sim", "sim_cards": cards_b}]
        r = self.run_station(fixtures, terminal=True, columns=120, sim_time=True)
        r.start()
        return r

    def assert_no_secret_in_files(self, extra=b""):
        for name in os.listdir(self.work):
            if name.startswith("bench"):
                continue  # the bench's own report
            with open(os.path.join(self.work, name), "rb") as f:
                data = f.read()
            for piece in secret_pieces():
                self.assertFalse(leaks(piece, data), name)
        for piece in secret_pieces():
            self.assertFalse(leaks(piece, extra))

    def test_four_fixtures_on_benches_every_card_recorded_and_no_secret_shown(self):
        scenarios = {"f1": "ok", "f2": "ok,badkey:2", "f3": "pinstop:2,ok", "f4": "skipuid,ok,ok"}
        fixtures = []
        for name, cards in scenarios.items():
            fixtures.append({"name": name, "device": self.bench(cards).device()})
        fixtures[0]["trace"] = os.path.join(self.work, "f1.trace")
        r = self.run_station(fixtures, batch="lot 7", operator="ann")
        # Three cards on each fixture, and while they run, every process's
        # command line and environment.
        seen, envs = {}, {}

        def enough():
            pids = [r.p.pid] + children_of(r.p.pid)
            for pid in pids:
                try:
                    seen[pid] = proc_views(pid)
                    if pid != r.p.pid:
                        with open("/proc/%d/environ" % pid, "rb") as f:
                            envs[pid] = f.read()
                except OSError:
                    pass
            recs = records(self.record)
            return len(pids) == 5 and all(len(cards_of(recs, n)) >= 3 for n in scenarios)
        r.wait_for("three cards on every fixture", enough, step=0.2)
        self.assertEqual(len(seen), 5)
        r.p.send_signal(signal.SIGTERM)
        self.assertEqual(r.finish(), 128 + signal.SIGTERM)
        out = r.out.text().decode("ascii")
        for pid, view in seen.items():
            for piece in secret_pieces():
                self.assertFalse(leaks(piece, view), "process %d" % pid)
        # Each child's environment built from nothing: only these names.
        allowed = {"PATH", "HOME", "LANG", "TZ", "ZEMBREL_DEVICE"}
        for pid, environ in envs.items():
            self.assertIn(b"--secrets-fd", seen[pid])
            names = {v.split(b"=", 1)[0].decode() for v in environ.split(b"\0") if v}
            self.assertLessEqual(names, allowed, "process %d" % pid)
        recs = records(self.record)
        total = passed = 0
        for name, cards in scenarios.items():
            mine = cards_of(recs, name)
            cycle = cards.split(",")
            self.assertGreaterEqual(len(mine), 3)
            for rec in mine:
                self.assertEqual(rec["code"], CODES[cycle[(rec["card"] - 1) % len(cycle)]], rec)
            total += len(mine)
            passed += sum(1 for rec in mine if rec["passed"])
            sessions = [x for x in recs if x.get("record") == "session" and x.get("fixture") == name]
            self.assertEqual(len(sessions), 1)
            self.assertEqual(sessions[0]["check_values"], CHECK_VALUES)
            self.assertEqual((sessions[0]["batch"], sessions[0]["operator"]), ("lot 7", "ann"))
            ends = [x for x in recs if x.get("record") == "end" and x.get("fixture") == name]
            self.assertEqual(len(ends), 1)
            self.assertEqual(ends[0]["reason"], "stopped (Interrupt)")
            self.assertIn("%s: cards %d, passed %d, failed %d; intlzr status 130" %
                          (name, len(mine), sum(1 for x in mine if x["passed"]),
                           sum(1 for x in mine if not x["passed"])), out)
        self.assertIn("Cards: %d, passed %d, failed %d" % (total, passed, total - passed), out)
        self.assertIn("stopped (Terminated)", out)
        for line in out.splitlines():
            self.assertRegex(line, r"^(Station |Key \d check value|(f\d): )")
        self.assertIn("Key 1 check value: FE006512\nKey 2 check value: 225696EB\n", out)
        self.assertTrue(os.path.getsize(os.path.join(self.work, "f1.trace")) > 0)
        self.assert_no_secret_in_files(r.out.text() + r.err.text())

    def test_records_of_fixtures_never_interleave(self):
        fixtures = [{"name": "s%d" % i, "device": "sim", "sim_cards": "ok,badkey:1,nowake"} for i in range(4)]
        r = self.run_station(fixtures, sim_time=True)
        r.wait_for("200 cards on each fixture",
                 lambda: all(len(cards_of(records(self.record), f["name"])) >= 200 for f in fixtures), step=0.1)
        r.p.send_signal(signal.SIGINT)
        self.assertEqual(r.finish(), 130)
        # Every line one whole record (records() parses each), each card
        # numbered in turn within its session.
        for f in fixtures:
            numbers = [c["card"] for c in cards_of(records(self.record), f["name"])]
            self.assertEqual(numbers, list(range(1, len(numbers) + 1)))

    def test_a_server_killed_mid_card_fails_its_fixture_alone_and_it_restarts_once_back(self):
        good = [self.bench("ok") for _ in range(2)]
        lost = self.bench("ok")
        fixtures = [{"name": "g1", "device": good[0].device()}, {"name": "g2", "device": good[1].device()},
                    {"name": "lost", "device": lost.device()}]
        r = self.run_station(fixtures, terminal=True, columns=120)
        r.start()
        # Mid-card: once its second card has reached its keys.
        r.out.wait("the lost fixture's second card", rb"3 lost .*key 1 of 2.*cards 1,")
        lost.kill()
        # Its reason whole at 120 columns, the cards after it.
        r.out.wait("the lost fixture failed with its reason",
                   rb"3 lost +127\.0\.0\.1:%d +\x1b\[1;31mended\x1b\[0m: connection lost \([^)\r\n]+\)  cards 1"
                   % lost.port)
        before = {n: len(cards_of(records(self.record), n)) for n in ("g1", "g2")}
        r.wait_for("two more cards on each of the others",
                 lambda: all(len(cards_of(records(self.record), n)) >= before[n] + 2 for n in ("g1", "g2")))
        lost.start(lost.port)  # the server back, on the same port
        mark = len(r.out.text())
        r.key("3")
        r.wait_line("the lost fixture started again", rb"3 lost ", rb"3 lost +\S+ +(?!ended)", rb"3 lost +\S+ +ended",
                    mark)
        r.wait_for("a card of the restarted fixture",
                 lambda: len({c["session"] for c in cards_of(records(self.record), "lost")}) == 2)
        r.out.wait("the restart on its line", rb"3 lost [^\r\n]*cards [2-9]")
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)  # every card passed, the device back in use
        out = r.out.text()
        self.assertIn(b"lost: cards", out)
        recs = records(self.record)
        lost_sessions = [x for x in recs if x.get("record") == "session" and x.get("fixture") == "lost"]
        self.assertEqual(len(lost_sessions), 2)
        first_end = [x for x in recs if x.get("record") == "end" and x["session"] == lost_sessions[0]["session"]]
        self.assertEqual(first_end[0]["status"], 1)

    def test_a_child_that_cannot_use_its_device_is_reported_never_restarted_by_itself(self):
        gone = socket.socket()
        gone.bind(("127.0.0.1", 0))
        port = gone.getsockname()[1]
        gone.close()  # a port nothing listens on
        r = self.run_station([{"name": "ok", "device": "sim", "sim_cards": "ok,leftin"},
                              {"name": "gone", "device": "rfc2217://127.0.0.1:%d" % port}], sim_time=True)
        r.out.wait("the fixture ended", rb"gone: ended \(device failed\), status 1")
        r.wait_for("cards of the other", lambda: len(cards_of(records(self.record), "ok")) >= 2)
        # A child that dies: reported with its status, never started again;
        # with no keys to restart anything, the station ends by itself.
        ok = re.search(rb"ok: intlzr started \(pid (\d+)\)", r.out.text())
        os.kill(int(ok.group(1)), signal.SIGKILL)
        self.assertEqual(r.finish(), 1)
        out = r.out.text().decode("ascii")
        self.assertIn("ok: intlzr ended with status 137, without its end event", out)
        self.assertIn("; intlzr status 137; intlzr was ended by a signal (Killed) (status 137)\n", out)
        self.assertIn("Station test station every fixture ended.", out)
        self.assertEqual(out.count("ok: intlzr started"), 1)
        self.assertEqual(out.count("gone: intlzr started"), 1)
        self.assertRegex(out, r"gone: device failed: rfc2217://127\.0\.0\.1:%d: [^\n]*refused" % port)
        self.assertIn("gone: cards 0, passed 0, failed 0; intlzr status 1; device failed", out)

    def test_a_station_killed_outright_leaves_no_fixture_running(self):
        benches = [self.bench("ok") for _ in range(2)]
        fixtures = [{"name": "k%d" % i, "device": b.device()} for i, b in enumerate(benches)]
        r = self.run_station(fixtures)
        r.out.wait("both fixtures in a card", rb"k0: card 2: linking[\s\S]*k1: card 2: linking|"
                   rb"k1: card 2: linking[\s\S]*k0: card 2: linking")
        children = children_of(r.p.pid)
        self.assertEqual(len(children), 2)
        r.p.kill()
        r.p.wait()

        def gone():
            for pid in children:
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        if f.read().split(") ")[1][0] != "Z":
                            return False
                except OSError:
                    pass
            return True
        wait_for("every child to end with the station", gone)
        # Each child's terminal hung up with the station: each took the way
        # out of an intlzr whose terminal is gone, its closing record.
        recs = records(self.record)
        for f in fixtures:
            ends = [x for x in recs if x.get("record") == "end" and x.get("fixture") == f["name"]]
            self.assertEqual(len(ends), 1, f["name"])
            self.assertEqual((ends[0]["reason"], ends[0]["status"]), ("stopped (Hangup)", 129))
        # The ports given back: a station started again runs its cards.
        again = self.run_station(fixtures)
        again.wait_for("a card on each fixture again",
                 lambda: all(len({c["session"] for c in cards_of(records(self.record), f["name"])}) == 2
                             for f in fixtures))
        again.p.send_signal(signal.SIGINT)
        self.assertEqual(again.finish(), 130)

    def test_bad_station_files_are_refused_by_line_before_any_port_or_secret(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.setblocking(False)
        net = "rfc2217://127.0.0.1:%d" % listener.getsockname()[1]
        fifo = os.path.join(self.work, "port")
        os.mkfifo(fifo)
        opened = threading.Event()

        def watch():  # a writer's open returns once anything opens the FIFO
            fd = os.open(fifo, os.O_WRONLY)
            opened.set()
            os.close(fd)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        good = '[[fixture]]\nname = "net"\ndevice = "%s"\n\n[[fixture]]\nname = "tty"\ndevice = "%s"\n' % (net, fifo)
        cases = [
            ('name = "x"\ncolour = "red"\n' + good, 2, "colour"),
            ('name = "x"\nsim_time = "yes"\n' + good, 2, "sim_time"),
            ('name = "x"\n' + good + '\n[[fixture]]\nname = "net"\ndevice = "sim"\n', 10, "twice"),
            ('name = "x"\n' + good + '\n[[fixture]]\nname = "other"\ndevice = "%s"\n' % net, 10, "net"),
            ('name = "x"\n' + good + 'pin = "24681357"\n', 9, "pin"),
            ('name = "x"\n' + good + '[[fixture\n', 9, ""),
        ]
        path = os.path.join(self.work, "bad.toml")
        for text, line, word in cases:
            with self.subTest(line=line, word=word):
                with open(path, "w") as f:
                    f.write(text)
                # No secret at all: a refusal of the file comes before any
                # secret is looked for.
                p = subprocess.run([STATION, path], capture_output=True, env=station_env(), timeout=LONG,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 2, p.stderr)
                err = p.stderr.decode("ascii")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn("%s:%d:" % (path, line), err)
                self.assertIn(word, err)
                self.assertEqual(p.stdout, b"")
                self.assertFalse(opened.is_set(), "the FIFO was opened")
                with self.assertRaises(BlockingIOError):
                    listener.accept()
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # lets the watcher go
        watcher.join(10)
        os.close(fd)
        listener.close()

    def test_secrets_typed_on_a_terminal_reach_every_child_and_nothing_else(self):
        env = station_env(ZEMBREL_KEY1="ask", ZEMBREL_KEY2="ask", ZEMBREL_PIN="ask", ZEMBREL_BACKDOOR="ask")
        fixtures = [{"name": "t%d" % i, "device": "sim", "sim_cards": "ok,leftin"} for i in range(1, 3)]
        r = self.run_station(fixtures, terminal=True, env=env, secrets=False, sim_time=True)
        for name, again in (("KEY1", False), ("KEY2", False), ("PIN", True), ("BACKDOOR", True)):
            r.out.wait(name, rb"type ZEMBREL_%s \(" % name.encode())
            r.key(SECRETS[name] + "\r")
            if again:
                r.out.wait(name + " again", rb"type ZEMBREL_%s again" % name.encode())
                r.key(SECRETS[name] + "\r")
            else:
                r.out.wait(name + " check value", rb"ZEMBREL_%s: check value" % name.encode())
                r.key("\r")
        r.start()
        r.wait_for("two cards on each",
                 lambda: all(len(cards_of(records(self.record), f["name"])) >= 2 for f in fixtures))
        views = b"".join(proc_views(pid) for pid in [r.p.pid] + children_of(r.p.pid))
        self.assertEqual(len(children_of(r.p.pid)), 2)
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)
        for piece in secret_pieces():
            self.assertFalse(leaks(piece, views))
        for c in cards_of(records(self.record), "t1") + cards_of(records(self.record), "t2"):
            self.assertEqual(c["code"], 0)
        self.assert_no_secret_in_files(r.out.text())

    def test_a_child_that_refuses_its_settings_says_why_and_the_station_ends_with_2(self):
        self.record = os.path.join(self.work, "no such folder", "cards.jsonl")
        r = self.run_station([{"name": "a", "device": "sim"}, {"name": "b", "device": "sim"}], sim_time=True)
        self.assertEqual(r.finish(), 2)
        out = r.out.text().decode("ascii")
        why = "--log: the record file %s cannot be opened for appending (No such file or directory)" % self.record
        for name in ("a", "b"):
            self.assertIn("%s: intlzr: %s.\n" % (name, why), out)  # what it said, as it said it
            self.assertIn("%s: cards 0, passed 0, failed 0; intlzr status 2; refused: %s (status 2)\n" % (name, why),
                          out)
        self.assertIn("every fixture ended. Cards: 0", out)

    def test_the_record_file_from_zembrel_log_and_without_one_the_station_says_so(self):
        path = station_file(os.path.join(self.work, "station.toml"),
                            [{"name": "z", "device": "sim", "sim_cards": "ok,nowake"}], self.record, sim_time=True)
        with open(path) as f:
            text = f.read().replace('record = "%s"\n' % self.record, "")
        with open(path, "w") as f:
            f.write(text)
        r = StationRun(path, env=station_env(ZEMBREL_LOG=self.record))
        self.runs.append(r)
        r.wait_for("cards in ZEMBREL_LOG's file", lambda: len(cards_of(records(self.record), "z")) >= 4)
        r.p.send_signal(signal.SIGINT)
        self.assertEqual(r.finish(), 130)
        self.assertNotIn(b"no record file", r.err.text())
        codes = [c["code"] for c in cards_of(records(self.record), "z")]
        self.assertEqual(codes[:4], [0, -1, 0, -1])
        r = StationRun(path)
        self.runs.append(r)
        r.err.wait("the station saying there is no record file", rb"no record file: the cards are not recorded")
        r.p.send_signal(signal.SIGINT)
        self.assertEqual(r.finish(), 130)

    def test_a_stop_while_the_secrets_pipe_is_held_open_ends_the_station(self):
        path = station_file(os.path.join(self.work, "station.toml"), [{"name": "s", "device": "sim"}], self.record)
        r, w = os.pipe()
        p = subprocess.Popen([STATION, "--secrets-fd", str(r), path], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=station_env(), pass_fds=(r,))
        os.close(r)
        os.write(w, SECRET_LINES[:30])  # part of the secrets; the writer stays open
        wait_for("the station to take the bytes written",
                 lambda: struct.unpack("i", fcntl.ioctl(w, termios.FIONREAD, b"\0" * 4))[0] == 0)
        p.send_signal(signal.SIGINT)
        try:
            out, err = p.communicate(timeout=LONG)
        finally:
            os.close(w)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn(b"stopped (Interrupt)", err)
        self.assertEqual(out, b"")
        self.assertFalse(os.path.exists(self.record))

    def test_secrets_from_the_environment_are_wiped_from_the_stations_own(self):
        env = station_env(**{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        r = self.run_station([{"name": "e1", "device": "sim", "sim_cards": "ok,leftin"}], env=env, secrets=False,
                             sim_time=True)
        r.wait_for("the card", lambda: len(cards_of(records(self.record), "e1")) >= 1)
        views = proc_views(r.p.pid) + b"".join(proc_views(pid) for pid in children_of(r.p.pid))
        r.p.send_signal(signal.SIGHUP)
        self.assertEqual(r.finish(), 129)
        self.assertIn(b"ZEMBREL_PIN", views)  # the names stay, their values are wiped
        for piece in secret_pieces():
            self.assertFalse(leaks(piece, views))
        self.assertEqual(cards_of(records(self.record), "e1")[0]["code"], 0)

    def test_secrets_from_the_secrets_file_the_station_file_names(self):
        folder = tempfile.mkdtemp(prefix="station-secrets")  # apart: the work folder's files are searched
        self.addCleanup(shutil.rmtree, folder, True)
        secrets = os.path.join(folder, "secrets")
        with open(secrets, "wb") as f:
            f.write(SECRET_LINES)
        for mode, status in ((0o644, 2), (0o600, 129)):
            with self.subTest(mode=oct(mode)):
                os.chmod(secrets, mode)
                r = self.run_station([{"name": "s1", "device": "sim", "sim_cards": "ok,badkey:2,leftin"}],
                                     secrets=False, sim_time=True, secrets_file=secrets)
                if status == 2:
                    # Refused as intlzr refuses it, before any fixture starts.
                    self.assertEqual(r.finish(), 2)
                    self.assertIn(b"readable or writable by group or others (mode 0644); chmod 600 " + secrets.encode(), r.err.text())
                    self.assertNotIn(b"intlzr started", r.out.text())
                    continue
                r.wait_for("the cards", lambda: len(cards_of(records(self.record), "s1")) >= 2)
                r.p.send_signal(signal.SIGHUP)
                self.assertEqual(r.finish(), status)
                self.assertIn(b"Key 1 check value: FE006512\nKey 2 check value: 225696EB\n", r.out.text())
                self.assertEqual([c["code"] for c in cards_of(records(self.record), "s1")][:2], [0, -5])
                self.assert_no_secret_in_files(r.out.text() + r.err.text())

    def test_more_fixtures_than_the_terminal_has_lines(self):
        fixtures = [{"name": "t%d" % i, "device": "sim", "sim_cards": "leftin"} for i in range(1, 7)]
        r = self.run_station(fixtures, terminal=True, rows=8, sim_time=True)
        r.start()
        r.out.wait("the fixtures that fit and the count of the others",
                   rb"\r4 t4 [^\r]*take the card out[^\r]*\r\n\r\(2 more fixtures not shown")
        r.out.wait("the total of all six", rb"Total: cards 6, passed 6,")
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)
        out = r.out.text()
        screen = out[:out.index(b"Station test station stopped")]
        # The fixtures that do not fit never drawn; the whole screen within
        # the 8 lines (7 below the cursor's line) at every redraw.
        self.assertNotIn(b"\r5 t5 ", screen)
        self.assertNotIn(b"\r6 t6 ", screen)
        for up in re.findall(rb"\x1b\[(\d+)A", screen):
            self.assertLessEqual(int(up), 7)
        self.assertIn(b"t6: cards 1, passed 1, failed 0; intlzr status 130", out)

    def test_the_screen_its_width_its_keys_and_the_stop(self):
        fixtures = [{"name": "left-in", "device": "sim", "sim_cards": "ok,leftin"},
                    {"name": "failing", "device": "sim", "sim_cards": "ok,badkey:2,leftin"}]
        r = self.run_station(fixtures, terminal=True, columns=60, sim_time=True)
        r.out.wait("the check values", rb"Key 2 check value: 225696EB")
        r.start()
        # Both wait for their card to be taken out, for good (leftin).
        r.out.wait("both lines", rb"1 left-in [^\r]*take the card out[^\r]*\r\n\r2 failing [^\r]*take the card out")
        r.out.wait("the total", rb"Total: cards 5, passed 4,")
        lines = screen_lines(r.out.text())
        self.assertTrue(lines)
        self.assertTrue(all(len(line) <= 59 for line in lines), [x for x in lines if len(x) > 59])
        r.resize(150)
        r.out.wait("the wider lines",
                   rb"\r1 left-in [^\r]*cards 2, yield 100\.0 %, [0-9]+/h  last: \x1b\[1;32mPASS\x1b\[0m\x1b\[K")
        r.out.wait("the other's", rb"\r2 failing [^\r]*cards 3, yield 66\.7 %, [0-9]+/h  last: \x1b\[1;32mPASS")
        mark = len(r.out.text())
        r.key("?")
        r.answer("the keys", rb"Keys: 1-9", mark)
        # Pause and resume one fixture, then all.
        mark = len(r.out.text())
        r.key("1")
        r.wait_line("fixture 1 paused", rb"1 left-in ", rb"1 left-in +sim +paused", rb"1 left-in +sim +take the card out",
                    mark)
        self.assertFalse(re.search(rb"\r2 failing +sim +paused", r.out.text()[mark:]))
        mark = len(r.out.text())
        r.key("1")
        r.wait_line("fixture 1 resumed", rb"1 left-in ", rb"1 left-in +sim +take the card out", rb"1 left-in +sim +paused",
                    mark)
        mark = len(r.out.text())
        r.key("p")
        r.wait_for("both paused", lambda: re.search(rb"\r1 left-in +sim +paused[^\r]*\r\n\r2 failing +sim +paused",
                                                  r.out.text()[mark:]))
        mark = len(r.out.text())
        r.key("p")
        r.wait_for("both going on", lambda: re.search(rb"\r1 left-in +sim +take[^\r]*\r\n\r2 failing +sim +take",
                                                    r.out.text()[mark:]))
        r.stop_by_key()
        self.assertEqual(r.finish(), 3)  # a card failed
        out = r.out.text()
        self.assertIn(b"Station test station stopped. Cards: 5, passed 4, failed 1, yield 80.0 %", out)
        self.assertIn(b"left-in: cards 2, passed 2, failed 0; intlzr status 130", out)
        self.assertIn(b"failing: cards 3, passed 2, failed 1; intlzr status 130", out)
        # What the terminal shows at the end: the fixtures' lines gone, the
        # station's last words in their place, each line of them whole.
        shown = [row for row in final_screen(out) if row.strip()]
        self.assertEqual(len(shown), 3, shown)
        self.assertRegex(shown[0], r"^Station test station stopped\. Cards: 5, passed 4, failed 1, yield 80\.0 %, "
                                   r"[0-9-]+ cards per hour\. Status 3\.$")
        self.assertEqual(shown[1:], ["left-in: cards 2, passed 2, failed 0; intlzr status 130",
                                     "failing: cards 3, passed 2, failed 1; intlzr status 130"])

    def test_a_card_swapped_during_a_pause_is_the_next_card_once_resumed(self):
        # A's operator is slow to take each card out (a day after its
        # release, in simulated time), so that A is surely paused in that
        # wait; its card is swapped during the pause; once resumed, A runs
        # the new card, and B, never paused, went on all along.
        r = self.two_on_screen("outlate:86400", "ok")
        r.out.wait("A waiting for its first card to be taken out", rb"\r1 A +sim +take the card out")
        mark = len(r.out.text())
        r.key("1")
        r.wait_line("A paused", rb"1 A ", rb"1 A +sim +paused", rb"1 A +sim +take the card out", mark)
        r.out.wait("A to see its card swapped during the pause", rb"\r1 A +sim +paused, card taken out")
        self.assertEqual(len(cards_of(records(self.record), "A")), 1)
        r.key("1")
        r.wait_for("A's next card, once resumed", lambda: len(cards_of(records(self.record), "A")) >= 2)
        r.wait_for("B's cards going on", lambda: len(cards_of(records(self.record), "B")) >= 2)
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)
        out = r.out.text()
        self.assertFalse(re.search(rb"\r2 B +sim +paused", out))
        recs = records(self.record)
        self.assertEqual([c["card"] for c in cards_of(recs, "A")][:2], [1, 2])
        self.assertTrue(all(c["code"] == 0 for c in cards_of(recs, "A") + cards_of(recs, "B")))

    def test_a_card_out_not_seen_is_shown_and_the_fixtures_key_goes_on_with_the_card_in(self):
        # A's fixture is mute while its first card goes and the second comes.
        r = self.two_on_screen("ok,fixmute:2,ok,leftin", "ok,leftin")
        r.out.wait("A's card out not seen, and its key", rb"\r1 A +sim +card out not seen: 1 goes on")
        self.assertEqual(len(cards_of(records(self.record), "A")), 1)
        mark = len(r.out.text())
        r.key("1")
        r.wait_line("A going on with the card in", rb"1 A ", NEXT_CARD % b"1 A", rb"1 A +sim +card out not seen", mark)
        r.wait_for("A's next cards", lambda: len(cards_of(records(self.record), "A")) >= 4)
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)
        self.assertIn(b"A: cards 4, passed 4, failed 0; intlzr status 130", r.out.text())
        self.assertIn(b"B: cards 2, passed 2, failed 0; intlzr status 130", r.out.text())

    def test_a_fixture_restarted_while_it_runs_closes_its_record_and_starts_again(self):
        r = self.two_on_screen("ok,leftin", "ok,leftin")
        r.out.wait("both waiting for a card left in", rb"Total: cards 4, passed 4,")
        mark = len(r.out.text())
        r.key("r")
        r.answer("the restart's prompt", rb"press the key of the fixture to restart", mark)
        mark = len(r.out.text())
        r.key("1")
        r.wait_line("A restarting", rb"1 A ", rb"1 A +sim +(restarting|starting)", rb"1 A +sim +take the card out", mark)
        r.wait_for("A's second session", lambda: len([x for x in records(self.record) if x["record"] == "session"
                                                    and x.get("fixture") == "A"]) == 2)
        r.out.wait("A's new child's cards", rb"Total: cards 6, passed 6,")
        r.stop_by_key()
        self.assertEqual(r.finish(), 0)
        recs = records(self.record)
        a = [x for x in recs if x.get("fixture") == "A" and x["record"] in ("session", "end")]
        # The first child's record closed (stopped as Ctrl-C stops it), then
        # the second's session, its cards and its end.
        self.assertEqual([x["record"] for x in a], ["session", "end", "session", "end"])
        self.assertEqual(a[1]["status"], 130)
        self.assertEqual(len(cards_of(recs, "A")), 4)
        self.assertEqual(len(cards_of(recs, "B")), 2)
        self.assertIn(b"A: cards 4, passed 4, failed 0; intlzr status 130", r.out.text())


if __name__ == "__main__":
    # The first failure ends the run: one fault of the station's (its keys
    # ignored, say) would otherwise have every later test wait out its bound.
    unittest.main(verbosity=2, failfast=True)
