"""Options of every built program whose effect nothing else looks at:
--version of each prints the program's name and the project's version; the
--secrets-fd=N form used as --secrets-fd N is (intlzr and intlzr-station);
every option that takes a number refuses one with anything but digits in it.

    options.py VERSION INTLZR STATION BENCH REPORT [RECORDS]
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from bounded import read_to_end
from e2e_support import SECRET_LINES, SIM, clean_env, piped

VERSION, INTLZR, STATION, BENCH, REPORT = sys.argv[1:6]
RECORDS = sys.argv[6] if len(sys.argv) > 6 else ""
del sys.argv[1:]

# The check values of the demo keys.
CHECK_VALUES = [b"FE006512", b"225696EB"]
# Numbers as an operator might mistype them, or a hostile caller pass them.
NOT_NUMBERS = ["12x", "1e3", "-1", " 5", "5 ", "0x10", "+5", "99999999999999999999", "1.5", "\u0665"]


class Version(unittest.TestCase):
    def test_each_program_prints_its_name_and_the_version(self):
        programs = [("intlzr", INTLZR), ("intlzr-station", STATION), ("zembrel-bench", BENCH),
                    ("intlzr-report", REPORT)] + ([("intlzr-records", RECORDS)] if RECORDS else [])
        for name, path in programs:
            with self.subTest(program=name):
                p = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                                   env=clean_env(ZEMBREL_DEVICE="sim"), timeout=20)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, b"")
                # "NAME VERSION" or "NAME VERSION (COMMIT)", one line.
                self.assertRegex(p.stdout.decode(), r"\A%s %s( \([0-9a-z.-]+\))?\n\Z" % (name, VERSION.replace(".", r"\.")))


class SecretsFdWithEquals(unittest.TestCase):
    def test_intlzr_reads_the_secrets_from_the_descriptor_after_the_equals_sign(self):
        for form in ("--secrets-fd=%d", "--secrets-fd %d"):
            with self.subTest(form=form):
                r = piped(SECRET_LINES)
                p = subprocess.run([INTLZR] + (form % r).split(" "), input=b"x", capture_output=True,
                                   env=clean_env(**SIM), timeout=60, pass_fds=(r,))
                os.close(r)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.count(b"Zembrel initialized successfully."), 1, p.stdout)

    def test_the_station_reads_the_secrets_from_the_descriptor_after_the_equals_sign(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "station.toml")
            with open(path, "w") as f:
                f.write('name = "bench 1"\nrecord = "%s/cards.jsonl"\n[[fixture]]\nname = "A"\ndevice = "sim"\n' % work)
            for form in ("--secrets-fd=%d", "--secrets-fd %d"):
                with self.subTest(form=form):
                    r = piped(SECRET_LINES)
                    p = subprocess.Popen([STATION] + (form % r).split(" ") + [path], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=clean_env(**SIM),
                                         pass_fds=(r,), start_new_session=True)
                    os.close(r)
                    try:
                        out = self.read_until(p, b"Key 2 check value: ")
                    finally:
                        os.killpg(p.pid, signal.SIGTERM)
                        p.wait(timeout=30)
                        err = p.stderr.read()
                        p.stdout.close()
                        p.stderr.close()
                    self.assertIn(b"Key 1 check value: " + CHECK_VALUES[0] + b"\n", out, err)
                    self.assertIn(b"Key 2 check value: " + CHECK_VALUES[1], out, err)

    def read_until(self, p, text, bound=30):
        """The station's standard output up to the line with text; fails
        with what came after the bound or at its end."""
        out, deadline = b"", time.monotonic() + bound
        while text not in out or not out.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail("no %r from the station within %d s; it printed %r" % (text, bound, out))
            ready, _, _ = select.select([p.stdout], [], [], left)
            if ready:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    self.fail("the station ended (%s) before %r; it printed %r and %r"
                              % (p.wait(timeout=30), text, out, p.stderr.read()))
                out += chunk
        return out


class NumbersWithOtherCharacters(unittest.TestCase):
    """Each option that takes a number, with each text that is not one:
    status 2 and the option's own line, nothing run."""

    def cases(self):
        work = self.work
        station_file = os.path.join(work, "station.toml")
        with open(station_file, "w") as f:
            f.write('record = "%s/cards.jsonl"\n[[fixture]]\nname = "A"\ndevice = "sim"\n' % work)
        secrets = {"ZEMBREL_KEY1": "013023045067101123145167", "ZEMBREL_KEY2": "376354332310276254232210",
                   "ZEMBREL_PIN": "24681357", "ZEMBREL_BACKDOOR": "314159"}
        rows = [
            ([INTLZR, "--secrets-fd", "{}"], SIM, b"intlzr: --secrets-fd is malformed: it needs a descriptor's number"),
            ([INTLZR, "--secrets-fd={}"], SIM, b"intlzr: --secrets-fd is malformed: it needs a descriptor's number"),
            ([INTLZR, "--events-fd", "{}"], dict(SIM, **secrets),
             b"intlzr: --events-fd is malformed: it needs a descriptor's number"),
            ([INTLZR, "--events-fd={}"], dict(SIM, **secrets),
             b"intlzr: --events-fd is malformed: it needs a descriptor's number"),
            ([STATION, "--secrets-fd", "{}", station_file], SIM, b"--secrets-fd is malformed: it needs a descriptor's number"),
            ([STATION, "--secrets-fd={}", station_file], SIM, b"--secrets-fd is malformed: it needs a descriptor's number"),
            ([BENCH, "--idle-timeout", "{}", "0"], {"ZEMBREL_BACKDOOR": "314159"},
             b"zembrel-bench: --idle-timeout needs whole seconds, 0 to 86400"),
            ([BENCH, "{}"], {"ZEMBREL_BACKDOOR": "314159"}, b"zembrel-bench: "),
        ]
        if RECORDS:
            rows += [
                ([RECORDS, "push", "--database", "postgresql://127.0.0.1:1/none", "--batch", "{}", "x.jsonl"], {},
                 b"intlzr-records: --batch needs a number from 1 to 100000"),
                ([RECORDS, "push", "--database", "postgresql://127.0.0.1:1/none", "--batch={}", "x.jsonl"], {},
                 b"intlzr-records: --batch needs a number from 1 to 100000"),
                ([RECORDS, "push", "--database", "postgresql://127.0.0.1:1/none", "--status-interval", "{}", "x.jsonl"],
                 {}, b"intlzr-records: --status-interval needs seconds from 0 to 86400"),
            ]
        return rows

    def test_each_option_refuses_each_text_that_is_not_a_number(self):
        with tempfile.TemporaryDirectory() as self.work:
            for args, extra, line in self.cases():
                for text in NOT_NUMBERS:
                    if getattr(self, "stuck", None) == args:
                        break  # one program left running is enough of a row
                    argv = [a.replace("{}", text) for a in args]
                    with self.subTest(args=" ".join(argv[1:])):
                        try:
                            # A refusal comes at once; a program still running
                            # after the bound took the text for a number.
                            p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                               env=clean_env(**extra), timeout=5, cwd=self.work)
                        except subprocess.TimeoutExpired as e:
                            self.stuck = args
                            self.fail("still running 5 s after it was given %r (the text taken as a number); "
                                      "it printed %r" % (text, e.stderr))
                        self.assertEqual(p.returncode, 2, p.stderr)
                        self.assertIn(line, p.stderr)
                        self.assertNotIn(b"Zembrel", p.stdout)
                        self.assertNotIn(b"check value", p.stdout)
            self.assertFalse(os.path.exists(os.path.join(self.work, "cards.jsonl")), "a refused station ran")

    def test_the_same_options_take_a_number(self):
        """The other side of the table: a plain number is taken, so that the
        refusals above are of the text and not of the option."""
        bench = subprocess.Popen([BENCH, "--idle-timeout", "30", "0"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=clean_env(ZEMBREL_BACKDOOR="314159"), start_new_session=True)
        try:
            ready, _, _ = select.select([bench.stdout], [], [], 20)
            self.assertTrue(ready, "zembrel-bench --idle-timeout 30 0 printed nothing within 20 s")
            first = os.read(bench.stdout.fileno(), 4096)
            self.assertIn(b"zembrel-bench: serving the simulated bench on rfc2217://127.0.0.1:", first)
            self.assertIsNone(bench.poll(), first)
        finally:
            os.killpg(bench.pid, signal.SIGKILL)
            bench.wait(timeout=20)
            bench.stdout.close()
        r, w = os.pipe()
        p = subprocess.run([INTLZR, "--events-fd=%d" % w], input=b"x", capture_output=True,
                           env=clean_env(**SIM, ZEMBREL_KEY1="013023045067101123145167",
                                         ZEMBREL_KEY2="376354332310276254232210", ZEMBREL_PIN="24681357",
                                         ZEMBREL_BACKDOOR="314159"), timeout=60, pass_fds=(w,))
        os.close(w)
        events = read_to_end(r, "the end of the event stream")
        os.close(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b'"card"', events)


if __name__ == "__main__":
    unittest.main(verbosity=2)
