"""The man pages and --help list the same options and settings.

Run by CTest: test_manpages.py INTLZR ZEMBREL_BENCH INTLZR_REPORT MAN_DIR [PROGRAM...]
"""
import os
import re
import subprocess
import sys
import unittest

import helptext

PROGRAMS = {}  # name -> path of the built program
MAN_DIR = ""


class ManPagesMatchHelp(unittest.TestCase):
    def test_each_program(self):
        for name, program in PROGRAMS.items():
            with self.subTest(program=name):
                with open(os.path.join(MAN_DIR, name + ".1"), encoding="utf-8") as f:
                    man = helptext.from_man(f.read())
                shown = helptext.from_help(helptext.help_text(program))
                self.assertTrue(shown[0], f"{name} --help lists no option")
                self.assertEqual(helptext.differences(shown, man), [])


class ManPagesRender(unittest.TestCase):
    """Both pages render without a single warning, as groff and man see them."""

    def test_no_warnings(self):
        for name in PROGRAMS:
            page = os.path.join(MAN_DIR, name + ".1")
            for how in (["groff", "-ww", "-man", "-z", page], ["man", "--warnings", "-E", "UTF-8", "-l", page]):
                with self.subTest(page=name, tool=how[0]):
                    run = subprocess.run(how, env={"PATH": os.environ["PATH"], "LC_ALL": "C.UTF-8", "MANWIDTH": "80"},
                                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))


class Pointers(unittest.TestCase):
    """Where --help and the man pages send a reader."""

    def test_zembrel_bench_help_names_its_man_page_and_takes_h(self):
        bench = PROGRAMS["zembrel-bench"]
        shown = helptext.help_text(bench)
        self.assertIn("-h, --help", shown)
        self.assertIn("man zembrel-bench", shown)
        for source in (".cpp", ".h ", ".md", "bench/"):
            self.assertNotIn(source, shown)
        short = subprocess.run([bench, "-h"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=30, env={"PATH": os.environ["PATH"], "ZEMBREL_DEVICE": "sim"})
        self.assertEqual((short.returncode, short.stdout), (0, shown))

    def test_intlzr_files_names_the_record_and_the_trace_file(self):
        with open(os.path.join(MAN_DIR, "intlzr.1"), encoding="utf-8") as f:
            page = f.read()
        files = page[page.index(".SH FILES"):]
        files = files[:files.index("\n.SH ", 1)]
        for name in ("ZEMBREL_LOG", "\\-\\-log", "ZEMBREL_TRACE", "\\-\\-trace"):
            self.assertIn(name, files)


class ExitStatuses(unittest.TestCase):
    """intlzr's --help and man page give the same statuses, and each status
    the same files."""

    FILES = re.compile(r"record file|trace file|--explain-trace")

    def test_intlzr(self):
        with open(os.path.join(MAN_DIR, "intlzr.1"), encoding="utf-8") as f:
            man = helptext.exit_statuses_from_man(f.read())
        shown = helptext.exit_statuses_from_help(helptext.help_text(PROGRAMS["intlzr"]))
        self.assertEqual(sorted(shown), sorted(man))
        self.assertIn("trace file", shown["2"])
        for status, words in shown.items():
            with self.subTest(status=status):
                self.assertEqual(sorted(set(self.FILES.findall(words))),
                                 sorted(set(self.FILES.findall(" ".join(man[status].split())))))

    def test_reading(self):
        help_text = ("Exit status:\n  0      fine\n  2      the record file\n         or the trace file\n"
                     "Other:\n  9      not a status\n")
        man = ".SH EXIT STATUS\n.TP\n.B 0\nFine.\n.TP\n.BI 128+ n\nStopped.\n.SH FILES\n.TP\n.B 9\n"
        self.assertEqual(helptext.exit_statuses_from_help(help_text),
                         {"0": "fine", "2": "the record file or the trace file"})
        self.assertEqual(helptext.exit_statuses_from_man(man), {"0": " Fine.", "128+N": " Stopped."})


class ReportGroupings(unittest.TestCase):
    """intlzr-report's --by kinds: the same in --help, in the man page and in
    what the program takes (a kind added in one place only fails here)."""

    def test_kinds_agree(self):
        program = PROGRAMS["intlzr-report"]
        shown = helptext.help_text(program)
        entry = shown[shown.index("  --by KIND"):shown.index("  --since")]
        in_help = set(re.findall(r"\b[a-z]+\b", entry.split("group by", 1)[1].split(";")[0])) - {"or"}
        with open(os.path.join(MAN_DIR, "intlzr-report.1"), encoding="utf-8") as f:
            page = f.read()
        item = page[page.index('.BI \\-\\-by " kind"'):]
        item = item[:item.index("\n.TP", 1)]
        in_man = set(re.findall(r"^\.BR? ([a-z]+)(?: ,)?$", item, re.M))
        self.assertEqual(in_help, in_man)
        self.assertIn("station", in_help)
        env = {"PATH": os.environ["PATH"]}
        for kind in sorted(in_help) + ["week"]:
            with self.subTest(kind=kind):
                run = subprocess.run([program, "--by", kind, "/nonexistent/r.jsonl"], env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2)
                taken = "--by takes" not in run.stderr
                self.assertEqual(taken, kind != "week", run.stderr)
                if not taken:
                    listed = re.search(r"--by takes (.*), not", run.stderr).group(1)
                    self.assertEqual(set(re.findall(r"[a-z]+", listed)) - {"or"}, in_help)


class Reading(unittest.TestCase):
    """The readers find what is defined and only that, so that the
    comparison above can fail."""

    HELP = ("Usage: tool [--log PATH]\n"
            "Sets things up; see --secret-mention in the text.\n"
            "Options:\n"
            "  -h, --help            this text\n"
            "  --log PATH            append to PATH (as ZEMBREL_LOG)\n"
            "                        --not-an-option continues the line above\n"
            "Settings (environment):\n"
            "  ZEMBREL_KEY1, ZEMBREL_KEY2  keys\n"
            "  ZEMBREL_LOG           the log, also --log\n"
            "  PORT                  not a setting\n")
    MAN = ('.SH SYNOPSIS\n.B tool \\-\\-synopsis\\-only\n'
           '.SH OPTIONS\n.TP\n.BR \\-h ", " \\-\\-help\nText.\n.TP\n.BI \\-\\-log " path"\n'
           'As ZEMBREL_LOG.\n'
           '.SH ENVIRONMENT\n.TP\n.B ZEMBREL_KEY1\n.TP\n.B ZEMBREL_KEY2\n.TP\n.B ZEMBREL_LOG\n'
           'Also \\-\\-log.\n'
           '.SH EXAMPLES\nZEMBREL_EXAMPLE_ONLY=1 tool \\-\\-example\\-only\n')

    def test_help(self):
        self.assertEqual(helptext.from_help(self.HELP),
                         ({"--help", "--log"}, {"ZEMBREL_KEY1", "ZEMBREL_KEY2", "ZEMBREL_LOG"}))

    def test_man(self):
        self.assertEqual(helptext.from_man(self.MAN),
                         ({"--help", "--log"}, {"ZEMBREL_KEY1", "ZEMBREL_KEY2", "ZEMBREL_LOG"}))

    def test_each_difference_is_named(self):
        cases = [
            ("an option only in --help", self.HELP + "  --continuous   hands-free\n", self.MAN,
             ["option --continuous is in --help but not in the man page"]),
            ("a setting only in the man page", self.HELP,
             self.MAN.replace(".SH EXAMPLES", ".TP\n.B ZEMBREL_TRACE\n.SH EXAMPLES"),
             ["setting ZEMBREL_TRACE is in the man page but not in --help"]),
            ("an option dropped from the man page", self.HELP,
             self.MAN.replace(".BI \\-\\-log", ".BI \\-\\-logfile").replace("Also \\-\\-log.", ""),
             ["option --log is in --help but not in the man page",
              "option --logfile is in the man page but not in --help"]),
            ("the same", self.HELP, self.MAN, []),
        ]
        for what, help_text, man, expected in cases:
            with self.subTest(what):
                self.assertEqual(helptext.differences(helptext.from_help(help_text), helptext.from_man(man)),
                                 expected)


if __name__ == "__main__":
    PROGRAMS["intlzr"], PROGRAMS["zembrel-bench"], PROGRAMS["intlzr-report"], MAN_DIR = sys.argv[1:5]
    # Further programs, each by its path (its man page by its name).
    while len(sys.argv) > 5 and os.path.isfile(sys.argv[5]):
        path = sys.argv.pop(5)
        PROGRAMS[os.path.basename(path)] = path
    del sys.argv[1:5]
    unittest.main(verbosity=2)
