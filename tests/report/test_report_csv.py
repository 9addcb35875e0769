"""intlzr-report's CSV files read back by Python's csv module and matched,
figure by figure, to the text report of the same run: the groups' table
(--csv) and the result codes (--csv-codes), over records with hostile names
(quotes, commas, line breaks, a leading = + - @, tab or CR), a key 0, and a group of more than a
thousand cards.

Run by CTest: test_report_csv.py INTLZR_REPORT
"""
import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

INTLZR_REPORT = ""

HOSTILE = ['=HYPERLINK("http://example.invalid/","x")', 'a,b "c"', "line\nbreak", "-5", "@SUM(A1)", "+1",
           "cr\rhere", "\ttab first", "\rcr first", "plain"]


def printable(text):
    """The text report's Printable: bytes outside 0x20..0x7E as \\xNN."""
    return "".join(c if 0x20 <= ord(c) < 0x7F else "".join(f"\\x{b:02X}" for b in c.encode()) for c in text)


def duration(ms):
    """The text report's Duration."""
    s = ms // 1000
    if s >= 3600:
        return f"{s // 3600} h {s // 60 % 60:02d} min"
    if s >= 60:
        return f"{s // 60} min {s % 60:02d} s"
    return f"{ms / 1000:.1f} s"


def ms(seconds):
    whole, frac = seconds.split(".")
    return int(whole) * 1000 + int(frac)


def records(path):
    """Sessions of each hostile batch name: cards a few seconds apart with
    stops of minutes, failures of two codes; 'plain' with 1,200 cards."""
    t0 = 1_800_000_000_000  # 2027-01-15T08:00:00Z
    lines = []
    card_time = t0
    for n, batch in enumerate(HOSTILE):
        sid = f"2027-01-15T08:00:00.000Z/{100 + n}"
        lines.append(json.dumps({"record": "session", "session": sid, "batch": batch, "operator": batch,
                                 "fixture": f"F{n % 2}", "check_values": ["FE006512"]}))
        count = 1200 if batch == "plain" else 5 + n
        for c in range(1, count + 1):
            card_time += 4000 + (c % 7) * 1000 + (600_000 if c % 4 == 0 else 0)
            code = 0 if c % 5 else (-5 if c % 2 else -1)
            rec = {"record": "card", "session": sid, "card": c,
                   "end": _iso(card_time), "duration_ms": 3000 + c * 37 % 2000, "code": code,
                   "passed": code == 0, "stage": "key" if code == -5 else "link" if code else "release",
                   "meaning": f"words, \"{batch}\"" if code else "all stages passed"}
            if code == -5:
                rec["key"] = 2 if n % 2 else 0  # key 0 is a key: written as the text report writes it
            lines.append(json.dumps(rec))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def _iso(ms_):
    import datetime
    d = datetime.datetime.fromtimestamp(ms_ / 1000, datetime.timezone.utc)
    return d.strftime("%Y-%m-%dT%H:%M:%S.") + f"{ms_ % 1000:03d}Z"


def blocks(text):
    """The text report's groups: {title: block}."""
    out = {}
    for b in text.split("\n\n")[1:]:
        title, _, rest = b.partition("\n")
        if rest.startswith("  Cards "):
            out[title] = rest
    return out


def unformula(cell):
    return cell[1:] if cell[:2] in ("'=", "'+", "'-", "'@", "'\r", "'\t") else cell


class CsvReadBack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.log = os.path.join(d, "r.jsonl")
        records(cls.log)
        run = subprocess.run([INTLZR_REPORT, "--by", "batch", "--idle-after", "60", "--csv", "g.csv",
                              "--csv-codes", "c.csv", cls.log], cwd=d, capture_output=True, timeout=60,
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "de_DE.UTF-8"})
        assert run.returncode == 0, run.stderr
        cls.text = run.stdout.decode()
        with open(os.path.join(d, "g.csv"), "rb") as f:
            cls.groups_bytes = f.read()
        with open(os.path.join(d, "c.csv"), "rb") as f:
            cls.codes_bytes = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def read(self, raw):
        return list(csv.DictReader(io.StringIO(raw.decode("utf-8"), newline=""), strict=True))

    def test_rfc_4180_on_the_wire(self):
        for raw in (self.groups_bytes, self.codes_bytes):
            # Every record ends in CR LF; a bare LF or CR only inside quotes.
            self.assertTrue(raw.endswith(b"\r\n"))
            rows = list(csv.reader(io.StringIO(raw.decode(), newline=""), strict=True))
            self.assertEqual(len({len(r) for r in rows}), 1, "every row as many fields as the header")
        self.assertIn(b'"\'=HYPERLINK(""http://example.invalid/"",""x"")"', self.groups_bytes)
        self.assertIn(b'"a,b ""c"""', self.groups_bytes)
        self.assertIn(b'"line\nbreak"', self.groups_bytes)
        self.assertIn(b'"cr\rhere"', self.groups_bytes)
        self.assertIn(b",'-5,", self.groups_bytes)
        self.assertIn(b",'@SUM(A1),", self.groups_bytes)
        self.assertIn(b",'+1,", self.groups_bytes)
        self.assertIn(b",'\ttab first,", self.groups_bytes)
        self.assertIn(b",\"'\rcr first\",", self.groups_bytes)
        # Our own numbers are never made text: the codes keep their sign.
        self.assertIn(b",-5,key,2,", self.codes_bytes)
        self.assertIn(b",-5,key,0,", self.codes_bytes)
        self.assertNotIn(b",'-5,key", self.codes_bytes)

    def test_no_cell_is_a_formula(self):
        for raw in (self.groups_bytes, self.codes_bytes):
            header, *rows = list(csv.reader(io.StringIO(raw.decode(), newline=""), strict=True))
            numeric = re.compile(r"-?\d+(\.\d+)?\Z")
            for row in rows:
                for name, cell in zip(header, row):
                    if cell[:1] in ("=", "+", "@", "\t", "\r") or (cell[:1] == "-" and not numeric.match(cell)):
                        self.fail(f"{name}: {cell!r} could run as a formula")

    def test_groups_match_the_text_report(self):
        rows = self.read(self.groups_bytes)
        texts = blocks(self.text)
        self.assertEqual([r["row"] for r in rows], ["group"] * len(HOSTILE) + ["total"])
        self.assertEqual(sorted(unformula(r["group"]) for r in rows[:-1]), sorted(HOSTILE))
        checked = 0
        for r in rows:
            name = unformula(r["group"])
            title = "Total" if r["row"] == "total" else "Batch " + printable(name)
            b = texts[title]
            m = re.search(r"  Cards (\d+): passed (\d+), failed (\d+), yield ([\d.]+) %", b)
            self.assertEqual((r["cards"], r["passed"], r["failed"], r["yield_percent"]), m.groups(), title)
            m = re.search(r"median ([\d.]+) s, 95th percentile ([\d.]+) s, longest ([\d.]+) s \((\d+) cards\)", b)
            self.assertEqual((r["cycle_median_s"], r["cycle_p95_s"], r["cycle_longest_s"], r["cycle_cards"]),
                             m.groups(), title)
            m = re.search(r"Cards per hour while running: ([\d.]+) \((\d+) cards in (.+) of sessions running\)", b)
            self.assertEqual((r["cards_per_hour_sessions_running"], duration(ms(r["sessions_running_s"]))),
                             (m.group(1), m.group(3)), title)
            m = re.search(r"Time on the bench: (.+) \(first card seated to last card's end\): working (.+), "
                          r"idle (.+) in (\d+) stop\(s\) over 1 min 00 s\n", b)
            self.assertEqual(m.groups(), (duration(ms(r["wall_s"])), duration(ms(r["working_s"])),
                                          duration(ms(r["idle_s"])), r["stops"]), title)
            self.assertEqual(ms(r["wall_s"]), ms(r["working_s"]) + ms(r["idle_s"]))
            m = re.search(r"Cards per hour: ([\d.]+) over the time working, ([\d.]+) over wall time", b)
            self.assertEqual(m.groups(), (r["cards_per_hour_working"], r["cards_per_hour_wall"]), title)
            stops = re.findall(r"\n    (.+) from (\S+) to (\S+), after ([^\n]+?)(?:, before ([^\n]+))?(?=\n|$)", b)
            self.assertGreater(len(stops), 0, title)
            for i, (long_, from_, to, after, before) in enumerate(stops, 1):
                self.assertEqual((duration(ms(r[f"stop{i}_s"])), r[f"stop{i}_from"], r[f"stop{i}_to"],
                                  printable(r[f"stop{i}_after"])), (long_, from_, to, after), title)
                self.assertEqual(printable(r[f"stop{i}_before"]), before or after, title)
            self.assertEqual(r[f"stop{len(stops) + 1}_from"] if len(stops) < 5 else "", "")
            m = re.search(r"Key check values: (\S+) \((\d+) cards\)", b)
            self.assertEqual(r["key_check_values"], f"{m.group(1)}: {m.group(2)}")
            self.assertEqual(r["alarms_raised"], "0")
            checked += 1
        self.assertEqual(checked, len(HOSTILE) + 1)
        # More than a thousand cards: no thousands separator.
        plain = [r for r in rows if r["group"] == "plain"][0]
        self.assertEqual(plain["cards"], "1200")
        self.assertNotIn(",", plain["cards_per_hour_working"])

    def test_codes_match_the_text_report(self):
        rows = self.read(self.codes_bytes)
        texts = blocks(self.text)
        seen = 0
        for title, b in texts.items():
            lines = re.findall(r"\n +(\d+) +([\d.]+)% +[\d.]+% +(-?\d+)  (\S+) *(\d*) +(.*)", b)
            if title == "Total":
                mine = [r for r in rows if r["row"] == "total"]
            else:
                mine = [r for r in rows if r["row"] == "group" and "Batch " + printable(unformula(r["group"])) == title]
            self.assertEqual(len(mine), len(lines), title)
            for r, (count, share, code, stage, key, meaning) in zip(mine, lines):
                self.assertEqual((r["count"], r["share_percent"], r["code"], r["stage"], r["key"],
                                  printable(unformula(r["meaning"]))), (count, share, code, stage, key, meaning),
                                 title)
                seen += 1
        self.assertGreater(seen, len(HOSTILE))


if __name__ == "__main__":
    INTLZR_REPORT = os.path.abspath(sys.argv[1])
    del sys.argv[1:2]
    unittest.main(verbosity=2)
