"""Starting and stopping zembrel-bench for the python harnesses: on 127.0.0.1,
on a free port the kernel picks (printed on its first line), output
collected, every wait bounded; and the harnesses' check list."""
import os
import re
import select
import signal
import subprocess
import time


failures = []


def check(ok, what):
    """Notes a failed check; the harness exits non-zero if any failed."""
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


class Bench:
    def __init__(self, path, cards, backdoor, limit_s=10, options=()):
        env = dict(os.environ)
        env["ZEMBREL_DEVICE"] = "sim"
        env["ZEMBREL_BACKDOOR"] = backdoor
        args = [path] + list(options) + ["0"] + ([cards] if cards else [])
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env)
        self.output = b""
        self.port = None
        end = time.monotonic() + limit_s
        while self.port is None and time.monotonic() < end:
            self.pump(0.1)
            m = re.search(rb"rfc2217://127\.0\.0\.1:(\d+)", self.output)
            if m:
                self.port = int(m.group(1))
            elif self.proc.poll() is not None:
                break
        if self.port is None:
            self.kill()
            raise AssertionError("zembrel-bench did not start:\n" + self.text())

    def pump(self, wait_s):
        """Collects what the bench printed, waiting at most wait_s."""
        ready, _, _ = select.select([self.proc.stdout], [], [], wait_s)
        if ready:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            self.output += chunk
            return bool(chunk)
        return False

    def wait_for(self, pattern, limit_s=5, times=1):
        """Waits (bounded) until the bench has printed pattern `times` times."""
        def seen():
            return len(re.findall(pattern, self.text())) >= times
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            if seen():
                return True
            if not self.pump(0.05) and self.proc.poll() is not None:
                break
        return seen()

    def text(self):
        return self.output.decode("latin-1")

    def stop(self, limit_s=5):
        """SIGTERM; returns its exit status (None if it had to be killed)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        end = time.monotonic() + limit_s
        while self.proc.poll() is None and time.monotonic() < end:
            self.pump(0.05)
        while self.pump(0):
            pass
        if self.proc.poll() is None:
            self.kill()
            return None
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
