"""The station's wall page in headless Chromium (driven through its DevTools
protocol): the page the built station serves shows each fixture with the
counts the record file holds; after more cards, the new counts without a
reload (the same document, its own marker kept). No external asset, no
secret. The fixtures run in real time, a card every few seconds."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from e2e_support import SECRETS, SECRET_LINES, piped, records, station_env, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cdp import Cdp as SharedCdp  # noqa: E402

STATION = sys.argv.pop(1)
CHROMIUM = shutil.which("chromium")

# Each fixture's counts as the page shows them: name -> [cards, passed, failed].
SHOWN = r"""
JSON.stringify(Object.fromEntries([...document.querySelectorAll("section.fixture")].map(s => {
  const c = s.querySelector(".counts");
  return [s.getAttribute("data-fixture"),
          [+c.getAttribute("data-cards"), +c.getAttribute("data-passed"), +c.getAttribute("data-failed")]];
})))
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def Cdp(profile):
    return SharedCdp(CHROMIUM, profile)


def counts(record, names):
    recs = [x for x in records(record) if x.get("record") == "card"]
    out = {}
    for name in names:
        mine = [x for x in recs if x["fixture"] == name]
        passed = len([x for x in mine if x["passed"]])
        out[name] = [len(mine), passed, len(mine) - passed]
    return out


class WallPageTest(unittest.TestCase):
    def test_each_fixture_and_its_counts_then_the_new_counts_without_a_reload(self):
        if not CHROMIUM:
            self.fail("no chromium: install Debian's chromium (scripts/deps.sh does)")
        work = tempfile.mkdtemp(prefix="wall")
        record = os.path.join(work, "cards.jsonl")
        port = free_port()
        cards = {"left": "ok", "fails": "badkey:2,ok,nowake", "third": "ok,skipuid"}
        with open(os.path.join(work, "station.toml"), "w") as f:
            f.write('name = "wall"\nrecord = "%s"\nlisten = "%d"\n' % (record, port))
            for name, c in cards.items():
                f.write('\n[[fixture]]\nname = "%s"\ndevice = "sim"\nsim_cards = "%s"\n' % (name, c))
        r = piped(SECRET_LINES)
        st = subprocess.Popen([STATION, "--secrets-fd", str(r), os.path.join(work, "station.toml")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=station_env(), pass_fds=(r,))
        os.close(r)
        cdp = None
        try:
            url = "http://127.0.0.1:%d/" % port

            def served():
                try:
                    return urllib.request.urlopen(url, timeout=5).read()
                except OSError:
                    return None
            page = wait_for("the wall page", served)
            self.assertNotRegex(page, rb"(src|href)=\"?https?:")  # no external asset
            for secret in SECRETS.values():
                self.assertNotIn(secret.encode(), page)
            wait_for("a card of every fixture", lambda: all(c[0] > 0 for c in counts(record, cards).values()))
            cdp = Cdp(os.path.join(work, "profile"))
            target = cdp.call("Target.createTarget", url="about:blank")["targetId"]
            session = cdp.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
            cdp.call("Page.enable", session)
            cdp.call("Network.enable", session)
            cdp.call("Page.navigate", session, url=url)
            cdp.wait_for("Page.loadEventFired")
            cdp.call("Runtime.evaluate", session, expression="window.wallMarker = 1")

            def shown():
                return json.loads(cdp.call("Runtime.evaluate", session, expression=SHOWN,
                                           returnByValue=True)["result"]["value"])
            # The page's counts are the record file's (read when they agree:
            # a card may land between the two reads).
            first = wait_for("the page's counts to be the record file's",
                             lambda: (lambda s: s if s == counts(record, cards) else None)(shown()))
            self.assertEqual(sorted(first), sorted(cards))
            # More cards, and the page follows without a reload.
            wait_for("two more cards of each fixture",
                     lambda: all(counts(record, cards)[n][0] >= first[n][0] + 2 for n in cards))
            later = wait_for("the page's new counts",
                             lambda: (lambda s: s if s == counts(record, cards) and s != first else None)(shown()))
            self.assertTrue(all(later[n][0] >= first[n][0] + 2 for n in cards), later)
            marker = cdp.call("Runtime.evaluate", session, expression="window.wallMarker", returnByValue=True)
            self.assertEqual(marker["result"].get("value"), 1)  # the same document: no reload
            navigations = [e for e in cdp.events if e.get("method") == "Page.frameNavigated"]
            self.assertLessEqual(len(navigations), 1)
            requests = [e["params"]["request"]["url"] for e in cdp.events
                        if e.get("method") == "Network.requestWillBeSent"]
            self.assertTrue(all(u.startswith(url) for u in requests), requests)
            self.assertIn(url + "state.json", requests)
        finally:
            if cdp:
                cdp.close()
            st.terminate()
            st.wait(timeout=60)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
