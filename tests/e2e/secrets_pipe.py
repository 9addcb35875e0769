"""Secrets through an inherited pipe (--secrets-fd N) on the built program:
taken as the secrets file's lines, in neither the environment nor the command
line of the running program; a pipe refused for each fault, never echoing
what it held."""
import fcntl
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from bounded import read_some
from e2e_support import SECRET_LINES, SECRETS, SIM, clean_env, piped

INTLZR = sys.argv.pop(1)


def env(**extra):
    """The simulated bench's environment, extra added."""
    return clean_env(**dict(SIM, **extra))


def run(fd, keys=b"x", **extra):
    p = subprocess.run([INTLZR, "--secrets-fd", str(fd)], input=keys, capture_output=True, env=env(**extra),
                       timeout=60, pass_fds=(fd,) if fd >= 0 else ())
    return p


class SecretsPipe(unittest.TestCase):
    def test_the_secrets_come_through_the_pipe(self):
        r = piped(SECRET_LINES)
        p = run(r, b"xx")
        os.close(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.count(b"Zembrel initialized successfully."), 2)

    def test_no_secret_in_the_running_programs_environment_or_command_line(self):
        r = piped(SECRET_LINES)
        er, ew = os.pipe()
        p = subprocess.Popen([INTLZR, "--continuous", "--secrets-fd", str(r), "--events-fd", str(ew)],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env(),
                             pass_fds=(r, ew))
        os.close(r)
        os.close(ew)
        p.stdin.write(b"x")
        p.stdin.flush()
        buf = b""
        deadline = time.monotonic() + 30
        while b'"event":"card"' not in buf:  # a card has run on the secrets
            buf += read_some(er, "a card's event (the secrets used)", deadline)
        with open("/proc/%d/environ" % p.pid, "rb") as f:
            environ = f.read()
        with open("/proc/%d/cmdline" % p.pid, "rb") as f:
            cmdline = f.read()
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=30)
        os.close(er)
        self.assertEqual(p.returncode, 143)
        self.assertIn(b'"passed":true', buf)
        for value in SECRETS.values():
            self.assertNotIn(value.encode(), environ)
            self.assertNotIn(value.encode(), cmdline)

    def test_a_stop_while_the_writer_holds_the_pipe_open_ends_the_read(self):
        r, w = os.pipe()
        p = subprocess.Popen([INTLZR, "--secrets-fd", str(r)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env(), pass_fds=(r,))
        os.close(r)
        os.write(w, SECRET_LINES[:30])  # part of the secrets; the writer stays open
        # Once the program has taken those bytes it is in its read, its stop
        # handlers in place.
        deadline = time.monotonic() + 30
        while struct.unpack("i", fcntl.ioctl(w, termios.FIONREAD, b"\0" * 4))[0] and time.monotonic() < deadline:
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        try:
            out, err = p.communicate(timeout=30)
        finally:
            os.close(w)
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(err, b"\nintlzr: stopped (Interrupt).\n")
        self.assertEqual(out, b"")

    def test_a_pipe_that_cannot_be_used_is_refused_without_its_text(self):
        with tempfile.TemporaryFile() as f:
            f.write(SECRET_LINES)
            f.seek(0)
            p = run(f.fileno())
            self.assertEqual(p.returncode, 2)
            self.assertIn(b"not a pipe", p.stderr)
        cases = [
            (SECRET_LINES.replace(b"PIN=24681357", b"PIN=2468135"), b"--secrets-fd %d line 3: PIN is malformed", {}),
            (SECRET_LINES + b"PIN=24681357\n", b"line 6: PIN is given again", {}),
            (SECRET_LINES + b"RECORD_KEY=5ec4e7b1a09d3f62c8e1b47a0d9f2e36\n", b"line 6: RECORD_KEY is given again", {}),
            (SECRET_LINES.replace(b"RECORD_KEY=5ec4e7b1a09d3f62c8e1b47a0d9f2e3", b"RECORD_KEY=5ec4e7b1a09d3f62c8e1b47a0d9f2ex"),
             b"line 5: RECORD_KEY is malformed: it needs exactly 32 hexadecimal digits", {}),
            (SECRET_LINES, b"ZEMBREL_RECORD_KEY is set in the environment and RECORD_KEY in --secrets-fd (line 5)",
             {"ZEMBREL_RECORD_KEY": "5ec4e7b1a09d3f62c8e1b47a0d9f2e36"}),
            (SECRET_LINES.replace(b"KEY2=", b"KEY9="), b"line 2: unknown name", {}),
            (b"KEY1=013023045067101123145167\n", b"ZEMBREL_PIN is not set", {}),
            (SECRET_LINES, b"ZEMBREL_PIN is set in the environment and PIN in --secrets-fd (line 3)",
             {"ZEMBREL_PIN": "24681357"}),
            (SECRET_LINES, b"--secrets-fd and ZEMBREL_SECRETS_FILE are both given", {"ZEMBREL_SECRETS_FILE": "/x"}),
            (SECRET_LINES + b"#" * 5000 + b"\n", b"more than 4096 bytes", {}),
        ]
        for text, why, extra in cases:
            with self.subTest(why=why):
                r = piped(text)
                p = run(r, **extra)
                os.close(r)
                self.assertEqual(p.returncode, 2)
                self.assertIn(why.replace(b"%d", str(r).encode()), p.stderr)
                self.assertNotIn(b"Zembrel", p.stdout)
                for value in SECRETS.values():
                    self.assertNotIn(value[:6].encode(), p.stderr)
        for arg, why in [("9", b"not an open descriptor"), ("abc", b"malformed"), ("1", b"from 3 up")]:
            with self.subTest(arg=arg):
                p = subprocess.run([INTLZR, "--secrets-fd", arg], input=b"x", capture_output=True, env=env(),
                                   timeout=30)
                self.assertEqual(p.returncode, 2)
                self.assertIn(why, p.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
