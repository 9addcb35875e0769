"""Every key the station file's parser takes is in man intlzr-station's
STATION FILE section (the station's own keys, then each fixture's under the
[[fixture]] subsection), and in the keys its refusal of an unknown key lists.

Run by CTest: test_station_keys.py STATION_FILE_CPP MAN_PAGE
"""
import re
import sys
import unittest

import helptext

SOURCE = ""
MAN_PAGE = ""


def function_body(source, name):
    """The text of the function `void NAME(...)` of a C++ source."""
    start = re.search(r"^void " + name + r"\(", source, re.M)
    if not start:
        raise AssertionError("no function %s in the parser" % name)
    end = source.index("\n}\n", start.start())
    return source[start.start():end]


def parser_keys(source):
    """(the station's keys, each fixture's keys) that the parser compares a
    key with (K == "name")."""
    keys = re.compile(r'\bK == "([^"]+)"')
    return (set(keys.findall(function_body(source, "ReadTop"))),
            set(keys.findall(function_body(source, "ReadFixture"))))


def listed_keys(source, constant):
    """The keys a refusal lists, from the constant that holds them."""
    found = re.search(constant + r'\[\] =\s*((?:"[^"]*"\s*)+);', source)
    if not found:
        raise AssertionError("no %s in the parser" % constant)
    text = "".join(re.findall(r'"([^"]*)"', found.group(1)))
    return {k.strip().strip("[]") for k in text.split(",")}


def man_keys(source):
    """(the station's keys, each fixture's keys, the subsection's title) of
    the STATION FILE section: the terms of its tagged paragraphs before and
    after its subsection."""
    station, fixture, title = set(), set(), ""
    current, tag_next = station, False
    for line in helptext.man_sections(source).get("STATION FILE", "").splitlines():
        if line.startswith(".SS"):
            current, title = fixture, line[3:].strip().strip('"')
        elif line.startswith(".TP"):
            tag_next = True
        elif tag_next:
            tag_next = False
            term = re.sub(r"^\.[A-Z]+\s*", "", line).replace('"', "")
            current.update(k.strip() for k in term.split(",") if k.strip())
    return station, fixture, title


class StationKeys(unittest.TestCase):
    def setUp(self):
        with open(SOURCE, encoding="utf-8") as f:
            self.source = f.read()
        with open(MAN_PAGE, encoding="utf-8") as f:
            self.man = f.read()

    def test_every_key_the_parser_takes_is_in_the_man_page(self):
        top, each = parser_keys(self.source)
        self.assertIn("fixture", top)
        man_top, man_each, title = man_keys(self.man)
        self.assertIn("[[fixture]]", title)
        self.assertEqual(sorted(top - {"fixture"} - man_top), [], "station keys missing from STATION FILE")
        self.assertEqual(sorted(man_top - top), [], "keys in STATION FILE the parser does not take")
        self.assertEqual(sorted(each - man_each), [], "fixture keys missing from STATION FILE")
        self.assertEqual(sorted(man_each - each), [], "fixture keys in STATION FILE the parser does not take")

    def test_the_refusal_of_an_unknown_key_lists_every_key(self):
        top, each = parser_keys(self.source)
        self.assertEqual(listed_keys(self.source, "STATION_KEYS"), top)
        self.assertEqual(listed_keys(self.source, "FIXTURE_KEYS"), each)


class Reading(unittest.TestCase):
    SOURCE = ('const char STATION_KEYS[] =\n    "name, record, "\n    "[[fixture]]";\n'
              'void ReadFixture(Reader &R) {\n    if (K == "name") {\n    } else if (K == "device") {\n    }\n}\n'
              'void ReadTop(Reader &R) {\n    if (K == "name") {\n    } else if (K == "fixture") {\n    }\n}\n'
              'void Other() {\n    if (K == "elsewhere") {}\n}\n')
    MAN = ('.SH STATION FILE\nText naming\n.B words\n.TP\n.B name\nIts name.\n.TP\n.BR batch ", " operator\n'
           'Both.\n.SS "Each [[fixture]]"\n.TP\n.B device\nThe device.\n.SH EXIT STATUS\n.TP\n.B 2\nNo.\n')

    def test_parser_keys(self):
        self.assertEqual(parser_keys(self.SOURCE), ({"name", "fixture"}, {"name", "device"}))

    def test_listed_keys(self):
        self.assertEqual(listed_keys(self.SOURCE, "STATION_KEYS"), {"name", "record", "fixture"})

    def test_man_keys(self):
        self.assertEqual(man_keys(self.MAN), ({"name", "batch", "operator"}, {"device"}, "Each [[fixture]]"))


if __name__ == "__main__":
    SOURCE, MAN_PAGE = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
