"""The records' chain on real record files written by the built intlzr on the
simulated bench, checked by the built intlzr-records verify: every kind of
tampering found with its file and line, a cut tail and a kill -9 as "not
closed", a whole file rewritten with a new chain caught when keyed, a file of
100,000 cards, and the record key in no output, record, trace, event or
command line. The chain is recomputed here with Python's hashlib and hmac, as
the records' documentation defines it."""
import hashlib
import hmac
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import LONG, SECRETS, SIM, clean_env, piped, wait_for

INTLZR, RECORDS, STATION = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
KEY = SECRETS["RECORD_KEY"]
BASE = {"ZEMBREL_" + k: v for k, v in SECRETS.items() if k != "RECORD_KEY"}


def chain_of(lines, key=None):
    """Every line's chain sealed again over its text, as the writer does."""
    mac = (lambda m: hmac.new(bytes.fromhex(key), m, hashlib.sha256).digest()) if key else \
        (lambda m: hashlib.sha256(m).digest())
    out, last = [], {}
    for line in lines:
        body = line[:line.rindex(b',"chain":"')]
        session = json.loads(body + b"}")["session"].encode()
        n, prev = last.get(session, (0, mac(b"intlzr record chain 1\n" + session)))
        value = mac(prev + (n + 1).to_bytes(8, "big") + hashlib.sha256(body).digest())
        last[session] = (n + 1, value)
        out.append(body + b',"chain":"' + value.hex().encode() + b'"}')
    return out


class RecordsChain(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.work = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def bench_file(self, name, keyed, cards="ok,badkey:2,ok,ok"):
        """A record file of one session of four cards (the second failed)."""
        path = os.path.join(self.work, name)
        extra = {"ZEMBREL_RECORD_KEY": KEY} if keyed else {}
        env = clean_env(**dict(SIM, ZEMBREL_SIM_CARDS=cards, ZEMBREL_LOG=path, **BASE, **extra))
        p = subprocess.run([INTLZR], input=b"xxxxx", capture_output=True, env=env, timeout=LONG)
        self.assertEqual(p.returncode, 3, p.stderr)
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")[:-1]
        self.assertGreaterEqual(len(lines), 6)  # session, four cards or more, end
        self.assertIn(b'"chain_keyed":%s' % (b"true" if keyed else b"false"), lines[0])
        self.assertEqual(chain_of(lines, KEY if keyed else None), lines)
        return path, lines

    def verify(self, lines, key=False, name="tampered.jsonl"):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(b"".join(line + b"\n" for line in lines))
        argv, env = [RECORDS, "verify"], clean_env()
        if key:
            argv.append("--key")
            env["ZEMBREL_RECORD_KEY"] = KEY
        p = subprocess.run(argv + [path], capture_output=True, env=env, timeout=LONG)
        return p.returncode, p.stdout.decode("ascii"), p.stderr.decode("ascii"), path

    def test_each_tampering_is_found_with_its_file_and_line(self):
        for keyed in (False, True):
            path, L = self.bench_file("keyed.jsonl" if keyed else "plain.jsonl", keyed)
            failed = L[2]
            self.assertIn(b'"passed":false', failed)
            cases = [
                ("edited", L[:2] + [failed.replace(b'"passed":false', b'"passed":true')] + L[3:], 3, "edited"),
                ("removed", L[:2] + L[3:], 3, "removed (a line is missing before it)"),
                ("inserted", L[:3] + [L[1].replace(b'"card":1', b'"card":5')] + L[3:], 4, "inserted"),
                ("swapped", L[:2] + [L[3], L[2]] + L[4:], 3, "reordered"),
                ("end removed after a card removed", L[:4] + L[5:], 5, "removed"),
            ]
            for what, lines, line, how in cases:
                with self.subTest(keyed=keyed, what=what):
                    status, out, err, where = self.verify(lines, key=keyed)
                    self.assertEqual(status, 1, out + err)
                    self.assertIn("broken: session ", out)
                    self.assertIn("%s line %d does not fit its chain: %s" % (where, line, how), out)
                    self.assertIn("1 session: 0 intact, 1 broken, 0 not closed", out)
            with self.subTest(keyed=keyed, what="intact"):
                status, out, err, _ = self.verify(L, key=keyed)
                self.assertEqual(status, 0, out + err)
                self.assertIn("intact: session ", out)
            with self.subTest(keyed=keyed, what="tail cut"):
                status, out, err, where = self.verify(L[:4], key=keyed)
                self.assertEqual(status, 3, out + err)
                self.assertIn("not closed: session ", out)
                self.assertIn("no end record after %s line 4" % where, out)

    def test_a_file_rewritten_with_a_new_chain_is_caught_when_keyed(self):
        _, plain = self.bench_file("plain.jsonl", False)
        _, keyed = self.bench_file("keyed.jsonl", True)
        for original in (plain, keyed):
            lines = [l.replace(b'"passed":false', b'"passed":true').replace(b'"code":-5', b'"code":0')
                     for l in original]
            forged = chain_of(lines)  # consistent, but without the key
            status, out, _, where = self.verify(forged, key=True)
            self.assertEqual(status, 1, out)
            # Saying "chain_keyed":false, it is refused as not keyed; saying
            # true, its first line does not fit.
            self.assertIn("%s line 1 does not fit its chain: %s" % (where, "edited" if original is keyed else
                                                                     "not keyed"), out)
            # A forger who keeps "chain_keyed":true and seals with another key.
            other = chain_of(lines, "00" * 16)
            status, out, _, where = self.verify(other, key=True)
            self.assertEqual(status, 1, out)
            self.assertIn("%s line 1 does not fit its chain" % where, out)
        # Without the key, a keyed chain is not checked; a plain forgery fits:
        # only the key (or the database) tells it.
        status, out, _, _ = self.verify(keyed, key=False)
        self.assertEqual(status, 2, out)
        self.assertIn("its chain is keyed; give the record key (--key)", out)
        status, out, _, _ = self.verify(chain_of(plain), key=False)
        self.assertEqual(status, 0, out)

    def test_kill_9_mid_session_leaves_it_not_closed(self):
        path = os.path.join(self.work, "killed.jsonl")
        env = clean_env(**dict(SIM, ZEMBREL_SIM_CARDS="ok", ZEMBREL_LOG=path, ZEMBREL_RECORD_KEY=KEY, **BASE))
        p = subprocess.Popen([INTLZR, "--continuous"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env)
        p.stdin.write(b"x")
        p.stdin.flush()

        def lines():
            with open(path, "rb") as f:
                return f.read().count(b"\n") if os.path.exists(path) else 0
        wait_for("twenty cards recorded", lambda: os.path.exists(path) and lines() >= 21)
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=LONG)
        with open(path, "rb") as f:
            text = f.read()
        for cut in (text, text + text.split(b"\n")[1][:70]):  # and a last line cut short, as a power loss leaves
            with self.subTest(cut_short=cut is not text):
                status, out, err, where = self.verify(cut.split(b"\n")[:-1] + ([] if cut is text else []),
                                                      key=True, name="killed_copy.jsonl")
                if cut is not text:
                    with open(where, "ab") as f:
                        f.write(cut.split(b"\n")[-1])
                    env2 = dict(clean_env(), ZEMBREL_RECORD_KEY=KEY)
                    q = subprocess.run([RECORDS, "verify", "--key", where], capture_output=True, env=env2,
                                       timeout=LONG)
                    status, out = q.returncode, q.stdout.decode("ascii")
                self.assertEqual(status, 3, out + err)
                self.assertIn("not closed: session ", out)
                self.assertNotIn("broken: ", out)

    def test_a_file_of_100000_cards_verifies(self):
        session = b"2026-12-23T15:56:42.254Z/24161"
        head = b'{"record":"card","session":"' + session + b'","card":'
        tail = (b',"start":"2026-12-23T15:56:42.254Z","seated":"2026-12-23T15:56:42.263Z","end":'
                b'"2026-12-23T15:56:45.830Z","wait_ms":9,"duration_ms":3567,"code":0,"passed":true,"meaning":'
                b'"all stages passed","stage":"release","device":"sim","chain":"' + b"0" * 64 + b'"}')
        lines = [b'{"record":"session","session":"' + session + b'","chain_keyed":false,"chain":"' + b"0" * 64 +
                 b'"}']
        lines += [head + str(n).encode() + tail for n in range(1, 100001)]
        lines.append(b'{"record":"end","session":"' + session + b'","cards":100000,"chain":"' + b"0" * 64 + b'"}')
        lines = chain_of(lines)
        started = time.monotonic()
        status, out, err, _ = self.verify(lines, name="big.jsonl")
        took = time.monotonic() - started
        self.assertEqual(status, 0, out + err)
        self.assertIn("intact: session %s (100002 lines)" % session.decode(), out)
        self.assertLess(took, 30)
        lines[50000] = lines[50000].replace(b'"passed":true', b'"passed":false')
        status, out, _, where = self.verify(lines, name="big.jsonl")
        self.assertEqual(status, 1)
        self.assertIn("%s line 50001 does not fit its chain: edited" % where, out)

    def test_the_record_key_is_in_no_output_record_trace_event_or_command_line(self):
        path, trace = os.path.join(self.work, "r.jsonl"), os.path.join(self.work, "t.trace")
        er, ew = os.pipe()
        r = piped(b"".join(b"%s=%s\n" % (k.encode(), v.encode()) for k, v in SECRETS.items()))
        env = clean_env(**dict(SIM, ZEMBREL_SIM_CARDS="ok,badkey:2", ZEMBREL_LOG=path, ZEMBREL_TRACE=trace))
        p = subprocess.Popen([INTLZR, "--continuous", "--secrets-fd", str(r), "--events-fd", str(ew)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             pass_fds=(r, ew))
        os.close(r)
        os.close(ew)
        p.stdin.write(b"x")
        p.stdin.flush()
        events = b""
        deadline = time.monotonic() + LONG
        while events.count(b'"event":"card"') < 2:
            self.assertLess(time.monotonic(), deadline, "two cards' events")
            events += os.read(er, 65536)
        views = b""
        for what in ("cmdline", "environ"):
            with open("/proc/%d/%s" % (p.pid, what), "rb") as f:
                views += f.read()
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=LONG)
        while True:
            more = os.read(er, 65536)
            if not more:
                break
            events += more
        os.close(er)
        with open(path, "rb") as f:
            record = f.read()
        with open(trace, "rb") as f:
            traced = f.read()
        self.assertIn(b'"chain_keyed":true', record)
        for where, data in (("stdout", out), ("stderr", err), ("record", record), ("trace", traced),
                            ("events", events), ("/proc views", views)):
            for piece in (KEY, KEY.upper(), KEY[:16], KEY[16:]):
                self.assertNotIn(piece.encode(), data, where)
        # Verify with the key from a pipe: nor in its own output.
        r = piped(b"RECORD_KEY=" + KEY.encode() + b"\n")
        q = subprocess.run([RECORDS, "verify", "--key", "--secrets-fd", str(r), path], capture_output=True,
                           env=clean_env(), pass_fds=(r,), timeout=LONG)
        os.close(r)
        self.assertEqual(q.returncode, 0, q.stdout + q.stderr)  # a stop by SIGTERM writes the end record
        for piece in (KEY, KEY[:16], KEY[16:]):
            self.assertNotIn(piece.encode(), q.stdout + q.stderr)

    def test_the_record_key_from_the_environment_is_wiped_from_it(self):
        path = os.path.join(self.work, "r.jsonl")
        er, ew = os.pipe()
        env = clean_env(**dict(SIM, ZEMBREL_SIM_CARDS="ok", ZEMBREL_LOG=path, ZEMBREL_RECORD_KEY=KEY, **BASE))
        p = subprocess.Popen([INTLZR, "--continuous", "--events-fd", str(ew)], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, pass_fds=(ew,))
        os.close(ew)
        p.stdin.write(b"x")
        p.stdin.flush()
        events = b""
        deadline = time.monotonic() + LONG
        while b'"event":"card"' not in events:
            self.assertLess(time.monotonic(), deadline, "a card's event")
            events += os.read(er, 65536)
        with open("/proc/%d/environ" % p.pid, "rb") as f:
            environ = f.read()
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=LONG)
        os.close(er)
        self.assertNotIn(KEY.encode(), environ)
        self.assertNotIn(KEY[:16].encode(), environ)
        with open(path, "rb") as f:
            self.assertIn(b'"chain_keyed":true', f.read())

    def test_a_stations_record_file_is_keyed_by_the_key_it_hands_out(self):
        record = os.path.join(self.work, "station.jsonl")
        conf = os.path.join(self.work, "line.toml")
        with open(conf, "w") as f:
            f.write('name = "chain station"\nrecord = "%s"\nalarm_failures = 2\nsim_time = true\n\n'
                    '[[fixture]]\nname = "A"\ndevice = "sim"\nsim_cards = "badkey:2"\n' % record)
        env = clean_env(ZEMBREL_RECORD_KEY=KEY, **BASE)
        env.pop("TERM", None)
        p = subprocess.Popen([STATION, conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env)

        def alarmed():
            if p.poll() is not None:
                self.fail("the station ended: %r" % p.stderr.read())
            if not os.path.exists(record):
                return False
            with open(record, "rb") as f:
                return b'"record":"alarm"' in f.read()
        wait_for("an alarm in the station's record file", alarmed)
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=LONG)
        with open(record, "rb") as f:
            lines = f.read().split(b"\n")[:-1]
        status, out, _, _ = self.verify(lines, key=True, name="station_copy.jsonl")
        self.assertEqual(status, 0, out)
        self.assertIn("a station's alarms)", out)
        self.assertIn("2 sessions: 2 intact, 0 broken, 0 not closed", out)
        status, out, _, _ = self.verify(lines, key=False, name="station_copy.jsonl")
        self.assertEqual(status, 2, out)
        self.assertEqual(out.count("its chain is keyed"), 2)
        for line in lines:
            self.assertNotIn(KEY.encode(), line)

    def test_the_key_is_never_an_argument_and_hostile_files_are_refused(self):
        for argv, status, why in [
            (["verify", "--key=" + KEY, "x"], 2, b"--key takes no value"),
            (["verify"], 2, b"verify needs at least one FILE"),
            (["verify", "--key", os.devnull], 2, b"no record key is given"),
            (["verify", os.devnull], 2, b"not a regular file"),
            (["verify", os.path.join(self.work, "missing")], 2, b"cannot be read"),
        ]:
            with self.subTest(argv=argv):
                p = subprocess.run([RECORDS] + argv, capture_output=True, env=clean_env(), timeout=LONG)
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                self.assertIn(why, p.stdout + p.stderr)
                self.assertNotIn(KEY.encode(), p.stdout + p.stderr)
        _, L = self.bench_file("plain.jsonl", False)
        hostile = [b"not a record", b"\x1b[2J" + L[1], L[1][:40], b"{" * 10000, b"\xff" * 300]
        status, out, _, _ = self.verify(L[:1] + hostile + L[1:])
        self.assertEqual(status, 1, out)
        self.assertIn("intact: session", out)
        self.assertIn("broken: 3 lines of no session", out)
        self.assertNotIn("\x1b", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
