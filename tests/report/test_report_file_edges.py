"""intlzr-report at the edges of its files: a card that ends exactly at
midnight belongs to the day it starts, a last line longer than the report
takes is listed where it is, and a last line cut off in one file never runs
into the first line of the next; a group past the most stops the report.

Run by CTest: test_report_file_edges.py INTLZR_REPORT
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

INTLZR_REPORT = ""
SID = "2027-03-01T08:00:00.000Z/11"


def session(sid=SID, start="2027-03-01T08:00:00.000Z"):
    return ('{"record":"session","session":"%s","check_values":["FE006512"],"start":"%s"}\n' % (sid, start))


def card(n, end, sid=SID):
    return ('{"record":"card","session":"%s","card":%d,"end":"%s","duration_ms":3000,"code":0,"passed":true,'
            '"meaning":"m","stage":"release"}\n' % (sid, n, end))


class FileEdges(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        return path

    def report(self, *args):
        run = subprocess.run([INTLZR_REPORT, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=60, cwd=self.dir.name)
        return run.returncode, run.stdout, run.stderr

    def test_a_card_ending_at_midnight_is_the_new_days(self):
        self.write("r.jsonl", session() + card(1, "2027-03-01T23:59:59.999Z") + card(2, "2027-03-02T00:00:00.000Z")
                   + card(3, "2027-03-02T00:00:00.001Z") + card(4, "2027-03-03T00:00:00.000Z"))
        status, out, err = self.report("--by", "day", "r.jsonl")
        self.assertEqual(status, 0, err)
        days = re.findall(r"^(?:Day )?(\d{4}-\d\d-\d\d)[^\n]*\n  Cards (\d+):", out, re.M)
        self.assertEqual(days, [("2027-03-01", "1"), ("2027-03-02", "2"), ("2027-03-03", "1")], out)

    def test_one_group_past_the_most_stops_the_report_and_says_why(self):
        # 400,001 sessions --by session: no report at all (no figures of a
        # part of the records), the status of a failure, the way out named.
        # The next file is not read.
        with open(os.path.join(self.dir.name, "g.jsonl"), "w", encoding="ascii") as f:
            f.write("".join('{"record":"card","session":"s%d","card":1,"end":"2027-03-01T08:00:00.000Z","code":0}\n'
                            % i for i in range(400001)))
        status, out, err = self.report("--by", "session", "g.jsonl", "missing.jsonl")
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "intlzr-report: g.jsonl stops the report: more than 400000 groups --by session: the "
                              "report keeps each group's figures until its end (about 1 KB a group) and would need "
                              "more than 1 GB of memory; group by something coarser (day, batch, fixture, station, "
                              "device) or take a --since/--until window.\n")

    def test_a_last_line_too_long_without_its_newline_is_listed_where_it_is(self):
        self.write("r.jsonl", session() + card(1, "2027-03-01T09:00:00.000Z") + "x" * 70000)
        status, out, err = self.report("r.jsonl")
        self.assertEqual(status, 1, err)  # some lines not taken
        self.assertIn("Not taken: 1 line(s) (1 too long)", out)
        self.assertIn("\nLines not taken: 1 (1 too long)\n  r.jsonl:3: a line longer than 64 KiB (not a record)\n", out)
        self.assertIn("r.jsonl:3: a line longer than 64 KiB (not a record)", err)

    def test_a_line_cut_off_at_the_end_of_one_file_never_joins_the_next_files_first(self):
        self.write("a.jsonl", session() + card(1, "2027-03-01T09:00:00.000Z") + '{"record":"card","ses')
        sid2 = "2027-03-05T08:00:00.000Z/12"
        self.write("b.jsonl", card(1, "2027-03-05T09:00:00.000Z", sid2) + session(sid2, "2027-03-05T08:00:00.000Z")
                   + card(2, "2027-03-05T09:00:05.000Z", sid2))
        status, out, err = self.report("a.jsonl", "b.jsonl")
        self.assertEqual(status, 1, err)  # some lines not taken
        self.assertTrue(out.startswith("Record files: 2, 6 lines, 5 records; no grouping\n"), out)
        self.assertIn("\nTotal\n  Cards 3: passed 3, failed 0, yield 100.0 %\n", out)
        self.assertIn("\nLines not taken: 1 (1 cut off)\n  a.jsonl:3: ", out)
        self.assertNotIn("b.jsonl:1:", out + err)


if __name__ == "__main__":
    INTLZR_REPORT = sys.argv.pop(1)
    unittest.main()
