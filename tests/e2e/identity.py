"""The card's identity on the built programs: intlzr fed by a feeder through
--cards-fd in hands-free mode (a line per card as the feeder sends it, a bad
line refused, the feeder's end ending the run), and intlzr-station handing
each simulated fixture its simulated scanner (a card put in again keeps its
identity). Every wait is for a condition, bounded."""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import pty
import time

from bounded import read_some
from e2e_support import LONG, SECRETS, SIM, clean_env, records, station_env, wait_for

INTLZR = sys.argv[1]
STATION = sys.argv[2]
del sys.argv[1:3]


def station_file(path, fixtures, record):
    lines = ['name = "test station"', 'record = "%s"' % record, "sim_time = true"]
    for f in fixtures:
        lines += ["", "[[fixture]]"] + ["%s = %s" % (k, json.dumps(v)) for k, v in f.items()]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="identity")
        self.record = os.path.join(self.work, "cards.jsonl")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)


class Feeder(Work):
    def test_a_feeder_sends_a_line_per_card_and_its_end_ends_the_run(self):
        r, w = os.pipe()
        er, ew = os.pipe()
        env = clean_env(**SIM, **{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        env["ZEMBREL_SIM_CARDS"] = "ok,badkey:1,ok"
        p = subprocess.Popen([INTLZR, "--continuous", "--log", self.record, "--cards-fd", str(r), "--events-fd",
                              str(ew)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=env, pass_fds=(r, ew))
        os.close(r)
        os.close(ew)
        p.stdin.write(b" ")  # the summary's key; the input stays open (hands-free: no more keys)
        p.stdin.flush()
        events = []
        pending = [b""]

        def take_events():
            while select.select([er], [], [], 0)[0]:
                data = os.read(er, 65536)
                if not data:
                    break
                pending[0] += data
                *whole, pending[0] = pending[0].split(b"\n")
                events.extend(json.loads(l) for l in whole if l)
            return events

        def cards():
            return [c for c in records(self.record) if c["record"] == "card"]

        # Nothing starts before the feeder sends the first card's line.
        wait_for("card 1 waiting", lambda: any(e.get("stage") == "wait_card" for e in take_events()))
        self.assertEqual(cards(), [])
        os.write(w, b"LOT7-0001\r\n")
        wait_for("card 1 recorded", lambda: len(cards()) == 1)
        os.write(w, b"LOT7-\x1b[2J0002\nLOT7-0002\n")  # a line with an escape, refused; then the good one
        wait_for("card 2 recorded", lambda: len(cards()) == 2)
        os.write(w, b"LOT7-0002\n")  # card 2, failed, tried again
        wait_for("card 3 recorded", lambda: len(cards()) == 3)
        os.close(w)
        p.stdin.close()
        status = p.wait(timeout=LONG)
        err = p.stderr.read().decode("ascii")
        self.assertEqual(status, 3, err)  # the end of input, a card failed
        self.assertEqual([c["identity"] for c in cards()], ["LOT7-0001", "LOT7-0002", "LOT7-0002"])
        self.assertEqual([c["code"] for c in cards()], [0, -5, 0])
        wait_for("the end event", lambda: any(e["event"] == "end" for e in take_events()))
        refused = [e for e in events if e["event"] == "identity_refused"]
        self.assertEqual(len(refused), 1)
        self.assertEqual(refused[0]["card"], 2)
        self.assertEqual(refused[0]["identity"], "LOT7-\x1b[2J0002")
        self.assertIn('the identity "LOT7-\\x1b[2J0002" is refused: byte 6 is not printable ASCII (0x1B)', err)
        self.assertNotIn("\x1b", err)
        self.assertIn("has ended: no more identities can come", err)
        for secret in SECRETS.values():
            self.assertNotIn(secret, err)
            self.assertNotIn(secret, json.dumps(events))
        os.close(er)


class Terminal(Work):
    def test_an_identity_typed_at_the_terminal_what_came_before_the_card_dropped(self):
        master, slave = pty.openpty()
        env = clean_env(**SIM, **{"ZEMBREL_" + k: v for k, v in SECRETS.items()}, TERM="xterm")
        p = subprocess.Popen([INTLZR, "--identity", "terminal", "--log", self.record], stdin=slave, stdout=slave,
                             stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        seen, deadline = b"", time.monotonic() + LONG
        try:
            while b"Press any key" not in seen:
                seen += read_some(master, "the summary's prompt", deadline)
            # Typed ahead with the summary's key, before the card is there: the
            # fixture's polls take such keys one by one, and what is left when
            # the card is seated is dropped.
            os.write(master, b" EARLY\r")
            while b"Card 1: type or scan its identity, then Enter: " not in seen:
                seen += read_some(master, "the identity's prompt", deadline)
            os.write(master, b"TYPO\x7f\x7f\x7f\x7fT-1\r")  # Backspace takes the typo back
            while b"Zembrel initialized successfully." not in seen:
                seen += read_some(master, "card 1's result", deadline)
            os.write(master, b"\x03")  # Ctrl-C as a key at the next wait
            p.send_signal(signal.SIGINT)
            self.assertEqual(p.wait(timeout=LONG), 130)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(master)
        cards = [c for c in records(self.record) if c["record"] == "card"]
        self.assertEqual([c["identity"] for c in cards], ["T-1"])
        self.assertIn(b"T-1", seen)  # echoed
        for secret in SECRETS.values():
            self.assertNotIn(secret.encode(), seen)


class Station(Work):
    def test_each_simulated_fixture_gets_its_simulated_scanner(self):
        fixtures = [{"name": "a", "device": "sim", "sim_cards": "badkey:1,ok,ok", "identity": "sim",
                     "sim_scans": "ok,again,ok", "identity_pattern": "ZB*"},
                    {"name": "b", "device": "sim", "sim_cards": "ok"}]
        path = station_file(os.path.join(self.work, "station.toml"), fixtures, self.record)
        env = station_env(**{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        p = subprocess.Popen([STATION, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
        try:
            def of(name):
                return [r for r in records(self.record) if r.get("record") == "card" and r.get("fixture") == name]
            wait_for("three cards on a", lambda: len(of("a")) >= 3)
            p.send_signal(signal.SIGTERM)
            out, err = p.communicate(timeout=LONG)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        a = of("a")
        self.assertEqual([c["identity"] for c in a[:3]], ["ZB000001-a", "ZB000001-a", "ZB000002-a"])
        self.assertEqual([c["code"] for c in a[:3]], [-5, 0, 0])
        self.assertTrue(of("b"))
        self.assertTrue(all("identity" not in c for c in of("b")))  # no source: as ever
        text = out.decode("ascii")
        self.assertIn("a: card 1 (ZB000001-a): linking", text)
        self.assertIn("a: card 2 (ZB000001-a) passed", text)
        self.assertNotIn("b: card 1 (", text)


if __name__ == "__main__":
    unittest.main()
