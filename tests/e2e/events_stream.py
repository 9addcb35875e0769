"""The event stream of one intlzr (--events-fd N) on the built program: a
table of the simulated bench's scenarios and the events each must produce,
read back with python's json; the stream changes nothing else (console lines,
exit status); a reader that never reads does not hold up the cards; no secret
is ever in it; descriptors that cannot be used are refused."""
import fcntl
import json
import os
import pty
import select
import signal
import subprocess
import sys
import time
import unittest

from bounded import read_some, read_to_end

INTLZR = sys.argv.pop(1)

# Demo values made up for the simulated bench.
SECRETS = {"ZEMBREL_KEY1": "013023045067101123145167", "ZEMBREL_KEY2": "376354332310276254232210",
           "ZEMBREL_PIN": "24681357", "ZEMBREL_BACKDOOR": "314159"}
CHECK_VALUES = ["FE006512", "225696EB"]
GOOD_STAGES = [("wait_card", None), ("link", None), ("options", None), ("key", 1), ("key", 2),
               ("user_id", None), ("pin", None), ("release", None)]


def env(cards, **extra):
    e = {k: v for k, v in os.environ.items() if not k.startswith("ZEMBREL_")}
    e.update(SECRETS)
    e.update({"ZEMBREL_DEVICE": "sim", "ZEMBREL_SIM_TIME": "1", "ZEMBREL_SIM_CARDS": cards})
    e.update(extra)
    return e


def run(cards, keys, events=True, args=(), **extra):
    """Runs intlzr with piped keys (one a card: the summary's, then one after
    each card but the last, whose wait ends the input); (status, stdout,
    stderr, the stream's bytes)."""
    r, w = os.pipe()
    argv = [INTLZR] + (["--events-fd", str(w)] if events else []) + list(args)
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env(cards, **extra), pass_fds=(w,) if events else ())
    os.close(w)
    out, err = p.communicate(keys.encode(), timeout=60)
    raw = read_to_end(r, "the end of the event stream")
    os.close(r)
    return p.returncode, out, err, raw


def parse(raw):
    text = raw.decode("ascii")  # the stream is plain ASCII
    assert text == "" or text.endswith("\n"), "every event is a whole line"
    return [json.loads(line) for line in text.splitlines()]


def stages_of(events, card):
    return [(e["stage"], e.get("key")) for e in events if e["event"] == "stage" and e["card"] == card]


# Each card's scenario, its code, the stage the record file names, and the
# stage events of its run in order.
SCENARIOS = [
    ("ok", 0, "release", GOOD_STAGES),
    ("nowake", -1, "link", GOOD_STAGES[:2]),
    ("short", -3, "options", GOOD_STAGES[:3]),
    ("slow", -4, "key", GOOD_STAGES[:4]),
    ("badkey:2", -5, "key", GOOD_STAGES[:5]),
    ("skipuid", -6, "user_id", GOOD_STAGES[:6]),
    ("pinstop:2", -9, "pin", GOOD_STAGES[:7]),
    ("lateseat:3", 0, "release", GOOD_STAGES),
]


class EventStream(unittest.TestCase):
    def test_each_scenario_gives_its_events(self):
        for scenario, code, stage, stages in SCENARIOS:
            with self.subTest(scenario=scenario):
                status, out, err, raw = run(scenario, "x")
                events = parse(raw)
                self.assertEqual(status, 0 if code == 0 else 3)
                kinds = [e["event"] for e in events]
                self.assertEqual(kinds[0], "session")
                self.assertEqual(kinds[-1], "end")
                self.assertEqual(events[0]["check_values"], CHECK_VALUES)
                self.assertEqual(events[0]["keys"], 2)
                self.assertEqual(events[0]["device"], "sim")
                got = stages_of(events, 1)
                if code != 0 and stage not in ("link",):
                    got = [s for s in got if s[0] != "release"]  # a failed card is released too
                self.assertEqual(got, stages)
                cards = [e for e in events if e["event"] == "card"]
                self.assertEqual(len(cards), 1)
                c = cards[0]
                self.assertEqual((c["card"], c["code"], c["passed"], c["stage"]), (1, code, code == 0, stage))
                self.assertGreater(c["duration_ms"], 0)
                if code in (-4, -5):
                    self.assertEqual(c["key"], 1 if scenario == "slow" else 2)
                self.assertTrue(c["meaning"])
                end = events[-1]
                self.assertEqual((end["reason"], end["status"], end["cards"], end["passed"], end["failed"]),
                                 ("end of input", status, 1, 1 if code == 0 else 0, 0 if code == 0 else 1))
                self.assertNotIn("interrupted", end)
                self.assertEqual(len({e["session"] for e in events}), 1)

    def test_the_stream_changes_no_console_line_nor_status(self):
        # Nor does a fixture's name: it is in the session event only.
        cards = "ok,badkey:1,nowake,pinstop:4,ok"
        without = run(cards, "abcde", events=False)
        for args, fixture, station in [((), None, None), (("--fixture", "line 3 / A\x1b"), "line 3 / A\x1b", None),
                                       (("--station", "line 3", "--fixture", "A"), "A", "line 3")]:
            with self.subTest(fixture=fixture, station=station):
                with_events = run(cards, "abcde", args=args)
                self.assertEqual(with_events[:3], without[:3])
                events = parse(with_events[3])
                self.assertEqual(len([e for e in events if e["event"] == "card"]), 5)
                self.assertEqual(events[0].get("fixture"), fixture)
                self.assertEqual(events[0].get("station"), station)
                self.assertEqual([e for e in events[1:] if "fixture" in e or "station" in e], [])

    def test_no_secret_in_the_stream(self):
        _, _, _, raw = run("ok,badkey:2,pinstop:1", "abc")
        for value in SECRETS.values():
            self.assertNotIn(value.encode(), raw)
        for key in (SECRETS["ZEMBREL_KEY1"], SECRETS["ZEMBREL_KEY2"]):
            for i in range(0, 24, 6):  # nor two triplets of a key together
                self.assertNotIn(key[i:i + 6].encode(), raw)

    def test_a_reader_that_never_reads_holds_up_nothing(self):
        # The pipe is made as small as Linux allows and never read while the
        # program runs: 40 cards' events are far more than it holds.
        r, w = os.pipe()
        fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ
        p = subprocess.Popen([INTLZR, "--events-fd", str(w)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env("ok"), pass_fds=(w,))
        os.close(w)
        out, err = p.communicate(b"x" * 40, timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(out.count(b"Zembrel initialized successfully."), 40)
        raw = read_to_end(r, "the end of the event stream")
        os.close(r)
        # Whole lines, in order; the last may be cut off where the pipe was
        # full at the end (it then has no newline).
        events = parse(raw[:raw.rfind(b"\n") + 1])
        self.assertLessEqual(len(raw), 4096)
        self.assertGreater(len(events), 10)
        self.assertEqual([e["card"] for e in events if e["event"] == "card"],
                         list(range(1, 1 + len([e for e in events if e["event"] == "card"]))))
        self.assertEqual(events[0]["event"], "session")
        self.assertNotIn(b"closed by its reader", err)

    def test_lines_left_queued_go_out_while_the_program_waits(self):
        # A reader that falls behind, then reads again while the program
        # waits (the last card left in the fixture, hands-free): what was
        # queued arrives without waiting for another event, up to that card.
        r, w = os.pipe()
        fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ: 12 cards' events are far more
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), "queued-%d.jsonl" % os.getpid())
        # No stall alarm: its event would write the queue out too.
        p = subprocess.Popen([INTLZR, "--continuous", "--alarm-stall", "0", "--log", log, "--events-fd", str(w)],
                             stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env("ok," * 11 + "leftin"),
                             pass_fds=(w,))
        os.close(w)
        try:
            p.stdin.write(b"x")  # the summary's key
            p.stdin.flush()
            deadline = time.monotonic() + 30
            while True:
                self.assertIsNone(p.poll(), "intlzr ended before its 12th card was recorded")
                self.assertLess(time.monotonic(), deadline, "timed out waiting for the 12th card's record")
                if os.path.exists(log):
                    with open(log, encoding="ascii") as f:
                        if sum('"record":"card"' in line for line in f) == 12:
                            break
                time.sleep(0.05)
            raw, deadline = b"", time.monotonic() + 20

            def cards():
                return [e["card"] for e in parse(raw[:raw.rfind(b"\n") + 1]) if e["event"] == "card"]
            while 12 not in cards():
                raw += read_some(r, "the 12th card's event, queued while the reader was behind", deadline)
            self.assertEqual(cards(), list(range(1, 13)))
            self.assertIsNone(p.poll(), "the 12th card stays in: intlzr still waits")
        finally:
            p.kill()
            p.wait()
            p.stdin.close()
            p.stdout.close()
            p.stderr.close()
            os.close(r)
            if os.path.exists(log):
                os.unlink(log)

    def test_a_reader_gone_is_said_once_and_the_cards_go_on(self):
        r, w = os.pipe()
        os.close(r)
        p = subprocess.Popen([INTLZR, "--events-fd", str(w)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env("ok"), pass_fds=(w,))
        os.close(w)
        out, err = p.communicate(b"xxx", timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(out.count(b"Zembrel initialized successfully."), 3)
        self.assertEqual(err.count(b"closed by its reader"), 1)

    def test_hands_free_stop_names_the_card_under_way(self):
        r, w = os.pipe()
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), "events-%d.jsonl" % os.getpid())
        if os.path.exists(log):
            os.unlink(log)
        # No stall alarm: its event would write the queue out too.
        p = subprocess.Popen([INTLZR, "--continuous", "--alarm-stall", "0", "--log", log, "--events-fd", str(w)],
                             stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env("ok,leftin"),
                             pass_fds=(w,))
        os.close(w)
        p.stdin.write(b"x")
        p.stdin.flush()
        lines, buf = [], b""
        deadline = time.monotonic() + 30
        # The second card is left in: the run waits for it to be taken out.
        while not any(e["event"] == "stage" and e["stage"] == "card_out" and e["card"] == 2 for e in lines):
            chunk = read_some(r, "the event of card 2 left in (card_out)", deadline)
            if not chunk:
                raise AssertionError("the stream ended (the program's status %s) before the event of card 2 left in "
                                     "(card_out); it had: %r" % (p.wait(timeout=30), lines))
            buf += chunk
            *done, buf = buf.split(b"\n")
            lines += [json.loads(x) for x in done]
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=30)
        rest = read_to_end(r, "the end of the event stream")
        os.close(r)
        lines += parse(buf + rest)
        self.assertEqual(p.returncode, 143)
        end = lines[-1]
        self.assertEqual((end["event"], end["reason"], end["status"], end["cards"]),
                         ("end", "stopped (Terminated)", 143, 2))
        with open(log) as f:
            records = [json.loads(x) for x in f]
        os.unlink(log)
        # The way out as the record file tells it, field for field.
        closing = records[-1]
        for field in ("reason", "status", "cards", "passed", "failed"):
            self.assertEqual(end[field], closing[field])
        self.assertEqual(end.get("interrupted"), closing.get("interrupted"))
        self.assertTrue(lines[0]["continuous"])
        self.assertTrue(all(e["recorded"] for e in lines if e["event"] == "card"))

    def test_a_mute_fixture_in_the_card_out_wait_is_said_and_a_key_goes_on(self):
        # The fixture is mute as the first card goes and the second comes:
        # the wait cannot see the card leave. It says so on the terminal and
        # in the stream, and a key goes on with the card in.
        r, w = os.pipe()
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), "unseen-%d.jsonl" % os.getpid())
        if os.path.exists(log):
            os.unlink(log)
        master, slave = pty.openpty()
        p = subprocess.Popen([INTLZR, "--continuous", "--log", log, "--events-fd", str(w)], stdin=slave,
                             stdout=slave, stderr=slave, env=env("ok,fixmute:2,ok", TERM="xterm"),
                             pass_fds=(w,), start_new_session=True)
        os.close(slave)
        os.close(w)
        screen, lines, buf = b"", [], b""

        def until(what, done, bound=60, ending=False):
            # Fails at the bound, or as soon as the program has ended and
            # everything it wrote has been read (unless its end is waited for).
            nonlocal screen, buf
            deadline = time.monotonic() + bound
            open_ends = {master, r}
            while not done():
                if time.monotonic() > deadline:
                    raise AssertionError("timed out waiting for " + what)
                if not open_ends and not ending:
                    raise AssertionError("the program ended (status %s) before %s; its screen:\n%s" %
                                         (p.poll(), what, screen.decode("ascii", "replace")))
                ready, _, _ = select.select(list(open_ends), [], [], 0.1)
                if master in ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # the terminal's other side closed: the program has gone
                        chunk = b""
                    if chunk:
                        screen += chunk
                    elif p.poll() is not None:
                        open_ends.discard(master)
                if r in ready:
                    chunk = os.read(r, 65536)
                    if not chunk:
                        open_ends.discard(r)
                    buf += chunk
                    *done_lines, buf = buf.split(b"\n")
                    lines.extend(json.loads(x) for x in done_lines)

        def cards():
            if not os.path.exists(log):
                return 0
            with open(log) as f:
                return sum(1 for x in f if x.endswith("\n") and json.loads(x)["record"] == "card")

        try:
            until("the summary's prompt", lambda: b"Press any key to continue" in screen)
            os.write(master, b"x")
            until("the wait's word that the card was not seen taken out",
                  lambda: b"Card 1 done: the fixture did not answer, so the card may have been taken out unseen." in
                  screen)
            until("its event", lambda: any(e["event"] == "card_out_unseen" for e in lines))
            until("the status line's word of it",
                  lambda: b"\rCard 1 done: card out not seen (fixture silent); a key runs the card in" in screen)
            self.assertEqual(cards(), 1)
            os.write(master, b"g")
            until("the next cards", lambda: cards() >= 3)
        finally:
            p.send_signal(signal.SIGINT)
            try:
                until("the way out", lambda: p.poll() is not None, 30, ending=True)  # its last lines read meanwhile
            finally:
                if p.poll() is None:
                    p.kill()
                p.wait()
                os.close(master)
        rest = b""
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            rest += chunk
        os.close(r)
        lines += parse(buf + rest)
        os.unlink(log)
        # The program goes on with more cards until the stop reaches it (as
        # many as a loaded machine lets it run): the three waited for count.
        third = [i for i, e in enumerate(lines) if e["event"] == "card"][2]
        lines = lines[:third + 1]
        unseen = [e for e in lines if e["event"] == "card_out_unseen"]
        self.assertEqual([(e["card"], e["reason"]) for e in unseen], [(1, "the fixture did not answer")])
        kinds = [e["event"] for e in lines if e["event"] != "stage"]
        self.assertEqual(kinds[:5], ["session", "card", "card_out_unseen", "go_on", "card"])
        self.assertTrue(all(e["passed"] for e in lines if e["event"] == "card"))

    def test_a_device_that_fails_says_why_then_ends(self):
        # Port 1 on loopback: nothing listens there.
        status, _, err, raw = run("", "x", ZEMBREL_DEVICE="rfc2217://127.0.0.1:1", ZEMBREL_SIM_TIME="",
                                  ZEMBREL_SIM_CARDS="")
        events = parse(raw)
        self.assertEqual(status, 1)
        self.assertEqual([e["event"] for e in events], ["session", "device_failed", "end"])
        self.assertIn("connection refused", events[1]["reason"])
        self.assertEqual((events[2]["reason"], events[2]["status"]), ("device failed", 1))

    def test_an_unusable_descriptor_is_refused(self):
        for arg, why in [("9", b"not an open descriptor"), ("2", b"from 3 up"), ("abc", b"malformed"),
                         ("-3", b"")]:
            with self.subTest(arg=arg):
                p = subprocess.run([INTLZR, "--events-fd", arg], input=b"x", capture_output=True, env=env("ok"),
                                   timeout=30)
                self.assertEqual(p.returncode, 2)
                self.assertIn(why, p.stderr)
                self.assertNotIn(b"Zembrel", p.stdout)
        # Open for reading only.
        r, w = os.pipe()
        p = subprocess.run([INTLZR, "--events-fd", str(r)], input=b"x", capture_output=True, env=env("ok"),
                           timeout=30, pass_fds=(r,))
        os.close(r)
        os.close(w)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"not open for writing", p.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
