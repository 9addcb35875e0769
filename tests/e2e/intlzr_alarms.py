"""The alarms of a single built intlzr in simulated time: failures in a row
and a low yield as alarm and cleared events, a stall (--alarm-stall) on the
status line of a terminal and in the events; the console lines and the exit
status the same as without alarms."""
import json
import os
import pty
import signal
import subprocess
import sys
import time
import unittest

from bounded import read_some, read_to_end

INTLZR = sys.argv.pop(1)
SECRETS = {"ZEMBREL_KEY1": "013023045067101123145167", "ZEMBREL_KEY2": "376354332310276254232210",
           "ZEMBREL_PIN": "24681357", "ZEMBREL_BACKDOOR": "314159"}


def env(cards):
    e = {k: v for k, v in os.environ.items() if not k.startswith("ZEMBREL_")}
    e.update(SECRETS)
    e.update({"ZEMBREL_DEVICE": "sim", "ZEMBREL_SIM_TIME": "1", "ZEMBREL_SIM_CARDS": cards})
    e.pop("TERM", None)
    return e


def alarms(raw):
    return [(e["event"], e["alarm"]) for e in map(json.loads, raw.decode("ascii").splitlines())
            if e["event"] in ("alarm", "cleared")]


class IntlzrAlarms(unittest.TestCase):
    def run_cards(self, cards, keys, events=True):
        r, w = os.pipe()
        argv = [INTLZR] + (["--events-fd", str(w)] if events else [])
        p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env(cards), pass_fds=(w,))
        os.close(w)
        out, err = p.communicate(keys.encode(), timeout=60)
        raw = read_to_end(r, "the end of the event stream")
        os.close(r)
        return p.returncode, out, err, raw

    def test_failures_in_a_row_and_the_yield_as_events_nothing_else_changed(self):
        # 20 cards: three failures, then passes; the last 20's yield 85 %.
        cards = ",".join(["badkey:2"] * 3 + ["ok"] * 17)
        status, out, err, raw = self.run_cards(cards, "x" * 20)
        self.assertEqual(status, 3)
        self.assertEqual(alarms(raw), [("alarm", "failures"), ("cleared", "failures"), ("alarm", "yield")])
        events = [json.loads(x) for x in raw.decode().splitlines()]
        first = [e for e in events if e["event"] == "alarm"][0]
        self.assertEqual(first["cause"], "3 failures in a row")
        self.assertEqual(events[[i for i, e in enumerate(events) if e["event"] == "card"][2] + 1]["event"], "alarm")
        # The console and the status are those of a run without the stream.
        status2, out2, err2, _ = self.run_cards(cards, "x" * 20, events=False)
        self.assertEqual((status, out, err), (status2, out2, err2))

    def test_a_stall_on_the_status_line_and_in_the_events(self):
        r, w = os.pipe()
        master, slave = pty.openpty()
        e = dict(env("ok,leftin"), TERM="xterm")
        p = subprocess.Popen([INTLZR, "--continuous", "--alarm-stall", "1", "--events-fd", str(w)], stdin=slave,
                             stdout=slave, stderr=slave, env=e, pass_fds=(w,), start_new_session=True)
        os.close(slave)
        os.close(w)
        seen, deadline = b"", time.monotonic() + 60
        try:
            while b"Press any key" not in seen:
                seen += read_some(master, "the summary's prompt", deadline)
            os.write(master, b"x")
            while b"; ALARM: no card and no change for 1 min" not in seen:
                seen += read_some(master, "the stall on the status line", deadline)
            self.assertIn(b"Card 2 done: take the card out (", seen)
            p.send_signal(signal.SIGINT)
            while True:
                try:
                    chunk = read_some(master, "the way out", deadline)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            self.assertEqual(p.wait(timeout=60), 130)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(master)
        raw = read_to_end(r, "the end of the event stream")
        os.close(r)
        self.assertEqual(alarms(raw)[:1], [("alarm", "stalled")])


if __name__ == "__main__":
    unittest.main()
