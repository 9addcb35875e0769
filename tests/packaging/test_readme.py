"""The README: short, opening with the two commands a newcomer runs first,
and its settings table listing every setting intlzr takes.

Run by CTest: test_readme.py README INTLZR
"""
import re
import sys
import unittest

import helptext

README = ""
INTLZR = ""
MAX_LINES = 200
FIRST_COMMANDS = ["bash scripts/run-sim.sh", "bash scripts/test.sh"]


def opening_commands(text):
    """[(lead-in paragraph, command)] of the README's first indented
    command blocks, in order, each with the paragraph just above it."""
    blocks, paragraph, lines = [], [], text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            blocks.append((" ".join(paragraph), line.strip()))
        elif line.strip() and not line.startswith("    "):
            paragraph = paragraph + [line.strip()] if i > 0 and lines[i - 1].strip() else [line.strip()]
    return blocks


def settings_table(text):
    """{setting: its row's first cell} of the table under "## Settings"."""
    section = text[text.index("\n## Settings"):]
    section = section[:section.index("\n## ", 1)]
    rows = {}
    for line in section.splitlines():
        if line.startswith("| `ZEMBREL_"):
            first = line.split("|")[1]
            for setting in helptext.SETTING.findall(first):
                rows[setting] = first
    return rows


def options_with_settings(help_text):
    """{setting: option} for each option of the help that names the setting
    it overrides."""
    pairs = {}
    for line in help_text.splitlines():
        if line.startswith("  --"):
            option = helptext.OPTION.findall(line.split()[0])[0]
            named = re.search(r"\((ZEMBREL_[A-Z0-9_]+)\)", line)
            if named:
                pairs[named.group(1)] = option
    return pairs


class Readme(unittest.TestCase):
    def setUp(self):
        with open(README, encoding="utf-8") as f:
            self.text = f.read()

    def test_at_most_200_lines(self):
        self.assertLessEqual(len(self.text.splitlines()), MAX_LINES,
                             "the README grew: move the details to docs/")

    def test_opens_with_the_two_commands_each_with_a_short_lead_in(self):
        blocks = opening_commands(self.text)
        self.assertEqual([command for _, command in blocks[:2]], FIRST_COMMANDS)
        for lead_in, command in blocks[:2]:
            with self.subTest(command=command):
                self.assertTrue(lead_in.endswith(":"), lead_in)
                self.assertLessEqual(len(lead_in), 400, "a short lead-in")

    def test_the_settings_table_has_every_setting_intlzr_takes(self):
        shown = helptext.help_text(INTLZR)
        taken = helptext.from_help(shown)[1]
        table = settings_table(self.text)
        self.assertEqual(sorted(taken - set(table)), [], "settings intlzr takes, missing from the README's table")
        self.assertEqual(sorted(set(table) - taken), [], "settings in the README's table that intlzr does not take")
        for setting, option in options_with_settings(shown).items():
            with self.subTest(setting=setting):
                self.assertIn(option, table[setting])


class Reading(unittest.TestCase):
    """The readers find what is there, so that the checks above can fail."""

    TEXT = ("# tool\n\nWhat it is.\n\nTry it\nfirst:\n\n    bash one.sh\n\nThen:\n\n    bash two.sh\n"
            "    more\n\n## Settings\n\n| Setting | Form |\n|---|---|\n"
            "| `ZEMBREL_A`, `ZEMBREL_B` | x |\n| `ZEMBREL_LOG` (`--log PATH`) | about ZEMBREL_NOT |\n"
            "\n## Next\n\n| `ZEMBREL_C` | x |\n")

    def test_opening_commands(self):
        self.assertEqual(opening_commands(self.TEXT)[:2], [("Try it first:", "bash one.sh"), ("Then:", "bash two.sh")])

    def test_settings_table(self):
        self.assertEqual(sorted(settings_table(self.TEXT)), ["ZEMBREL_A", "ZEMBREL_B", "ZEMBREL_LOG"])
        self.assertIn("--log", settings_table(self.TEXT)["ZEMBREL_LOG"])

    def test_options_with_settings(self):
        self.assertEqual(options_with_settings("  --log PATH     the file (ZEMBREL_LOG); also --log=PATH\n"
                                               "  --ask          no setting\n"), {"ZEMBREL_LOG": "--log"})


if __name__ == "__main__":
    README, INTLZR = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
