"""Debian's real Prometheus scraping a running intlzr-station of simulated
fixtures on loopback: the card count per fixture and result code read
through Prometheus's HTTP API equals the record file's; the shipped alert
rules pass promtool check rules; no secret in what the station serves.
Prometheus is started here and always stopped."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from e2e_support import SECRETS, SECRET_LINES, piped, records, station_env, wait_for

STATION = sys.argv.pop(1)
RULES = sys.argv.pop(1)
PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read()


class PrometheusTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(PROMETHEUS):
            self.fail("no prometheus: install Debian's prometheus (scripts/deps.sh does)")
        self.work = tempfile.mkdtemp(prefix="prom")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def test_the_shipped_alert_rules_pass_promtool(self):
        out = subprocess.run([PROMTOOL, "check", "rules", RULES], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("SUCCESS", out.stdout)

    def test_prometheus_reads_the_record_files_count_per_fixture_and_code(self):
        record = os.path.join(self.work, "cards.jsonl")
        port = free_port()
        # Each fixture's last card is left in: its counts then hold still.
        cards = {"A": "ok,badkey:2,leftin", "B": "nowake,pinstop:2,ok,leftin", "C": "skipuid,leftin"}
        with open(os.path.join(self.work, "station.toml"), "w") as f:
            f.write('name = "prom"\nrecord = "%s"\nsim_time = true\nlisten = "127.0.0.1:%d"\n' % (record, port))
            for name, c in cards.items():
                f.write('\n[[fixture]]\nname = "%s"\ndevice = "sim"\nsim_cards = "%s"\n' % (name, c))
        r = piped(SECRET_LINES)
        st = subprocess.Popen([STATION, "--secrets-fd", str(r), os.path.join(self.work, "station.toml")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=station_env(), pass_fds=(r,))
        os.close(r)
        self.procs.append(st)
        want = {}

        def settled():
            recs = [x for x in records(record) if x.get("record") == "card"]
            if len(recs) < sum(len(c.split(",")) for c in cards.values()):
                return False
            for x in recs:
                key = (x["fixture"], str(x["code"]))
                want[key] = want.get(key, 0) + 1
            return True
        wait_for("every fixture's cards up to the one left in", settled)
        metrics = get("http://127.0.0.1:%d/metrics" % port)
        for secret in SECRETS.values():
            self.assertNotIn(secret.encode(), metrics)
        prom_port = free_port()
        with open(os.path.join(self.work, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: intlzr-station\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % port)
        prom = subprocess.Popen([PROMETHEUS, "--config.file=" + os.path.join(self.work, "prometheus.yml"),
                                 "--storage.tsdb.path=" + os.path.join(self.work, "data"),
                                 "--web.listen-address=127.0.0.1:%d" % prom_port],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(prom)
        api = "http://127.0.0.1:%d/api/v1/query?" % prom_port
        got = {}

        def scraped():
            if prom.poll() is not None:
                raise AssertionError("prometheus ended: %d" % prom.returncode)
            try:
                answer = json.loads(get(api + urllib.parse.urlencode({"query": "intlzr_station_cards_total > 0"})))
            except OSError:
                return False
            got.clear()
            for s in answer["data"]["result"]:
                got[(s["metric"]["fixture"], s["metric"]["code"])] = int(float(s["value"][1]))
            return got == want
        try:
            wait_for("Prometheus's count per fixture and code to be the record file's", scraped)
        finally:
            self.assertEqual(got, want)
        answer = json.loads(get(api + urllib.parse.urlencode({"query": "up{job='intlzr-station'}"})))
        self.assertEqual(answer["data"]["result"][0]["value"][1], "1")


if __name__ == "__main__":
    unittest.main()
