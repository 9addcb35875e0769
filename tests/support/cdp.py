"""Chromium's DevTools protocol over the pipe of --remote-debugging-pipe,
shared by the tests that render a page in headless Chromium (the report's
page, the station's wall page): Cdp(chromium, profile) starts the browser,
call() sends a command and returns its result, wait_for() an event."""
import json
import os
import select
import subprocess
import time


class Cdp:
    """The browser reads fd 3 and writes fd 4; each message ends in a zero
    byte."""

    def __init__(self, chromium, profile):
        to_read, self.to_browser = os.pipe()
        self.from_browser, to_write = os.pipe()
        args = [chromium, "--headless", "--remote-debugging-pipe", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--disable-extensions", "--hide-scrollbars", "--mute-audio",
                f"--user-data-dir={profile}", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox

        def fds():
            os.dup2(to_read, 3)
            os.dup2(to_write, 4)

        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=fds, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_read)
        os.close(to_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _message(self, bound=60):
        """The browser's next message; fails when none comes within bound s."""
        deadline = time.monotonic() + bound
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise AssertionError("Chromium sent no message within %d s" % bound)
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise AssertionError("Chromium closed its pipe")
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, method):
        for i, e in enumerate(self.events):
            if e.get("method") == method:
                return self.events.pop(i)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            e = self._message()
            if e.get("method") == method:
                return e
            self.events.append(e)
        raise AssertionError("no %s from Chromium within 60 s" % method)

    def open_page(self, url, width, height, network=False):
        """A new tab of WIDTH x HEIGHT showing URL, once loaded: its session."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session)
        if network:
            self.call("Network.enable", session)
        self.call("Emulation.setDeviceMetricsOverride", session, width=width, height=height,
                  deviceScaleFactor=1, mobile=False)
        self.call("Page.navigate", session, url=url)
        self.wait_for("Page.loadEventFired")
        return session

    def close(self):
        try:
            self.call("Browser.close")
        except (AssertionError, OSError):
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
