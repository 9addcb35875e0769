"""Card identities from the simulated scanner to the database and the report,
on the built programs in simulated time: intlzr hands-free and with keys,
its scans scripted (a misread refused, an identity missing past its bound, a
card tried twice), its records, events and trace; intlzr-records push into a
fresh database of the suite's PostgreSQL server; intlzr-report over the file
and over the database, whose first-pass yield, final yield and retests are
the figures worked out by hand below from the scripts, and one card's
history from both. Every wait is for a condition, bounded."""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import LONG, SECRETS, SIM, clean_env, records, station_env, wait_for  # noqa: E402

INTLZR, STATION, RECORDS, REPORT, PG_STATE = sys.argv[1:6]
del sys.argv[1:6]


class Events:
    """The event stream of a child, read from a pipe as it comes."""

    def __init__(self):
        self.read_end, self.write_end = os.pipe()
        self.data = b""
        self.thread = threading.Thread(target=self._read, daemon=True)

    def start(self):
        os.close(self.write_end)
        self.thread.start()

    def _read(self):
        while True:
            chunk = os.read(self.read_end, 65536)
            if not chunk:
                break
            self.data += chunk

    def all(self):
        return [json.loads(l) for l in self.data.split(b"\n")[:-1]]

    def finish(self):
        self.thread.join(LONG)
        self.assert_ended = not self.thread.is_alive()
        os.close(self.read_end)
        return self.all()


class Database:
    """A database of the test's own on the suite's server, dropped at the end."""

    def __init__(self):
        with open(PG_STATE) as f:
            self.host, self.user = f.read().split("\n")[:2]
        self.name = "ide_%d_%d" % (os.getpid(), random.randrange(10 ** 8))
        self.sql("CREATE DATABASE " + self.name, "postgres")

    def conninfo(self):
        return "host=%s user=%s dbname=%s" % (self.host, self.user, self.name)

    def sql(self, query, db=None):
        out = subprocess.run(["psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.host, "-U", self.user, "-d",
                              db or self.name, "-c", query], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=LONG, env=clean_env())
        if out.returncode != 0:
            raise AssertionError("psql: " + out.stderr.decode())
        return out.stdout.decode()

    def drop(self):
        self.sql("DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.name, "postgres")


def run(args, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LONG, env=clean_env(), **kw)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def identity_figures(report):
    """The report's identity lines: first-pass and final yield, the retests and their codes."""
    lines = report.split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("  First-pass yield"))
    end = next(i for i in range(start, len(lines)) if lines[i].startswith("  Cycle time"))
    return "\n".join(lines[start:end]) + "\n"


def attempts(history):
    """The attempts of --card's text from the first one on."""
    return history[history.index("Card "):]


def trace_cards(path, last):
    """Each card's trace lines (its start line to its end line), cards 1 to last."""
    cards, current = {}, None
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"card (\d+) start ", line)
            if m:
                current = int(m.group(1))
                cards[current] = []
            if current is not None:
                cards[current].append(line)
            if line.startswith("card %d end " % last):
                break
    return cards


def seated_to_link(lines):
    """Microseconds from the card's last trace line before its link stage (the
    fixture's answer that it is seated) to the link stage, and the lines before it."""
    at = lines.index(next(l for l in lines if re.match(r"\d+ stage LINK$", l)))
    time = lambda l: int(l.split(" ", 1)[0])
    return time(lines[at]) - time(lines[at - 1]), lines[:at]


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="identity-e2e")
        self.record = os.path.join(self.work, "cards.jsonl")
        self.db = Database()

    def tearDown(self):
        self.db.drop()
        shutil.rmtree(self.work, ignore_errors=True)

    def intlzr(self, args, cards, scans, wait, keys, stop_when=None):
        """intlzr on the simulated bench with the simulated scanner: its exit
        status, standard error, events; stop_when(events) ends it with SIGTERM."""
        env = clean_env(**SIM, **{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        env.update(ZEMBREL_SIM_CARDS=cards, ZEMBREL_IDENTITY="sim", ZEMBREL_SIM_SCANS=scans,
                   ZEMBREL_IDENTITY_WAIT=str(wait), ZEMBREL_TRACE=os.path.join(self.work, "trace"))
        ev = Events()
        p = subprocess.Popen([INTLZR] + args + ["--log", self.record, "--events-fd", str(ev.write_end)],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                             pass_fds=(ev.write_end,))
        ev.start()
        try:
            p.stdin.write(keys)
            p.stdin.flush()
            if stop_when is None:
                p.stdin.close()
            else:
                wait_for("the run to reach its stop", lambda: stop_when(ev.all()))
                p.send_signal(signal.SIGTERM)
            status = p.wait(timeout=LONG)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        err = p.stderr.read().decode("ascii")
        p.stderr.close()
        if not p.stdin.closed:
            p.stdin.close()
        events = ev.finish()
        self.assertTrue(ev.assert_ended, "the event stream did not end with the program")
        return status, err, events

    def cards(self):
        return [r for r in records(self.record) if r["record"] == "card"]

    def quiet_until_identity(self, gaps):
        """Each card's trace: from its last line before the link stage (the
        fixture's answer that it is seated) to the link stage, gaps[card] us
        (the scans' script) and no line at all; nothing to the card before."""
        trace = trace_cards(os.path.join(self.work, "trace"), max(gaps))
        self.assertEqual(sorted(trace), sorted(gaps))
        for card, gap in gaps.items():
            waited, before = seated_to_link(trace[card])
            self.assertGreaterEqual(waited, gap, "card %d" % card)
            self.assertLess(waited, gap + 1000, "card %d" % card)
            self.assertFalse([l for l in before if " send card " in l], "card %d" % card)

    def push_and_compare(self, expected_figures, retested, history):
        """The record file pushed into the database: each card's identity stored;
        the report's identity figures over the file and over the database both
        expected_figures; retested's --card history from both."""
        status, out, err = run([RECORDS, "push", "--init", "--database", self.db.conninfo(), self.record])
        self.assertEqual(status, 0, err)
        stored = self.db.sql("SELECT card || ' ' || coalesce(identity, '-') FROM intlzr.cards ORDER BY card")
        self.assertEqual(stored, "".join("%d %s\n" % (c["card"], c["identity"]) for c in self.cards()))

        status, over_file, err = run([REPORT, self.record])
        self.assertEqual(status, 0, err)
        status, over_db, err = run([REPORT, "--database", self.db.conninfo()])
        self.assertEqual(status, 0, err)
        self.assertEqual(identity_figures(over_file), expected_figures, over_file)
        self.assertEqual(identity_figures(over_db), expected_figures, over_db)

        status, file_history, err = run([REPORT, "--card", retested, self.record])
        self.assertEqual(status, 0, err)
        status, db_history, err = run([REPORT, "--card", retested, "--database", self.db.conninfo()])
        self.assertEqual(status, 0, err)
        self.assertEqual(attempts(file_history), attempts(db_history))
        session = records(self.record)[0]["session"]
        text = attempts(db_history)
        self.assertTrue(text.startswith(history[0]), text)
        blocks = text.split("\nAttempt ")[1:]
        self.assertEqual(len(blocks), len(history) - 1, text)
        for n, (block, (card, result)) in enumerate(zip(blocks, history[1:]), 1):
            self.assertTrue(block.startswith("%d: ended " % n), block)
            self.assertIn("\n  session %s, card %d\n" % (session, card), block)
            self.assertIn("\n" + result, block)

    def test_hands_free_a_misread_a_missing_identity_and_a_card_tried_twice(self):
        # The script, card by card (scans 200 ms apart from the card seated):
        #   card 1: scan bad      -> "ZB00\x070001" refused, then ZB000001; ok      -> passed
        #   card 2: scan ok       -> ZB000002;                          badkey:1 -> -5 at key 1
        #   card 3: scan again    -> ZB000002 (card 2 put in again);    ok       -> passed
        #   card 4: scan none:45  -> nothing for 45 s (said at 10 s), ZB000003; nowake -> -1
        #   card 5: scan ok       -> ZB000004;                          leftin   -> passed, stays in
        # Worked by hand: 5 attempts of 4 identities.
        #   first attempts: ZB000001 passed, ZB000002 failed, ZB000003 failed, ZB000004 passed: 2 of 4, 50.0 %
        #   last attempts:  ZB000001 passed, ZB000002 passed, ZB000003 failed, ZB000004 passed: 3 of 4, 75.0 %
        #   retests: 5 attempts - 4 identities = 1, ZB000002's -5 at key 1.
        def card_5_left_in(events):
            return any(e["event"] == "stage" and e.get("card") == 5 and e["stage"] == "card_out" for e in events)

        status, err, events = self.intlzr(["--continuous"], "ok,badkey:1,ok,nowake,leftin", "bad,ok,again,none:45,ok",
                                          10, b" ", stop_when=card_5_left_in)
        self.assertEqual(status, 143, err)
        cards = self.cards()
        self.assertEqual([(c["card"], c.get("identity"), c["code"]) for c in cards],
                         [(1, "ZB000001", 0), (2, "ZB000002", -5), (3, "ZB000002", 0), (4, "ZB000003", -1),
                          (5, "ZB000004", 0)])
        # The wait for the identity is in wait_ms: card 4's 45 s scan and a
        # card's time to be seated (about 1 s), not in its cycle.
        self.assertGreaterEqual(cards[3]["wait_ms"], 45000)
        self.assertLess(cards[3]["duration_ms"], 45000)

        refused = [e for e in events if e["event"] == "identity_refused"]
        self.assertEqual([(e["card"], e["identity"], e["reason"]) for e in refused],
                         [(1, "ZB00\x070001", "byte 5 is not printable ASCII (0x07)")])
        missing = [e for e in events if e["event"] == "identity_missing"]
        self.assertEqual([(e["card"], e["seconds"], e["source"]) for e in missing], [(4, 10, "the simulated scanner")])
        self.assertIn('intlzr: card 1: the identity "ZB00\\x070001" is refused: byte 5 is not printable ASCII (0x07); '
                      "the card waits for the next one from the simulated scanner.\n", err)
        self.assertIn("intlzr: card 4: no identity has come from the simulated scanner in 10 s; the card waits, "
                      "seated, for one (Ctrl-C stops).\n", err)
        # Each card's link stage and card event carry its identity; the
        # missing one is said before card 4 links.
        for c in cards:
            of = [e for e in events if e.get("card") == c["card"]]
            link = [e for e in of if e["event"] == "stage" and e["stage"] == "link"]
            done = [e for e in of if e["event"] == "card"]
            self.assertEqual([e.get("identity") for e in link + done], [c["identity"]] * 2, of)
        self.assertLess(events.index(missing[0]),
                        events.index(next(e for e in events if e.get("card") == 4 and e.get("stage") == "link")))

        # Nothing on the line from the card found seated until its identity:
        # no trace line at all in between, none to the card before its link
        # stage, the gap the scans' script gives (0.4 s for card 1's two
        # scans, 45.2 s for card 4's, 0.2 s for the others).
        self.quiet_until_identity({1: 400000, 2: 200000, 3: 200000, 4: 45200000, 5: 200000})

        self.push_and_compare(
            "  First-pass yield 50.0 % (2 of 4 identities whose first attempt is here); "
            "final yield 75.0 % (3 of 4 whose last attempt is here)\n"
            "  Retests: 1 (attempts here that another attempt of their card followed), by the result code that sent "
            "them back:\n"
            "     count   code  where       meaning\n"
            "         1     -5  key 1       the card did not show the check value of key 1 after it was keyed in\n",
            "ZB000002",
            ["Card ZB000002: 2 attempt(s), 1 failed; first attempt failed, last passed\n",
             (2, "  failed, result code -5 at key 1: "), (3, "  passed, result code 0: all stages passed\n")])

    def test_with_keys_misreads_a_late_identity_unbounded_and_a_card_tried_twice(self):
        # The script, with a key after the summary and after cards 1 and 2:
        #   card 1: scan bad:2    -> two misreads refused, then ZB000001; ok         -> passed
        #   card 2: scan none:40  -> ZB000002 after 40 s (no bound with keys: nothing said); baduserid -> -7
        #   card 3: scan again    -> ZB000002 (card 2 put in again);             ok         -> passed
        # Worked by hand: 3 attempts of 2 identities.
        #   first attempts: ZB000001 passed, ZB000002 failed: 1 of 2, 50.0 %
        #   last attempts:  ZB000001 passed, ZB000002 passed: 2 of 2, 100.0 %
        #   retests: 3 - 2 = 1, ZB000002's -7 at the user ID.
        status, err, events = self.intlzr([], "ok,baduserid,ok", "bad:2,none:40,again", 5, b"   ")
        self.assertEqual(status, 3, err)  # the end of input after a failed card
        self.assertEqual([(c["card"], c.get("identity"), c["code"]) for c in self.cards()],
                         [(1, "ZB000001", 0), (2, "ZB000002", -7), (3, "ZB000002", 0)])
        self.assertGreaterEqual(self.cards()[1]["wait_ms"], 40000)
        self.assertEqual([(e["card"], e["identity"]) for e in events if e["event"] == "identity_refused"],
                         [(1, "ZB00\x070001")] * 2)
        self.assertEqual([e for e in events if e["event"] == "identity_missing"], [])
        self.assertNotIn("no identity has come", err)
        for c in self.cards():
            done = [e for e in events if e["event"] == "card" and e["card"] == c["card"]]
            self.assertEqual([e.get("identity") for e in done], [c["identity"]])
        # Two misreads and the label 200 ms apart; 40 s and 200 ms; 200 ms.
        self.quiet_until_identity({1: 600000, 2: 40200000, 3: 200000})

        self.push_and_compare(
            "  First-pass yield 50.0 % (1 of 2 identities whose first attempt is here); "
            "final yield 100.0 % (2 of 2 whose last attempt is here)\n"
            "  Retests: 1 (attempts here that another attempt of their card followed), by the result code that sent "
            "them back:\n"
            "     count   code  where       meaning\n"
            "         1     -7  user_id     the card did not show the user ID back after it was keyed in\n",
            "ZB000002",
            ["Card ZB000002: 2 attempt(s), 1 failed; first attempt failed, last passed\n",
             (2, "  failed, result code -7 at user_id: "), (3, "  passed, result code 0: all stages passed\n")])

    def test_a_station_of_two_fixtures_each_with_its_simulated_scanner(self):
        # Fixture a:  card 1 scan bad -> one misread refused, ZB000001-a; ok -> passed
        #             card 2 scan ok  -> ZB000002-a; badkey:1 -> -5
        #             card 3 again    -> ZB000002-a; ok       -> passed
        #             card 4 ok       -> ZB000003-a; leftin   -> passed, stays in
        # Fixture b:  card 1 scan ok  -> ZB000001-b; baduserid -> -7
        #             card 2 again    -> ZB000001-b; ok        -> passed
        #             card 3 none:45  -> ZB000002-b after 45 s (said at the station's 30 s); leftin -> passed, stays in
        # Each fixture's simulated labels end with its name, so 7 attempts of 5 identities:
        #   first attempts: 1-a passed, 2-a failed, 3-a passed, 1-b failed, 2-b passed: 3 of 5, 60.0 %
        #   last attempts:  all five passed: 5 of 5, 100.0 %
        #   retests: 7 - 5 = 2, 2-a's -5 at key 1 and 1-b's -7 at the user ID.
        fixtures = [("a", "ok,badkey:1,ok,leftin", "bad,ok,again,ok"), ("b", "baduserid,ok,leftin", "ok,again,none:45")]
        lines = ['name = "test station"', 'record = "%s"' % self.record, "sim_time = true"]
        for name, cards, scans in fixtures:
            lines += ["", "[[fixture]]", 'name = "%s"' % name, 'device = "sim"', 'sim_cards = "%s"' % cards,
                      'identity = "sim"', 'sim_scans = "%s"' % scans]
        path = os.path.join(self.work, "station.toml")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = station_env(**{"ZEMBREL_" + k: v for k, v in SECRETS.items()})
        p = subprocess.Popen([STATION, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
        expected = {"a": [(1, "ZB000001-a", 0), (2, "ZB000002-a", -5), (3, "ZB000002-a", 0), (4, "ZB000003-a", 0)],
                    "b": [(1, "ZB000001-b", -7), (2, "ZB000001-b", 0), (3, "ZB000002-b", 0)]}

        def of(name):
            return [(c["card"], c.get("identity"), c["code"]) for c in self.cards() if c.get("fixture") == name]
        try:
            wait_for("every scripted card of both fixtures",
                     lambda: all(len(of(n)) >= len(expected[n]) for n in expected))
            p.send_signal(signal.SIGTERM)
            out, err = p.communicate(timeout=LONG)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        for name in expected:
            self.assertEqual(of(name), expected[name])
        log = out.decode("ascii")
        self.assertIn('a: card 1: the identity "ZB00\\x070001-a" is refused: byte 5 is not printable ASCII (0x07); '
                      "waiting for the next one\n", log)
        self.assertIn("b: card 3: no identity has come in 30 s; the card waits, seated, for one\n", log)
        self.assertEqual(len(re.findall(r"^[ab]: card \d+: the identity .* is refused", log, re.M)), 1, log)
        self.assertEqual(len(re.findall(r"^[ab]: card \d+: no identity has come in", log, re.M)), 1, log)
        self.assertIn("a: card 3 (ZB000002-a) passed", log)
        self.assertIn("b: card 2 (ZB000001-b) passed", log)

        status, _, stderr = run([RECORDS, "push", "--init", "--database", self.db.conninfo(), self.record])
        self.assertEqual(status, 0, stderr)
        for name in expected:
            stored = self.db.sql("SELECT c.card || ' ' || coalesce(c.identity, '-') || ' ' || c.code FROM intlzr.cards c "
                                 "WHERE c.fixture = '%s' ORDER BY c.card" % name)
            self.assertEqual(stored, "".join("%d %s %d\n" % c for c in expected[name]), name)
        status, over_file, stderr = run([REPORT, self.record])
        self.assertEqual(status, 0, stderr)
        status, over_db, stderr = run([REPORT, "--database", self.db.conninfo()])
        self.assertEqual(status, 0, stderr)
        self.assertEqual(identity_figures(over_file), identity_figures(over_db))
        self.assertTrue(identity_figures(over_file).startswith(
            "  First-pass yield 60.0 % (3 of 5 identities whose first attempt is here); "
            "final yield 100.0 % (5 of 5 whose last attempt is here)\n"
            "  Retests: 2 (attempts here that another attempt of their card followed)"), over_file)
        self.assertIn("         1     -5  key 1", identity_figures(over_file))
        self.assertIn("         1     -7  user_id", identity_figures(over_file))
        for card in ("ZB000002-a", "ZB000001-b"):
            status, file_history, _ = run([REPORT, "--card", card, self.record])
            self.assertEqual(status, 0)
            status, db_history, _ = run([REPORT, "--card", card, "--database", self.db.conninfo()])
            self.assertEqual(status, 0)
            self.assertEqual(attempts(file_history), attempts(db_history))


if __name__ == "__main__":
    unittest.main()
