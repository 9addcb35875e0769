"""Hostile clients of the station's server: many connections held open, a
huge request head, a client that sends one byte a second. The server
refuses or closes each within its bounds, still answers /metrics, the
fixtures go on, and the station's memory stays bounded."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from e2e_support import SECRET_LINES, piped, records, station_env, wait_for

STATION = sys.argv.pop(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def answers(url):
    try:
        return urllib.request.urlopen(url, timeout=5).status == 200
    except OSError:
        return False


def sanitized(pid):
    """The station built with the address sanitizer, whose quarantine holds
    freed memory for a while: its growth is no measure of ours."""
    with open("/proc/%d/maps" % pid) as f:
        return "libasan" in f.read()


def cards(record):
    return len([x for x in records(record) if x.get("record") == "card"])


class HostileTest(unittest.TestCase):
    def test_many_connections_a_huge_head_and_a_slow_client(self):
        work = tempfile.mkdtemp(prefix="hostile")
        record = os.path.join(work, "cards.jsonl")
        port = free_port()
        with open(os.path.join(work, "station.toml"), "w") as f:
            f.write('name = "h"\nrecord = "%s"\nsim_time = true\nlisten = "%d"\n' % (record, port))
            f.write('\n[[fixture]]\nname = "A"\ndevice = "sim"\nsim_cards = "ok"\n')
        r = piped(SECRET_LINES)
        st = subprocess.Popen([STATION, "--secrets-fd", str(r), os.path.join(work, "station.toml")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=station_env(), pass_fds=(r,))
        os.close(r)
        held = []
        try:
            url = "http://127.0.0.1:%d/metrics" % port
            wait_for("the server", lambda: answers(url))
            before = rss_kib(st.pid)
            # A huge head: refused, never read whole.
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            try:
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
            except OSError:
                pass  # closed on us mid-send: refused
            try:
                answer = s.recv(4096)
            except OSError:
                answer = b""
            self.assertNotIn(b" 200 ", answer[:20])
            s.close()
            # One byte a second: closed within the request's bound, not kept.
            slow = socket.create_connection(("127.0.0.1", port), timeout=2)
            start = time.monotonic()
            closed = False
            request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"b" * 100
            for byte in request:
                try:
                    slow.send(bytes([byte]))
                except OSError:
                    closed = True
                    break
                time.sleep(1)
                if time.monotonic() - start > 30:
                    break
            self.assertTrue(closed or time.monotonic() - start < 30,
                            "a client sending a byte a second was kept for 30 s")
            elapsed = time.monotonic() - start
            self.assertLess(elapsed, 30)
            slow.close()
            # Many connections, each sending nothing, held open.
            for _ in range(300):
                try:
                    held.append(socket.create_connection(("127.0.0.1", port), timeout=2))
                except OSError:
                    break
            self.assertGreater(len(held), 0)
            for h in held:
                h.close()
            held = []
            # Still answering, the fixture still going, memory bounded.
            n = cards(record)
            wait_for("the metrics again", lambda: answers(url))
            wait_for("the fixture's cards going on", lambda: cards(record) > n + 100)
            grown = rss_kib(st.pid) - before
            print("the station grew by %d KiB" % grown, file=sys.stderr)
            self.assertLess(grown, (256 if sanitized(st.pid) else 8) * 1024)
        finally:
            for h in held:
                h.close()
            st.terminate()
            st.wait(timeout=60)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
