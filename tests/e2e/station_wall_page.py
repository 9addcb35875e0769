"""The station's wall page in headless Chromium: the page the built station
serves, its script run, shows each fixture with the counts the record file
holds (the fixtures' last cards left in, so the counts hold still)."""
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

STATION = sys.argv.pop(1)
CHROMIUM = shutil.which("chromium")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WallPageTest(unittest.TestCase):
    def test_each_fixture_and_its_counts_in_the_rendered_page(self):
        if not CHROMIUM:
            self.fail("no chromium: install Debian's chromium (scripts/deps.sh does)")
        work = tempfile.mkdtemp(prefix="wall")
        record = os.path.join(work, "cards.jsonl")
        port = free_port()
        cards = {"left": "ok,ok,leftin", "fails": "badkey:2,ok,nowake,leftin", "third": "ok,leftin"}
        with open(os.path.join(work, "station.toml"), "w") as f:
            f.write('name = "wall"\nrecord = "%s"\nsim_time = true\nlisten = "%d"\n' % (record, port))
            for name, c in cards.items():
                f.write('\n[[fixture]]\nname = "%s"\ndevice = "sim"\nsim_cards = "%s"\n' % (name, c))
        r = piped(SECRET_LINES)
        st = subprocess.Popen([STATION, "--secrets-fd", str(r), os.path.join(work, "station.toml")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=station_env(), pass_fds=(r,))
        os.close(r)
        try:
            total = sum(len(c.split(",")) for c in cards.values())
            wait_for("every card up to the ones left in",
                     lambda: len([x for x in records(record) if x.get("record") == "card"]) >= total)
            page = urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=10).read()
            self.assertNotRegex(page, rb"(src|href)=\"?https?:")  # no external asset
            for secret in SECRETS.values():
                self.assertNotIn(secret.encode(), page)
            out = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=4000",
                                  "--user-data-dir=" + os.path.join(work, "profile"), "--dump-dom",
                                  "http://127.0.0.1:%d/" % port], capture_output=True, timeout=120)
            dom = out.stdout.decode()
            recs = [x for x in records(record) if x.get("record") == "card"]
            for name in cards:
                mine = [x for x in recs if x["fixture"] == name]
                passed = len([x for x in mine if x["passed"]])
                m = re.search(r'data-fixture="%s".*?data-cards="(\d+)" data-passed="(\d+)" data-failed="(\d+)"'
                              % name, dom, re.S)
                self.assertTrue(m, (name, dom[-2000:]))
                self.assertEqual((int(m.group(1)), int(m.group(2)), int(m.group(3))),
                                 (len(mine), passed, len(mine) - passed), name)
            self.assertIn("Station wall", dom)
        finally:
            st.terminate()
            st.wait(timeout=60)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
