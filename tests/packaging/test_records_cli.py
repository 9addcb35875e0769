"""intlzr-records: its --help, man page, completion and version agree.

Run by CTest: test_records_cli.py VERSION INTLZR_RECORDS MAN_PAGE COMPLETION
"""
import os
import re
import subprocess
import sys
import unittest

import helptext

VERSION = PROGRAM = MAN_PAGE = COMPLETION = ""

DRIVER = r'''
source "$COMPLETION" || exit 9
read -ra COMP_WORDS <<<"$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$LINE
COMP_POINT=${#LINE}
_intlzr_records intlzr-records
printf '%s\n' "${COMPREPLY[@]}"
'''


def complete(line):
    run = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER],
                         env={"PATH": os.environ["PATH"], "COMPLETION": COMPLETION, "LINE": line,
                              "HOME": "/nonexistent"},
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
    if run.returncode != 0 or run.stderr:
        raise AssertionError(f"completion of {line!r} failed ({run.returncode}): {run.stderr}")
    return sorted(r for r in run.stdout.split("\n") if r)


def commands_of_help(text):
    block = text.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return sorted(re.findall(r"^  ([a-z]+)  ", block, re.M))


class HelpAndManPage(unittest.TestCase):
    def setUp(self):
        with open(MAN_PAGE, encoding="utf-8") as f:
            self.man = f.read()
        self.help = helptext.help_text(PROGRAM)

    def test_options(self):
        shown = helptext.from_help(self.help)
        self.assertIn("--database", shown[0])
        self.assertEqual(helptext.differences(shown, helptext.from_man(self.man)), [])

    def test_commands(self):
        sections = helptext.man_sections(self.man)
        in_man = sorted(re.findall(r"^\.TP\n\.B ([a-z]+)$", sections.get("COMMANDS", ""), re.M))
        self.assertEqual(commands_of_help(self.help), ["init", "push", "verify"])
        self.assertEqual(in_man, commands_of_help(self.help))

    def test_renders_without_warnings(self):
        for how in (["groff", "-ww", "-man", "-z", MAN_PAGE], ["man", "--warnings", "-E", "UTF-8", "-l", MAN_PAGE]):
            with self.subTest(tool=how[0]):
                run = subprocess.run(how, env={"PATH": os.environ["PATH"], "LC_ALL": "C.UTF-8", "MANWIDTH": "80"},
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
                self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_version(self):
        run = subprocess.run([PROGRAM, "--version"], env={}, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=10)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertRegex(run.stdout, r"\A" + re.escape(f"intlzr-records {VERSION}") + r"( \([A-Za-z0-9._+~-]+\))?\n\Z")
        th = [line for line in self.man.splitlines() if line.startswith(".TH ")]
        self.assertEqual(len(th), 1)
        self.assertIn(f'"intlzr {VERSION}"', th[0])

    def test_wrong_usage_is_status_2(self):
        for args in ([], ["pull"], ["push", "f"], ["push", "--database", "x"], ["init", "--database", "x", "f"],
                     ["push", "--database", "x", "--batch", "0", "f"], ["init", "--follow", "--database", "x"]):
            with self.subTest(args=args):
                run = subprocess.run([PROGRAM] + args, env={}, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=10)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("intlzr-records --help", run.stderr)


class Completion(unittest.TestCase):
    def test_every_option_of_help_and_only_those(self):
        options, _ = helptext.from_help(helptext.help_text(PROGRAM))
        offered = set(complete("intlzr-records push --")) | set(complete("intlzr-records init --")) | \
            set(complete("intlzr-records verify --")) | \
            {w for w in complete("intlzr-records ") if w.startswith("-")}
        self.assertEqual(sorted(offered), sorted(options))

    def test_by_command(self):
        cases = [
            ("intlzr-records ", ["--help", "--version", "init", "push", "verify"]),
            ("intlzr-records verify --", ["--database", "--help", "--key"]),
            ("intlzr-records p", ["push"]),
            ("intlzr-records init --", ["--database", "--help"]),
            ("intlzr-records push --f", ["--follow"]),
            ("intlzr-records push --database post", ["postgresql://"]),
            ("intlzr-records push --l", ["--lines-per-transaction"]),
            ("intlzr-records push --t", ["--tries"]),
            # Numbers: nothing offered (the old name --batch too, never a file name).
            ("intlzr-records push --lines-per-transaction ", []),
            ("intlzr-records push --tries ", []),
            ("intlzr-records push --batch ", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(complete(line), expected)


if __name__ == "__main__":
    VERSION, PROGRAM, MAN_PAGE, COMPLETION = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main(verbosity=2)
