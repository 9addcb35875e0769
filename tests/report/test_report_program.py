"""intlzr-report as a user runs it, on record files that the built intlzr
wrote on the simulated bench; its HTML page rendered in headless Chromium.

Run by CTest, one class at a time:
  test_report_program.py INTLZR INTLZR_REPORT CHROMIUM CLASS
CHROMIUM may be "" where the browser is not installed: the page's test then
fails, naming the package (scripts/deps.sh installs it).
"""
import base64
import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Cdp  # noqa: E402
import quality_sample  # noqa: E402

INTLZR = INTLZR_REPORT = CHROMIUM = ""

# Demo values of the project's tests, never a real bench's.
DEMO = {"ZEMBREL_KEY1": "013023045067101123145167", "ZEMBREL_KEY2": "376354332310276254232210",
        "ZEMBREL_PIN": "24681357", "ZEMBREL_BACKDOOR": "314159", "ZEMBREL_DEVICE": "sim",
        "ZEMBREL_SIM_TIME": "1"}


def run_intlzr(log, scenarios, cards, args=()):
    """One session of CARDS cards on the simulated bench, appended to LOG:
    a key for the summary and one after each card, then the end of input."""
    env = dict(DEMO, ZEMBREL_SIM_CARDS=scenarios, ZEMBREL_LOG=log, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
    run = subprocess.run([INTLZR, *args], input=b" " * cards, env=env, capture_output=True, timeout=60)
    if run.returncode not in (0, 3):
        raise AssertionError(f"intlzr ended with status {run.returncode}: {run.stderr!r}")


def report(*args, env=None, limits=None, stdout=None):
    """intlzr-report with ARGS: (status, standard output, standard error).
    LIMITS: resource limits {RLIMIT_x: soft} set in the child; STDOUT: a
    file in place of the captured output."""
    def set_limits():
        for which, soft in (limits or {}).items():
            resource.setrlimit(which, (soft, resource.getrlimit(which)[1]))
    run = subprocess.run([INTLZR_REPORT, *args], env=dict({"PATH": os.environ.get("PATH", "/usr/bin:/bin")}, **(env or {})),
                         stdin=subprocess.DEVNULL, stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, timeout=60, preexec_fn=set_limits if limits else None)
    return run.returncode, run.stdout, run.stderr


SANITIZED = os.environ.get("REPORT_SANITIZED") == "1"


def one_card_sessions(path, sessions):
    """A record file of SESSIONS sessions of one card each (written here
    field by field, as intlzr writes them)."""
    with open(path, "w", encoding="ascii") as f:
        for i in range(sessions):
            s = f"2026-12-25T08:00:00.000Z/{100000 + i}"
            f.write(f'{{"record":"session","session":"{s}","device":"sim","check_values":["FE006512"],'
                    f'"start":"2026-12-25T08:00:00.000Z"}}\n'
                    f'{{"record":"card","session":"{s}","card":1,"start":"2026-12-25T08:00:01.000Z",'
                    f'"end":"2026-12-25T08:00:05.{i % 1000:03d}Z","duration_ms":{3000 + i % 997},"code":0,'
                    f'"passed":true,"meaning":"all stages passed","stage":"release"}}\n'
                    f'{{"record":"end","session":"{s}","cards":1}}\n')


class Bench:
    """A record file of two sessions that intlzr wrote: 4 cards with
    ok,badkey:2,ok,baduserid (pass, -5 at key 2, pass, -7), then 3 cards
    with nowake,ok,ok (-1, pass, pass): 7 cards, 4 passed, yield 57.1 %."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "bench.jsonl")
        run_intlzr(self.log, "ok,badkey:2,ok,baduserid", 4)
        run_intlzr(self.log, "nowake,ok,ok", 3)
        with open(self.log, encoding="ascii") as f:
            self.lines = f.read().splitlines()


class Program(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.bench = Bench(self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def test_real_record_file(self):
        self.assertEqual(len(self.bench.lines), 2 * 2 + 7)  # session and end records, cards
        status, out, err = report("--by", "session", self.bench.log)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("Cards 7: passed 4, failed 3, yield 57.1 %", out)
        sessions = re.findall(r"^Session (\S+)$", out, re.M)
        self.assertEqual(len(sessions), 2, out)
        self.assertIn("Cards 4: passed 2, failed 2, yield 50.0 %", out)
        self.assertIn("Cards 3: passed 2, failed 1, yield 66.7 %", out)
        for code, where in ((-5, "key 2"), (-7, "user_id"), (-1, "link")):
            self.assertRegex(out, rf"\n +1 +\d+\.\d% +\d+\.\d% +{code} +{where} +the card")
        self.assertIn("Key check values: FE006512 225696EB (7 cards)", out)

    def test_by_the_fixture_intlzr_was_given(self):
        # A station's one record file: each fixture's sessions (two of A),
        # and a session without a fixture's name.
        log = os.path.join(self.dir, "station.jsonl")
        run_intlzr(log, "ok,badkey:2", 2, ["--fixture", "A"])
        run_intlzr(log, "ok,ok,ok", 3, ["--fixture=line 3/B"])
        run_intlzr(log, "nowake", 1, ["--fixture", "A"])
        run_intlzr(log, "ok", 1)
        status, out, err = report("--by", "fixture", log)
        self.assertEqual((status, err), (0, ""))
        groups = re.findall(r"^Fixture (.+)\n(?:.*\n)*?.*Cards (\d+): passed (\d+)", out, re.M)
        self.assertEqual(sorted(groups), [("(none)", "1", "1"), ("A", "3", "1"), ("line 3/B", "3", "3")], out)

    def test_exit_statuses_and_messages(self):
        junk = os.path.join(self.dir, "junk.jsonl")
        with open(junk, "w", encoding="ascii") as f:
            f.write("\n".join(self.bench.lines[:3]) + "\nnot a record\n" + "\n".join(self.bench.lines[3:]) + "\n")
            f.write(self.bench.lines[2][:40])  # cut off by a crash
        link = os.path.join(self.dir, "link.html")
        target = os.path.join(self.dir, "target.txt")
        with open(target, "w", encoding="ascii") as f:
            f.write("keep")
        os.symlink(target, link)
        hard = os.path.join(self.dir, "hard.jsonl")
        os.link(self.bench.log, hard)
        with open(self.bench.log, "rb") as f:
            before = f.read()
        cases = [
            ("every line taken", [self.bench.log], 0, None),
            ("junk and a cut-off line", [junk], 1, rf"\A{re.escape(junk)}:4: not JSON\n.*{re.escape(junk)}:13: "
                                                  "the last line is cut off"),
            ("a missing file", [self.bench.log, os.path.join(self.dir, "nope.jsonl")], 2,
             r"nope\.jsonl cannot be read: No such file or directory\.$"),
            ("a folder", [self.dir], 2, r"cannot be read: it is a folder, not a record file\.$"),
            ("a device", ["/dev/null"], 2, r"/dev/null cannot be read: it is a device or a pipe, not a record file\.$"),
            ("no file", [], 2, r"no record file named"),
            ("an unknown option", ["--bye", self.bench.log], 2, r"unknown option --bye"),
            ("an unknown grouping", ["--by=week", self.bench.log], 2, r"--by takes session, day"),
            ("a time not ISO 8601", ["--since", "yesterday", self.bench.log], 2, r"--since takes an ISO 8601 time"),
            ("a value missing", [self.bench.log, "--until"], 2, r"--until needs a value"),
            ("the HTML file a link", ["--html", link, self.bench.log], 2, r"symbolic link"),
            ("the HTML file a record file", ["--html", self.bench.log, self.bench.log], 2,
             r"--html .*bench\.jsonl names the record file .*bench\.jsonl, which the page would replace"),
            ("the HTML file a record file's hard link", ["--html", hard, self.bench.log], 2,
             r"names the record file .*bench\.jsonl, which the page would replace"),
        ]
        for what, args, status, message in cases:
            with self.subTest(what):
                got, out, err = report(*args)
                self.assertEqual(got, status, err)
                if message is None:
                    self.assertEqual(err, "")
                else:
                    self.assertRegex(err.replace("intlzr-report: ", ""), re.compile(message, re.S | re.M))
                if status == 2:
                    self.assertEqual(out, "")  # no report from half the files
        with open(target, encoding="ascii") as f:
            self.assertEqual(f.read(), "keep")
        with open(self.bench.log, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_each_record_once_whatever_the_names(self):
        # The file twice, a hard link beside it, a copy: the cards of one.
        link = os.path.join(self.dir, "link.jsonl")
        copy = os.path.join(self.dir, "copy.jsonl")
        os.link(self.bench.log, link)
        with open(self.bench.log, "rb") as f, open(copy, "wb") as g:
            g.write(f.read())
        for names in ([self.bench.log, self.bench.log], [self.bench.log, link], [copy, link, self.bench.log]):
            with self.subTest(names=len(names)):
                status, out, err = report(*names)
                self.assertEqual((status, err), (0, ""))
                self.assertIn("Cards 7: passed 4, failed 3, yield 57.1 %", out)
                self.assertIn(f"  {11 * (len(names) - 1)} record(s) were read again", out)

    def test_numbers_out_of_range(self):
        # Two cards, one of them of 2^63-1 ms (the fuzzer's crash), then
        # 10^14 ms: each a line not taken, named, the rest reported.
        for duration in ("9223372036854775807", "100000000000000"):
            with self.subTest(duration=duration):
                log = os.path.join(self.dir, "big.jsonl")
                with open(log, "w", encoding="ascii") as f:
                    for number, ms in ((1, duration), (2, "3000")):
                        f.write(f'{{"record":"card","session":"s","card":{number},'
                                f'"end":"2026-12-25T08:00:05.000Z","duration_ms":{ms},"code":0}}\n')
                page = os.path.join(self.dir, "big.html")
                status, out, err = report("--html", page, log, limits={resource.RLIMIT_CPU: 20})
                self.assertEqual(status, 1, err)
                self.assertIn(f"{log}:1: a card record whose \"duration_ms\" is out of range", err)
                self.assertIn("Cards 1: passed 1, failed 0", out)
                self.assertTrue(out.splitlines()[1].startswith("Not taken: 1 line(s) (1 out of range)"), out)

    def test_memory_per_group(self):
        # 20,000 one-card sessions grouped by session: about 2 KB a group
        # (a histogram of a few cards keeps pairs, not a page of 8 KiB).
        log = os.path.join(self.dir, "many.jsonl")
        one_card_sessions(log, 20000)
        if SANITIZED:
            # The sanitizers' heap answers a failed allocation with its own
            # report, and its shadow needs more than any such limit: the
            # report whole is what is checked there.
            status, out, err = report("--by", "session", log)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out.count("\nSession "), 20000)
            return
        status, out, err = report("--by", "session", log, limits={resource.RLIMIT_DATA: 160 << 20})
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.count("\nSession "), 20000)
        # The summary never holds a group's figures twice, nor the page
        # whole: text and page each within 72 MiB (about 60 each, the chain
        # check's thread, its stack and its sessions' state some 32 of it,
        # and up to 9 more in its queue when the reading outruns it; some 90
        # and 107, and the queue, when they did).
        page = os.path.join(self.dir, "many.html")
        for extra in ((), ("--html", page)):
            with self.subTest(extra=extra):
                status, out, err = report("--by", "session", *extra, log, limits={resource.RLIMIT_DATA: 72 << 20})
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.count("\nSession "), 20000)
        with open(page, encoding="utf-8") as f:
            self.assertEqual(f.read().count("<h3>Session "), 20000)
        # Short of memory, wherever it runs short (limits from 10 to 24 MiB
        # by 512 KiB; the report needs about 60): a message and status 2,
        # never an abort nor a good line taken for a bad one.
        for kib in range(10 << 10, 24 << 10, 512):
            with self.subTest(kib=kib):
                status, out, err = report("--by", "session", log, limits={resource.RLIMIT_DATA: kib << 10})
                self.assertEqual(status, 2, err[:300])
                self.assertEqual(err, "intlzr-report: not memory enough for the report: each group and each session "
                                      "takes some (--by session over millions of sessions, say); group by something "
                                      "coarser, or take a --since/--until window.\n")
                self.assertEqual(out, "")

    def test_output_that_cannot_be_written(self):
        with open("/dev/full", "w") as full:
            status, _, err = report(self.bench.log, stdout=full)
        self.assertEqual(status, 2)
        self.assertEqual(err, "intlzr-report: the report could not be written to standard output.\n")

    def test_html_page_left_by_no_ending(self):
        # The page larger than the file-size limit: SIGXFSZ in the middle of
        # the write ends the program by its signal, the temporary file gone;
        # an error of the write (the signal ignored) ends with status 2,
        # nothing left either. A page named d/report.html is made in d/.
        folder = os.path.join(self.dir, "d")
        os.mkdir(folder)
        page = os.path.join("d", "report.html")
        for what, ignore in (("the signal", False), ("the error", True)):
            with self.subTest(what):
                def limit():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (2048, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore else signal.SIG_DFL)
                run = subprocess.run([INTLZR_REPORT, "--html", page, "--by", "session", self.bench.log],
                                     cwd=self.dir, preexec_fn=limit, capture_output=True, text=True, timeout=60)
                if ignore:
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertRegex(run.stderr, r"the HTML report d/report\.html cannot be written: File too large")
                else:
                    self.assertEqual(run.returncode, -signal.SIGXFSZ, run.stderr)
                self.assertEqual(os.listdir(folder), [])
                self.assertEqual(sorted(os.listdir(self.dir)), ["bench.jsonl", "d"])
        # Written in the mode the umask gives.
        old = os.umask(0o027)
        try:
            status, _, err = report("--html", os.path.join(folder, "report.html"), self.bench.log)
        finally:
            os.umask(old)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(os.listdir(folder), ["report.html"])
        self.assertEqual(os.stat(os.path.join(folder, "report.html")).st_mode & 0o7777, 0o640)

    def test_window(self):
        # In simulated time each session's records run ahead of the clock on
        # the wall, so the two sessions overlap: the figures expected are
        # counted here from the records' own end times.
        with open(self.bench.log, encoding="ascii") as f:
            cards = [r for r in map(json.loads, f) if r["record"] == "card"]
        at = sorted(c["end"] for c in cards)[3]  # the 4th card to end
        # Both times are UTC texts of one form: they sort as they compare.
        for option, taken in (("--since", [c for c in cards if c["end"] >= at]),
                              ("--until", [c for c in cards if c["end"] < at])):
            with self.subTest(option):
                status, out, err = report(option, at, self.bench.log)
                self.assertEqual((status, err), (0, ""))
                passed = sum(c["passed"] for c in taken)
                self.assertIn(f"Cards {len(taken)}: passed {passed}, failed {len(taken) - passed}, yield", out)
                self.assertIn(f"({7 - len(taken)} cards outside left out)", out)


# What the rendered page holds, measured by the browser itself.
MEASURE = r"""
(() => {
  const box = e => { const r = e.getBoundingClientRect(); return {w: r.width, h: r.height, x: r.x, y: r.y}; };
  const charts = {};
  for (const id of ["yield-chart", "pareto-chart", "cycle-chart"]) {
    const svg = document.getElementById(id);
    if (!svg) { charts[id] = null; continue; }
    const b = box(svg);
    const bars = [...svg.querySelectorAll(".bar")].map(box)
      .filter(r => r.w > 0 && r.h > 0 && r.x >= b.x - 1 && r.x + r.w <= b.x + b.w + 1 &&
                   r.y >= b.y - 1 && r.y + r.h <= b.y + b.h + 1);
    const titled = [...svg.querySelectorAll(".bar")].map(e => Object.assign(box(e), {
      title: (e.querySelector("title") || {}).textContent || ""}));
    charts[id] = {box: b, bars: bars.length, tallest: Math.max(0, ...bars.map(r => r.h)), each: titled};
  }
  return JSON.stringify({
    charts,
    summary: document.querySelector("p.sub").textContent,
    warning: document.getElementById("warning") ? document.getElementById("warning").textContent : null,
    tiles: [...document.querySelectorAll(".tile b")].map(e => e.textContent),
    groups: [...document.querySelectorAll("section.group h3")].map(e => e.textContent),
    scripts: document.scripts.length,
    width: document.documentElement.scrollWidth,
  });
})()
"""


class RenderedInChromium(unittest.TestCase):
    def test_charts_in_the_rendered_page(self):
        if not CHROMIUM:
            self.fail("no chromium: install Debian's chromium (scripts/deps.sh does)")
        with tempfile.TemporaryDirectory() as folder:
            bench = Bench(folder)
            page = os.path.join(folder, "report.html")
            status, text, err = report("--by", "session", "--html", page, bench.log)
            self.assertEqual((status, err), (0, ""))
            cdp = Cdp(CHROMIUM, os.path.join(folder, "profile"))
            try:
                target = cdp.call("Target.createTarget", url="about:blank")["targetId"]
                session = cdp.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
                cdp.call("Page.enable", session)
                cdp.call("Network.enable", session)
                cdp.call("Emulation.setDeviceMetricsOverride", session, width=1100, height=900,
                         deviceScaleFactor=1, mobile=False)
                cdp.call("Page.navigate", session, url="file://" + page)
                cdp.wait_for("Page.loadEventFired")
                found = json.loads(cdp.call("Runtime.evaluate", session, expression=MEASURE,
                                            returnByValue=True)["result"]["value"])
                shot = base64.b64decode(cdp.call("Page.captureScreenshot", session, format="png",
                                                 captureBeyondViewport=True)["data"])
                requests = [e["params"]["request"]["url"] for e in cdp.events
                            if e.get("method") == "Network.requestWillBeSent"]
            finally:
                cdp.close()
            shot_path = os.path.join(os.environ.get("REPORT_SCREENSHOT_DIR", folder), "report.png")
            with open(shot_path, "wb") as f:
                f.write(shot)
        self.assertTrue(shot.startswith(b"\x89PNG\r\n\x1a\n") and len(shot) > 20000, len(shot))
        # Three charts, each drawn at a visible size with bars inside it: the
        # yield chart one bar per hour (both sessions ran within minutes, so
        # one or two), the Pareto one per failing code (3), the histogram
        # at least one.
        least = {"yield-chart": 1, "pareto-chart": 3, "cycle-chart": 1}
        for chart, bars in least.items():
            with self.subTest(chart=chart):
                c = found["charts"][chart]
                self.assertIsNotNone(c, f"{chart} is not in the page")
                self.assertGreater(c["box"]["w"], 300)
                self.assertGreater(c["box"]["h"], 100)
                self.assertGreaterEqual(c["bars"], bars)
                self.assertGreater(c["tallest"], 5)
        self.assertEqual(found["charts"]["pareto-chart"]["bars"], 3)
        # The summary line and every tile, against the text report's figures.
        median = re.search(r"^Total\n(?:.*\n)*?  Cycle time \(seated to result\): median (\S+ s),", text, re.M).group(1)
        per_hour = re.search(r"^Total\n(?:.*\n)*?  Cards per hour while running: (\S+) ", text, re.M).group(1)
        self.assertEqual(found["tiles"], ["7", "57.1 %", median, per_hour])
        self.assertRegex(found["summary"],
                         r"^1 record file\(s\), 11 lines, 11 records; grouped by session; intlzr-report \S")
        self.assertIsNone(found["warning"])  # every line taken: no warning
        # Each chart's bars against the figures: the plot is the SVG's height
        # less 14 units above and 36 below, of 220 (the wide chart) or 260.
        def plot_height(chart, units):
            box = found["charts"][chart]["box"]
            return box["h"] * (units - 14 - 36) / units
        yield_plot = plot_height("yield-chart", 220)
        for bar in found["charts"]["yield-chart"]["each"]:
            with self.subTest(bar=bar["title"]):
                y = float(re.search(r"yield ([\d.]+) %", bar["title"]).group(1))
                self.assertAlmostEqual(bar["h"], max(yield_plot * y / 100, bar["h"] if y == 0 else 0), delta=1.0)
        # The Pareto: one card each of three codes, bars of one height, a
        # quarter of the plot (its axis four steps of one card).
        pareto = found["charts"]["pareto-chart"]["each"]
        self.assertEqual(sorted(re.match(r"(-\d+) ", b["title"]).group(1) for b in pareto), ["-1", "-5", "-7"])
        for bar in pareto:
            self.assertIn(": 1 cards,", bar["title"])
            self.assertAlmostEqual(bar["h"], plot_height("pareto-chart", 260) / 4, delta=1.0)
        # The histogram counts every card once (each bin's passed cards and
        # its failed ones), its bars in proportion.
        cycle = found["charts"]["cycle-chart"]["each"]
        counts = [int(re.search(r": (\d+) (?:passed|failed) cards$", b["title"]).group(1)) for b in cycle]
        self.assertEqual(sum(counts), 7)
        self.assertEqual(sum(int(n) for b, n in zip(cycle, counts) if b["title"].endswith(" failed cards")), 3)
        tallest = max(cycle, key=lambda b: b["h"])
        most = max(counts)
        self.assertEqual(int(re.search(r": (\d+) \w+ cards$", tallest["title"]).group(1)), most)
        self.assertGreater(tallest["h"], plot_height("cycle-chart", 260) * 0.2)
        for bar, n in zip(cycle, counts):
            self.assertAlmostEqual(bar["h"], max(1.0, tallest["h"] * n / most), delta=1.0)
        self.assertEqual(len(found["groups"]), 3)  # the total and two sessions
        self.assertEqual(found["scripts"], 0)
        self.assertLessEqual(found["width"], 1100)  # nothing wider than the window
        self.assertEqual([u for u in requests if not u.startswith("file://")], [])  # nothing from a network

    def test_quality_charts_in_the_rendered_page(self):
        """The control chart, the fixtures side by side, the targets and the
        split histogram of quality_sample's four days, measured in the
        rendered page against figures worked out here from the records."""
        if not CHROMIUM:
            self.fail("no chromium: install Debian's chromium (scripts/deps.sh does)")
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "line3.jsonl")
            quality_sample.write(log)
            page = os.path.join(folder, "report.html")
            status, text, err = report("--by", "fixture", "--target-yield", "96", "--cycle-limit", "5",
                                       "--html", page, log)
            self.assertEqual((status, err), (0, ""))
            cdp = Cdp(CHROMIUM, os.path.join(folder, "profile"))
            try:
                session = cdp.open_page("file://" + page, 1100, 900, network=True)
                found = json.loads(cdp.call("Runtime.evaluate", session, expression=MEASURE_QUALITY,
                                            returnByValue=True)["result"]["value"])
                requests = [e["params"]["request"]["url"] for e in cdp.events
                            if e.get("method") == "Network.requestWillBeSent"]
            finally:
                cdp.close()
            with open(log, encoding="utf-8") as f:
                cards = [r for r in map(json.loads, f) if r["record"] == "card"]
        self.assertEqual([u for u in requests if not u.startswith("file://")], [])
        self.assertEqual(found["scripts"], 0)

        def scale(ticks):
            """pixel = a + b * value from the lowest and the highest tick."""
            (v0, p0), (v1, p1) = min(ticks), max(ticks)
            b = (p1 - p0) / (v1 - v0)
            return lambda v: p0 + b * (v - v0)

        # The p-chart: one point per hour with cards, the limits of each
        # hour's cards, the points beyond them and those from the 8th of a
        # run on one side of the centre marked.
        hours = {}
        for c in cards:
            h = hours.setdefault(c["end"][:13], [0, 0])
            h[0] += 1
            h[1] += not c["passed"]
        pbar = sum(f for _, f in hours.values()) / len(cards)
        want, run, side = [], 0, 0
        for hour in sorted(hours):
            n, failed = hours[hour]
            share = failed / n
            sigma = (pbar * (1 - pbar) / n) ** 0.5
            upper, lower = min(1, pbar + 3 * sigma), max(0, pbar - 3 * sigma)
            s = (failed * len(cards) > n * sum(f for _, f in hours.values())) - \
                (failed * len(cards) < n * sum(f for _, f in hours.values()))
            run = run + 1 if s and s == side else (1 if s else 0)
            side = s
            want.append((share, upper, lower, share > upper or share < lower, run >= 8))
        control = found["control"]
        self.assertIsNotNone(control, "no control chart in the page")
        y = scale(control["ticks"])
        self.assertEqual(len(control["points"]), len(want))
        self.assertEqual(len(control["upper"]), len(want))
        self.assertAlmostEqual(control["centre"], y(100 * pbar), delta=0.5)
        beyond = runs = 0
        for point, upper, lower, (share, u, l, b, r) in zip(control["points"], control["upper"], control["lower"], want):
            self.assertAlmostEqual(point["cy"], y(100 * share), delta=0.5)
            self.assertAlmostEqual(upper, y(100 * u), delta=0.5)
            self.assertAlmostEqual(lower, y(100 * l), delta=0.5)
            self.assertEqual(("beyond" in point["class"], "run" in point["class"]), (b, r), point["title"])
            beyond += b
            runs += r
        self.assertGreaterEqual((beyond, runs), (3, 1))  # the sample's drop is beyond; a run of 8 somewhere
        # Each point beyond carries its share in numbers.
        self.assertEqual(sorted(control["values"]), sorted("%.1f %%" % (100 * w[0]) for w in want if w[3]))
        # A gap in the line for each night (no cards from 22:00 to 06:00).
        self.assertEqual(control["moves"], 4)

        # The fixtures side by side: lowest yield first, each dot at its
        # yield, its Wilson interval's ends, the others' pooled yield, the
        # one wholly below the others marked, the target's line at 96 %.
        by = {}
        for c in cards:
            f = by.setdefault(c["fixture"], [0, 0, []])
            f[0] += 1
            f[1] += c["passed"]
            f[2].append(c["duration_ms"])
        z = 1.96
        rows = []
        for name, (n, k, cycles) in by.items():
            p = k / n
            mid = (p + z * z / (2 * n)) / (1 + z * z / n)
            half = z / (1 + z * z / n) * (p * (1 - p) / n + z * z / (4 * n * n)) ** 0.5
            on, ok = sum(v[0] for v in by.values()) - n, sum(v[1] for v in by.values()) - k
            median = sorted(cycles)[-(-len(cycles) // 2) - 1]
            rows.append((100 * p, name, 100 * (mid - half), 100 * (mid + half), 100 * ok / on, median))
        rows.sort()
        compared = found["comparison"]
        self.assertIsNotNone(compared, "no comparison chart in the page")
        x = scale(compared["ticks"])
        self.assertEqual([r["name"] for r in compared["rows"]], [r[1] for r in rows])
        below = 0
        for got, (yield_, name, low, high, others, median) in zip(compared["rows"], rows):
            with self.subTest(fixture=name):
                self.assertAlmostEqual(got["dot"], x(yield_), delta=0.5)
                self.assertAlmostEqual(got["low"], x(low), delta=0.5)
                self.assertAlmostEqual(got["high"], x(high), delta=0.5)
                self.assertAlmostEqual(got["others"], x(others), delta=0.5)
                self.assertEqual(got["below"], high < others)
                self.assertEqual(got["under"], yield_ < 96)  # below the target
                self.assertIn("%.1f %%" % yield_ + (" below the others" if high < others else ""), got["values"])
                self.assertIn("%.2f s" % (median / 1000), got["values"])
                below += got["below"]
        self.assertEqual(below, 1)  # fixture C, in the sample's drop
        self.assertAlmostEqual(compared["target"], x(96), delta=0.5)

        # The yield chart: the target's line at 96 %, each hour below it
        # marked, its yield written on it where it fits.
        yc = found["yield"]
        yy = scale(yc["ticks"])
        self.assertAlmostEqual(yc["target"], yy(96), delta=0.5)
        self.assertEqual(yc["under"], sum(1 for n, f in hours.values() if 100 * (n - f) / n < 96))
        self.assertEqual(len(yc["bars"]), len(hours))
        self.assertEqual(sorted(yc["values"]), sorted("%.1f" % (100 * (n - f) / n) for n, f in hours.values()))

        # The histogram: passed below failed in each bin, every card once;
        # the median, the 95th percentile and the limit where they fall;
        # each bin's cards written above it where they fit.
        hist = found["cycle"]
        self.assertEqual(sum(b["count"] for b in hist["bars"] if b["class"] == "pass"),
                         sum(c["passed"] for c in cards))
        self.assertEqual(sum(b["count"] for b in hist["bars"] if b["class"] == "fail"),
                         sum(not c["passed"] for c in cards))
        ordered = sorted(c["duration_ms"] for c in cards)
        median, p95 = ordered[-(-len(ordered) // 2) - 1], ordered[-(-len(ordered) * 95 // 100) - 1]
        # A bin's place: its bar starts half a unit into its slot.
        first, last = min(hist["bars"], key=lambda b: b["x"]), max(hist["bars"], key=lambda b: b["x"])
        width = first["range"][1] - first["range"][0]
        slot = (last["x"] - first["x"]) / ((last["range"][0] - first["range"][0]) / width)
        edge = first["x"] - 0.5 * hist["unit"]
        hx = lambda ms: edge + (ms - first["range"][0]) / width * slot  # noqa: E731
        self.assertAlmostEqual(hist["median"], hx(median), delta=0.6)
        self.assertAlmostEqual(hist["p95"], hx(p95), delta=0.6)
        self.assertAlmostEqual(hist["limit"], hx(5000), delta=0.6)
        for bar in hist["bars"]:
            if bar["class"] == "fail":  # the failed part on top of the passed one, touching
                under = [b for b in hist["bars"] if b["class"] == "pass" and abs(b["x"] - bar["x"]) < 0.1]
                if under:
                    self.assertAlmostEqual(bar["y"] + bar["h"], under[0]["y"], delta=0.3)
        self.assertGreater(len(hist["values"]), 5)
        self.assertTrue(all(v.isdigit() for v in hist["values"]))
        self.assertEqual(sorted(found["pareto_values"], key=int, reverse=True),
                         re.findall(r"^ +(\d+) +\d+\.\d% ", text.split("\n\nControl chart")[0], re.M))


# The quality charts, measured: centres of marks in page pixels.
MEASURE_QUALITY = r"""
(() => {
  const box = e => e.getBoundingClientRect();
  const cx = e => { const r = box(e); return r.x + r.width / 2; };
  const cy = e => { const r = box(e); return r.y + r.height / 2; };
  const num = t => parseFloat(t.replace(/[^\d.]/g, ""));
  const out = {scripts: document.scripts.length};
  const c = document.getElementById("control-chart");
  out.control = c && {
    ticks: [...c.querySelectorAll("line.grid, line.axis")].map((l, i) =>
      [num(c.querySelectorAll("text.tick")[i].textContent), cy(l)]),
    centre: cy(c.querySelector("line.centre")),
    upper: [...c.querySelectorAll("line.limit.upper")].map(cy),
    lower: [...c.querySelectorAll("line.limit.lower")].map(cy),
    points: [...c.querySelectorAll("circle.point")].map(e => ({cy: cy(e), class: e.getAttribute("class"),
                                                               title: e.querySelector("title").textContent})),
    values: [...c.querySelectorAll("text.value")].map(t => t.textContent),
    moves: (c.querySelector("path.share").getAttribute("d").match(/M/g) || []).length,
  };
  const k = document.getElementById("comparison-chart");
  out.comparison = k && {
    ticks: [...k.querySelectorAll("line.yield-tick")].map((l, i) =>
      [num(k.querySelectorAll("text.tick")[i].textContent), cx(l)]),
    target: cx(k.querySelector("line.target")),
    rows: [...k.querySelectorAll("g.row")].map(g => {
      const r = box(g.querySelector("line.wilson"));
      return {name: g.querySelector("text.name").textContent, dot: cx(g.querySelector("circle.yield")),
              low: r.x, high: r.x + r.width, others: cx(g.querySelector("line.others")),
              below: g.classList.contains("below") && g.querySelector("circle.yield").classList.contains("below"),
              under: g.classList.contains("under"),
              values: [...g.querySelectorAll("text.value")].map(t => t.textContent)};
    }),
  };
  const y = document.getElementById("yield-chart");
  const ylines = [...y.querySelectorAll("line.grid, line.axis")];
  out.yield = {
    ticks: ylines.map((l, i) => [25 * i, cy(l)]),
    target: cy(y.querySelector("line.target")),
    under: y.querySelectorAll("rect.bar.under").length,
    bars: [...y.querySelectorAll("rect.bar")].map(box),
    values: [...y.querySelectorAll("text.value")].map(t => t.textContent),
  };
  const h = document.getElementById("cycle-chart");
  const sec = t => Math.round(parseFloat(t) * 1000);
  out.cycle = {
    bars: [...h.querySelectorAll("rect.bar")].map(e => {
      const r = box(e), t = e.querySelector("title").textContent;
      const m = t.match(/^([\d.]+) s (?:to ([\d.]+) s|and longer): (\d+) (passed|failed) cards$/);
      const from = sec(m[1]), to = m[2] ? sec(m[2]) : null;
      return {x: r.x, y: r.y, h: r.height, count: +m[3], class: m[4] === "passed" ? "pass" : "fail",
              range: [from, to], title: t};
    }),
    median: cx(h.querySelector("line.median-line")),
    p95: cx(h.querySelector("line.p95-line")),
    limit: cx(h.querySelector("line.limit-line")),
    values: [...h.querySelectorAll("text.value")].map(t => t.textContent),
  };
  out.cycle.unit = box(h).width / 480;  // pixels of one unit of the chart's viewBox
  out.pareto_values = [...document.getElementById("pareto-chart").querySelectorAll("text.value")].map(t => t.textContent);
  return JSON.stringify(out);
})()
"""


if __name__ == "__main__":
    INTLZR, INTLZR_REPORT, CHROMIUM = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
