"""Every option of intlzr-report, each through a case that fails when the
option does nothing: the grouping by each kind, the window, the HTML page,
--help, --version, '--' and '-', the control chart's intervals, the target
yield, the cycle limit, the values missing or wrong, --database's
refusals, the lines not taken named on standard error up to their bound.

Run by CTest: test_report_options.py INTLZR_REPORT FAILING_CALLS
(FAILING_CALLS: the library tests/report/failing_calls.cpp, preloaded)
"""
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

INTLZR_REPORT = FAILING_CALLS = ""

# Three sessions: A (batch b1, ann, fixture F1, station st1, device sim) with
# two cards ended on 1 March, one passed; B (b2, bob, F2, st2, pty) one card
# passed on 2 March; C (no field but its id) one card failed on 3 March.
SESSIONS = [
    ("2027-03-01T08:00:00.000Z/11", {"batch": "b1", "operator": "ann", "fixture": "F1", "station": "st1",
                                     "device": "sim"},
     [("2027-03-01T08:00:04.000Z", 3000, 0), ("2027-03-01T08:00:09.000Z", 4000, -5)]),
    ("2027-03-02T08:00:00.000Z/12", {"batch": "b2", "operator": "bob", "fixture": "F2", "station": "st2",
                                     "device": "pty"},
     [("2027-03-02T08:00:04.000Z", 3000, 0)]),
    ("2027-03-03T08:00:00.000Z/13", {}, [("2027-03-03T08:00:04.000Z", 3000, -7)]),
]


def record_file(path):
    with open(path, "w", encoding="ascii") as f:
        for sid, fields, cards in SESSIONS:
            extra = "".join(f',"{k}":"{v}"' for k, v in fields.items())
            f.write(f'{{"record":"session","session":"{sid}","check_values":["FE006512"],'
                    f'"start":"{sid[:24]}"{extra}}}\n')
            for n, (end, ms, code) in enumerate(cards, 1):
                passed = "true" if code == 0 else "false"
                f.write(f'{{"record":"card","session":"{sid}","card":{n},"end":"{end}","duration_ms":{ms},'
                        f'"code":{code},"passed":{passed},"meaning":"m","stage":"release"}}\n')
            f.write(f'{{"record":"end","session":"{sid}","cards":{len(cards)}}}\n')


def report(*args, cwd=None):
    run = subprocess.run([INTLZR_REPORT, *args], env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60, cwd=cwd)
    return run.returncode, run.stdout, run.stderr


def groups(text):
    """The report's groups after the total: [(title, cards, passed)]."""
    blocks = text.split("\n\n")[2:]
    found = []
    for b in blocks:
        m = re.match(r"(.+)\n  Cards (\d+): passed (\d+),", b)
        if m:
            found.append((m.group(1), int(m.group(2)), int(m.group(3))))
    return found


def total(text):
    m = re.search(r"^Total\n  Cards (\d+): passed (\d+),", text, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


class Options(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.log = os.path.join(self.dir, "r.jsonl")
        record_file(self.log)

    def tearDown(self):
        self.tmp.cleanup()

    def test_by_each_kind(self):
        s = [sid for sid, _, _ in SESSIONS]
        cases = {
            "session": [(f"Session {s[0]}", 2, 1), (f"Session {s[1]}", 1, 1), (f"Session {s[2]}", 1, 0)],
            "day": [("Day 2027-03-01 (UTC)", 2, 1), ("Day 2027-03-02 (UTC)", 1, 1), ("Day 2027-03-03 (UTC)", 1, 0)],
            "batch": [("Batch b1", 2, 1), ("Batch b2", 1, 1), ("Batch (none)", 1, 0)],
            "operator": [("Operator ann", 2, 1), ("Operator bob", 1, 1), ("Operator (none)", 1, 0)],
            "fixture": [("Fixture F1", 2, 1), ("Fixture F2", 1, 1), ("Fixture (none)", 1, 0)],
            "station": [("Station st1", 2, 1), ("Station st2", 1, 1), ("Station (none)", 1, 0)],
            "device": [("Device pty", 1, 1), ("Device sim", 2, 1), ("Device (none)", 1, 0)],
        }
        for kind, want in cases.items():
            for args in (["--by", kind], [f"--by={kind}"]):
                with self.subTest(args=args):
                    status, out, err = report(*args, self.log)
                    self.assertEqual((status, err), (0, ""))
                    head = f"Record files: 1, 10 lines, 10 records; grouped by {kind}"
                    self.assertEqual(out.splitlines()[0], head + (" (UTC)" if kind == "day" else ""))
                    self.assertEqual(total(out), (4, 2))
                    self.assertEqual(groups(out), want, out)
        status, out, err = report(self.log)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0], "Record files: 1, 10 lines, 10 records; no grouping")
        self.assertEqual(groups(out), [])

    def test_window(self):
        cases = [
            (["--since", "2027-03-02"], (2, 1),
             "Only cards that ended at or after 2027-03-02T00:00:00.000Z (2 cards outside left out)"),
            (["--since=2027-03-02T08:00:04Z"], (2, 1),
             "Only cards that ended at or after 2027-03-02T08:00:04.000Z (2 cards outside left out)"),
            (["--until", "2027-03-02T08:00:04Z"], (2, 1),
             "Only cards that ended before 2027-03-02T08:00:04.000Z (2 cards outside left out)"),
            (["--until=2027-03-02 09:00+01:00"], (2, 1),
             "Only cards that ended before 2027-03-02T08:00:00.000Z (2 cards outside left out)"),
            (["--since", "2027-03-02", "--until", "2027-03-03"], (1, 1),
             "Only cards that ended at or after 2027-03-02T00:00:00.000Z and before 2027-03-03T00:00:00.000Z "
             "(3 cards outside left out)"),
        ]
        for args, figures, line in cases:
            with self.subTest(args=args):
                status, out, err = report(*args, self.log)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.splitlines()[1], line)
                self.assertEqual(total(out), figures)

    def test_html_page(self):
        _, plain, _ = report("--by", "batch", self.log)
        for i, args in enumerate((["--html", "p0.html"], ["--html=p1.html"])):
            with self.subTest(args=args):
                status, out, err = report(*args, "--by", "batch", self.log, cwd=self.dir)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, plain)  # the text report as without the page
                with open(os.path.join(self.dir, f"p{i}.html"), encoding="utf-8") as f:
                    page = f.read()
                self.assertTrue(page.startswith("<!DOCTYPE html>\n"))
                self.assertTrue(page.endswith("</main></body></html>\n"))
                self.assertIn("; grouped by batch;", page)
                for title in ("Batch b1", "Batch b2", "Batch (none)"):
                    self.assertIn(f"<h3>{title}</h3>", page)
        self.assertEqual(sorted(os.listdir(self.dir)), ["p0.html", "p1.html", "r.jsonl"])

    def test_control_chart_intervals(self):
        # Cards over 2 days: hours unless told; a card 9 days later: days
        # unless told.
        later = os.path.join(self.dir, "later.jsonl")
        with open(self.log, encoding="ascii") as f, open(later, "w", encoding="ascii") as g:
            g.write(f.read() + '{"record":"card","session":"x","card":1,"end":"2027-03-10T08:00:00.000Z",'
                    '"duration_ms":3000,"code":0}\n')
        head = r"^Control chart \(p-chart\) of the failed share per %s \(UTC\): centre line [\d.]+ %% " \
               r"\(\d+ failed of \d+ cards in (\d+) %ss with cards\)"
        for path, args, per, points in ((self.log, [], "hour", 3), (self.log, ["--interval", "day"], "day", 3),
                                        (self.log, ["--interval=hour"], "hour", 3), (later, [], "day", 4),
                                        (later, ["--interval", "hour"], "hour", 4), (later, ["--interval=day"], "day", 4)):
            with self.subTest(path=os.path.basename(path), args=args):
                status, out, err = report(*args, path)
                self.assertEqual(err, "")
                m = re.search(head % (per, per), out, re.M)
                self.assertTrue(m, out)
                self.assertEqual(int(m.group(1)), points)

    def test_targets(self):
        # 4 cards, 2 passed (50 %); cycles 3, 4, 3 and 3 s.
        for args, below in ((["--target-yield", "60"], True), (["--target-yield=50.001"], True),
                            (["--target-yield", "50"], False), (["--target-yield=0"], False),
                            (["--target-yield", "100"], True)):
            with self.subTest(args=args):
                status, out, err = report(*args, "--by", "fixture", self.log)
                self.assertEqual(err, "")
                target = args[-1].split("=")[-1]
                shown = "%.1f %%" % float(target)
                self.assertIn(f"\nTarget yield {shown}: the total {'below it' if below else 'at or above it'}", out)
                self.assertEqual(f"  Below the target yield of {shown}\n" in out.split("\n\nFixture F1\n")[0], below)
        _, plain, _ = report(self.log)
        self.assertNotIn("Target yield", plain)
        self.assertNotIn("Cycle limit", plain)
        for args, over in ((["--cycle-limit", "3.5"], 1), (["--cycle-limit=2.999"], 4), (["--cycle-limit", "4"], 0),
                           (["--cycle-limit=3"], 1)):
            with self.subTest(args=args):
                status, out, err = report(*args, self.log)
                self.assertEqual(err, "")
                limit = "%.3f s" % float(args[-1].split("=")[-1])
                self.assertIn(f"\nCycle limit {limit}: {over} of 4 cards over it ({25 * over:.1f} %)\n", out)
                self.assertIn(f"\n  Cycle time over the limit of {limit}: {over} cards ({25 * over:.1f} %)\n", out)
        # On the page: the target's line on the yield chart, the limit's on
        # the histogram.
        page = os.path.join(self.dir, "p.html")
        report("--target-yield", "60", "--cycle-limit", "3.5", "--html", page, self.log)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        self.assertRegex(html, r'<svg id="yield-chart".*<line class="target"')
        self.assertRegex(html, r'<svg id="cycle-chart".*<line class="limit-line"')

    def test_help_and_version(self):
        status, usage, err = report("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(usage.startswith("Usage: intlzr-report [OPTION]... FILE...\n"), usage)
        self.assertTrue(usage.endswith("See intlzr-report(1).\n"), usage)
        for option in ("--by KIND", "--since TIME", "--until TIME", "--html FILE", "--interval hour|day",
                       "--target-yield PERCENT", "--cycle-limit SECONDS", "--database URL", "-h, --help", "--version"):
            self.assertIn("\n  " + option, usage)
        # Ends the program before any file is read or any other option taken.
        for args in (["-h"], ["--help", "nope.jsonl"], [self.log, "--help", "--bye"]):
            with self.subTest(args=args):
                self.assertEqual(report(*args), (0, usage, ""))
        status, out, err = report("--version", "nope.jsonl")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"\Aintlzr-report \d+\.\d+\S*( \([\w.-]+\))?\n\Z")

    def test_names_that_look_like_options(self):
        dashed = os.path.join(self.dir, "-r.jsonl")
        os.rename(self.log, dashed)
        os.symlink("-r.jsonl", os.path.join(self.dir, "-"))
        # After '--' every argument is a file, '-' is a file anywhere.
        for args in (["--", "-r.jsonl"], ["-"], ["--by", "batch", "--", "-r.jsonl", "-"]):
            with self.subTest(args=args):
                status, out, err = report(*args, cwd=self.dir)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(total(out), (4, 2))
        status, out, err = report("-r.jsonl", cwd=self.dir)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "intlzr-report: unknown option -r.jsonl; see intlzr-report --help.\n")

    def test_refused(self):
        cases = [
            (["--by"], "--by needs a value"),
            (["--since"], "--since needs a value"),
            (["--until"], "--until needs a value"),
            (["--html"], "--html needs a value"),
            (["--database"], "--database needs a value"),
            (["--html=", "r.jsonl"], "--html needs a file name"),
            (["--by=", "r.jsonl"], "--by takes session, day, batch, operator, fixture, station, device or shift, not ''"),
            (["--by", "Session", "r.jsonl"],
             "--by takes session, day, batch, operator, fixture, station, device or shift, not 'Session'"),
            (["--since", "2027-02-29", "r.jsonl"],
             "--since takes an ISO 8601 time such as 2026-12-24 or 2026-12-24T08:00:00Z, not '2027-02-29'"),
            (["--until=2027-03-01T24:00", "r.jsonl"],
             "--until takes an ISO 8601 time such as 2026-12-24 or 2026-12-24T08:00:00Z, not '2027-03-01T24:00'"),
            (["-x", "r.jsonl"], "unknown option -x"),
            (["--by-day", "r.jsonl"], "unknown option --by-day"),
            (["--bye=1", "r.jsonl"], "unknown option --bye"),
            (["---=1", "r.jsonl"], "unknown option ---"),  # the name is what comes before '='
            (["--database", "postgresql://127.0.0.1:1/x", "r.jsonl"],
             "--database takes no record file: the report is over the database"),
            ([], "no record file named"),
            (["--interval"], "--interval needs a value"),
            (["--target-yield"], "--target-yield needs a value"),
            (["--cycle-limit"], "--cycle-limit needs a value"),
        ] + [
            (["--interval", v, "r.jsonl"], f"--interval takes hour or day, not '{v}'") for v in ("week", "Day", "", "hours")
        ] + [
            (["--target-yield", v, "r.jsonl"],
             f"--target-yield takes a yield in per cent from 0 to 100 such as 98 or 97.5, not '{v}'")
            for v in ("101", "100.001", "-1", "98%", "97,5", "98.", ".5", "9.8765", "", "nan", "1e2", " 98", "+98")
        ] + [
            (["--cycle-limit=" + v, "r.jsonl"],
             f"--cycle-limit takes a cycle time in seconds above 0 (at most a week) such as 4 or 4.5, not '{v}'")
            for v in ("0", "0.000", "-4", "4s", "4,5", "4.0001", "604800.001", "99999999999999999999", "inf", "")
        ]
        for args, why in cases:
            with self.subTest(args=args):
                self.assertEqual(report(*args, cwd=self.dir),
                                 (2, "", f"intlzr-report: {why}; see intlzr-report --help.\n"))

    def test_database_that_cannot_be_reached(self):
        # Nothing listens on port 1: libpq's reason is shown, nothing else.
        status, out, err = report("--database", "postgresql://127.0.0.1:1/x?connect_timeout=10")
        self.assertEqual((status, out), (2, ""))
        self.assertRegex(err, r"\Aintlzr-report: the database cannot give the report: .*[Cc]onnection refused")
        self.assertEqual(err.count("\n"), 1, err)  # libpq's lines as one, its control bytes shown as \xNN
        # One card's history likewise: the reason, and the status of a
        # failure (not that of a card no record has).
        status, out, err = report("--card", "ZC-1", "--database", "postgresql://127.0.0.1:1/x?connect_timeout=10")
        self.assertEqual((status, out), (2, ""))
        self.assertRegex(err, r"\Aintlzr-report: the database cannot give the card's history: .*[Cc]onnection refused")
        self.assertEqual(err.count("\n"), 1, err)

    def test_lines_not_taken_on_standard_error(self):
        # Up to 100 named, then one line saying that there are more; the
        # report counts them all.
        for bad, named in ((99, 99), (100, 100), (101, 100), (250, 100)):
            with self.subTest(bad=bad):
                path = os.path.join(self.dir, "bad.jsonl")
                with open(self.log, encoding="ascii") as f, open(path, "w", encoding="ascii") as g:
                    g.write(f.read() + "junk\n" * bad)
                status, out, err = report(path)
                self.assertEqual(status, 1)
                want = "".join(f"intlzr-report: {path}:{11 + i}: not JSON\n" for i in range(named))
                if bad > named:
                    want += "intlzr-report: more lines not taken: the report counts them all.\n"
                self.assertEqual(err, want)
                self.assertIn(f"\nLines not taken: {bad} ({bad} not JSON)\n", out)
                self.assertEqual(total(out), (4, 2))

    def test_page_removed_at_a_signal_with_standard_input_closed(self):
        # Started with no standard input, the page's temporary file is made
        # as descriptor 0: SIGXFSZ in the middle of its write still removes
        # it, and the program ends by the signal.
        folder = os.path.join(self.dir, "d")
        os.mkdir(folder)

        def no_input_small_files():
            os.close(0)
            resource.setrlimit(resource.RLIMIT_FSIZE, (2048, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        run = subprocess.run([INTLZR_REPORT, "--html", os.path.join(folder, "report.html"), self.log],
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")}, preexec_fn=no_input_small_files,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, -signal.SIGXFSZ, run.stderr)
        self.assertEqual(os.listdir(folder), [])

    def test_page_not_made_durable(self):
        # fchmod, fsync or close of the page's temporary file failing (a
        # failing disk): the page is not put in place, nothing is left, nothing is
        # printed, status 2.
        folder = os.path.join(self.dir, "d")
        os.mkdir(folder)
        page = os.path.join(folder, "report.html")
        for what, env in (("fchmod", {"INTLZR_FAIL_FCHMOD": "1"}), ("fsync", {"INTLZR_FAIL_FSYNC": "1"}),
                          ("close", {"INTLZR_FAIL_CLOSE": ".report.html."})):
            with self.subTest(what):
                env = dict(env, LD_PRELOAD=FAILING_CALLS, ASAN_OPTIONS="verify_asan_link_order=0",
                           PATH=os.environ.get("PATH", "/usr/bin:/bin"))
                run = subprocess.run([INTLZR_REPORT, "--html", page, self.log], env=env, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertEqual(run.stderr, f"intlzr-report: the HTML report {page} cannot be written: "
                                             "Input/output error.\n")
                self.assertEqual(os.listdir(folder), [])
        # Without the failures, the page is there.
        self.assertEqual(report("--html", page, self.log)[0], 0)
        self.assertEqual(os.listdir(folder), ["report.html"])


def report_in(env, *args, cwd=None):
    """report() with more of the environment (TZ, ZEMBREL_SHIFTS)."""
    run = subprocess.run([INTLZR_REPORT, *args], env=dict(env, PATH=os.environ.get("PATH", "/usr/bin:/bin")),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60, cwd=cwd)
    return run.returncode, run.stdout, run.stderr


class ShiftsIdleCsvOptions(unittest.TestCase):
    """--by shift, --shifts and ZEMBREL_SHIFTS, --idle-after, --csv and
    --csv-codes: each through a case that fails when the option does
    nothing."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.log = os.path.join(self.dir, "r.jsonl")
        record_file(self.log)

    def tearDown(self):
        self.tmp.cleanup()

    def test_shift_calendars(self):
        utc = {"TZ": "UTC"}
        cases = [
            # The default calendar, then --shifts, ZEMBREL_SHIFTS, --shifts
            # over ZEMBREL_SHIFTS; the cards end at 08:00 UTC.
            (utc, [], "06:00,14:00,22:00", ["2027-03-01 06:00", "2027-03-02 06:00", "2027-03-03 06:00"]),
            (utc, ["--shifts", "09:00"], "09:00", ["2027-02-28 09:00", "2027-03-01 09:00", "2027-03-02 09:00"]),
            (dict(utc, ZEMBREL_SHIFTS="08:00,20:00"), [], "08:00,20:00",
             ["2027-03-01 08:00", "2027-03-02 08:00", "2027-03-03 08:00"]),
            (dict(utc, ZEMBREL_SHIFTS="08:00,20:00"), ["--shifts=07:00,19:00"], "07:00,19:00",
             ["2027-03-01 07:00", "2027-03-02 07:00", "2027-03-03 07:00"]),
            # In Tokyo (UTC+9, no change of the clocks) 08:00 UTC is 17:00.
            ({"TZ": "Asia/Tokyo"}, [], "06:00,14:00,22:00",
             ["2027-03-01 14:00", "2027-03-02 14:00", "2027-03-03 14:00"]),
        ]
        for env, args, calendar, names in cases:
            with self.subTest(env=env, args=args):
                status, out, err = report_in(env, "--by", "shift", *args, self.log)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.splitlines()[0], "Record files: 1, 10 lines, 10 records; grouped by shift "
                                 f"({calendar}, local time of {env['TZ']})")
                self.assertEqual([title.split(" (")[0] for title, _, _ in groups(out)],
                                 [f"Shift {n}" for n in names], out)
                self.assertEqual([c for _, c, _ in groups(out)], [2, 1, 1])

    def test_shift_calendars_refused(self):
        for env, args, why in [
            ({}, ["--shifts", "6:00"], "--shifts takes the shifts' start times, HH:MM in the order of the day, "
             "separated by commas (such as 06:00,14:00,22:00): '6:00' is not a start time HH:MM (two digits each, "
             "such as 06:00)"),
            ({}, ["--shifts="], "--shifts takes the shifts' start times, HH:MM in the order of the day, separated "
             "by commas (such as 06:00,14:00,22:00): no start time given"),
            ({"ZEMBREL_SHIFTS": "22:00,06:00"}, [], "ZEMBREL_SHIFTS takes the shifts' start times, HH:MM in the "
             "order of the day, separated by commas (such as 06:00,14:00,22:00): '06:00' does not come after the "
             "start before it (the starts go in the order of the day, each once)"),
            ({"ZEMBREL_SHIFTS": ""}, [], "ZEMBREL_SHIFTS takes the shifts' start times, HH:MM in the order of the "
             "day, separated by commas (such as 06:00,14:00,22:00): no start time given"),
            ({}, ["--shifts", "06:00,25:00"], "--shifts takes the shifts' start times, HH:MM in the order of the "
             "day, separated by commas (such as 06:00,14:00,22:00): '25:00' is not a time of day (00:00 to 23:59)"),
            ({}, ["--shifts", "06:00,\x1b[2J"], "--shifts takes the shifts' start times, HH:MM in the order of the "
             "day, separated by commas (such as 06:00,14:00,22:00): '\\x1B[2J' is not a start time HH:MM (two "
             "digits each, such as 06:00)"),
        ]:
            with self.subTest(env=env, args=args):
                self.assertEqual(report_in(env, "--by", "shift", *args, "r.jsonl", cwd=self.dir),
                                 (2, "", f"intlzr-report: {why}; see intlzr-report --help.\n"))
        # A bad ZEMBREL_SHIFTS is overruled by a good --shifts.
        self.assertEqual(report_in({"ZEMBREL_SHIFTS": "x"}, "--shifts", "06:00", self.log)[0], 0)

    def test_idle_after(self):
        # The cards end a day apart: two stops over 300 s, none over a day
        # (86392 s from one day's last card to the next day's seating).
        for args, stops, bound in (([], 2, "5 min 00 s"), (["--idle-after", "86400"], 0, "24 h 00 min"),
                                   (["--idle-after=86391"], 2, "23 h 59 min")):
            with self.subTest(args=args):
                status, out, err = report_in({}, *args, self.log)
                self.assertEqual((status, err), (0, ""))
                line = [l for l in out.splitlines() if l.startswith("  Time on the bench:")][0]
                self.assertTrue(line.endswith(f" in {stops} stop(s) over {bound}"), line)
        for value in ("0", "86401", "5s", "", "-1", "1e3", " 5", "+5", "99999999999999999999"):
            with self.subTest(value=value):
                self.assertEqual(report_in({}, "--idle-after", value, "r.jsonl", cwd=self.dir),
                                 (2, "", "intlzr-report: --idle-after takes whole seconds from 1 to 86400 (a stop is "
                                         f"a longer gap between cards), not '{value}'; see intlzr-report --help.\n"))

    def test_csv_files(self):
        _, plain, _ = report_in({}, "--by", "batch", self.log)
        for args in (["--csv", "g.csv", "--csv-codes", "c.csv"], ["--csv=g.csv", "--csv-codes=c.csv"]):
            with self.subTest(args=args):
                status, out, err = report_in({}, "--by", "batch", *args, self.log, cwd=self.dir)
                self.assertEqual((status, err, out), (0, "", plain))
                with open(os.path.join(self.dir, "g.csv"), "rb") as f:
                    rows = f.read().split(b"\r\n")
                self.assertEqual(rows[-1], b"")
                self.assertEqual([r.split(b",")[:2] for r in rows[1:-1]],
                                 [[b"group", b"b1"], [b"group", b"b2"], [b"group", b"(none)"], [b"total", b"Total"]])
                with open(os.path.join(self.dir, "c.csv"), "rb") as f:
                    self.assertEqual(f.read(), b"row,group,code,stage,key,meaning,count,share_percent\r\n"
                                               b"group,b1,-5,release,,m,1,100.0\r\n"
                                               b"group,(none),-7,release,,m,1,100.0\r\n"
                                               b"total,Total,-5,release,,m,1,50.0\r\n"
                                               b"total,Total,-7,release,,m,1,50.0\r\n")
                os.unlink(os.path.join(self.dir, "g.csv"))
                os.unlink(os.path.join(self.dir, "c.csv"))
        # Refused: no name, two outputs in one file, a record file; a file
        # that cannot be written prints nothing.
        for args, why in [
            (["--csv="], "--csv needs a file name"),
            (["--csv-codes", ""], "--csv-codes needs a file name"),
            (["--csv", "x.csv", "--csv-codes", "x.csv"], "--csv and --csv-codes name one file, x.csv: name two files"),
            (["--html", "x", "--csv", "x"], "--html and --csv name one file, x: name two files"),
            (["--csv", "r.jsonl"], "--csv r.jsonl names the record file r.jsonl, which the CSV would replace: "
             "name another file"),
            (["--csv-codes", "./r.jsonl"], "--csv-codes ./r.jsonl names the record file r.jsonl, which the CSV would "
             "replace: name another file"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(report_in({}, *args, "r.jsonl", cwd=self.dir),
                                 (2, "", f"intlzr-report: {why}; see intlzr-report --help.\n"))
        status, out, err = report_in({}, "--csv", "no/such/folder/g.csv", "r.jsonl", cwd=self.dir)
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("intlzr-report: the CSV file no/such/folder/g.csv cannot be written: "), err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["r.jsonl"])


if __name__ == "__main__":
    INTLZR_REPORT, FAILING_CALLS = map(os.path.abspath, sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)
