"""The bash completion of intlzr and zembrel-bench (completion/intlzr).

Run by CTest: test_completion.py COMPLETION INTLZR ZEMBREL_BENCH BENCH_H INTLZR_REPORT
Each case runs the completion function in a bash as bash would on a TAB at
the end of a line, and compares the replies.
"""
import os
import re
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

import helptext

COMPLETION = INTLZR = ZEMBREL_BENCH = BENCH_H = INTLZR_REPORT = ""
WORDBREAKS = " \t\n\"'><=;|&(:"  # bash's default COMP_WORDBREAKS

DRIVER = r'''
source "$COMPLETION" || exit 9
COMP_WORDBREAKS=$BREAKS
COMP_LINE=$LINE
COMP_POINT=${#LINE}
"$FUNCTION" "$COMMAND"
printf '%s\n' "${COMPREPLY[@]}"
'''


def complete(function, command, line, dev=None):
    """The replies of FUNCTION for LINE (the cursor at its end)."""
    env = {"PATH": os.environ["PATH"], "COMPLETION": COMPLETION, "BREAKS": WORDBREAKS, "LINE": line,
           "FUNCTION": function, "COMMAND": command}
    if dev is not None:
        env["_INTLZR_DEV"] = dev
    run = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER], env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=20)
    if run.returncode != 0 or run.stderr:
        raise AssertionError(f"completion of {line!r} failed ({run.returncode}): {run.stderr}")
    return [r for r in run.stdout.split("\n") if r]


def devices(dev, cur):
    run = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                          'source "$COMPLETION"; COMP_WORDBREAKS=$BREAKS; _intlzr_devices "$CUR";'
                          ' printf "%s\\n" "${COMPREPLY[@]}"'],
                         env={"PATH": os.environ["PATH"], "COMPLETION": COMPLETION, "BREAKS": WORDBREAKS,
                              "CUR": cur, "_INTLZR_DEV": dev},
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
    if run.returncode != 0 or run.stderr:
        raise AssertionError(f"device completion of {cur!r} failed ({run.returncode}): {run.stderr}")
    return [r for r in run.stdout.split("\n") if r]


class Options(unittest.TestCase):
    def test_every_option_of_help_and_only_those(self):
        functions = {"intlzr": "_intlzr", "zembrel-bench": "_zembrel_bench", "intlzr-report": "_intlzr_report"}
        for name, program in (("intlzr", INTLZR), ("zembrel-bench", ZEMBREL_BENCH), ("intlzr-report", INTLZR_REPORT)):
            with self.subTest(program=name):
                options, _ = helptext.from_help(helptext.help_text(program))
                self.assertTrue(options)
                self.assertEqual(sorted(complete(functions[name], program, program + " --")), sorted(options))

    def test_prefixes(self):
        cases = [
            ("_intlzr", INTLZR, " --v", ["--version"]),
            ("_intlzr", INTLZR, " --h", ["--help"]),
            ("_intlzr", INTLZR, " --nosuch", []),
            ("_intlzr", INTLZR, " ", []),  # intlzr takes no other argument
            ("_zembrel_bench", ZEMBREL_BENCH, " --l", ["--listen"]),
            ("_zembrel_bench", ZEMBREL_BENCH, " --listen ", []),  # an address: nothing to offer
        ]
        for function, program, rest, expected in cases:
            with self.subTest(line=rest):
                self.assertEqual(complete(function, program, program + rest), expected)


class Report(unittest.TestCase):
    """intlzr-report: its options' arguments, else record files."""

    def test_arguments(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ("bench1.jsonl", "bench2.jsonl", "other.txt"):
                open(os.path.join(d, name), "w").close()
            cases = [
                (" --by ", ["session", "day", "batch", "operator", "fixture", "station", "device", "shift"]),
                (" --by sh", ["shift"]),
                (" --csv " + d + "/o", [d + "/other.txt"]),
                (" --csv-codes=" + d + "/o", [d + "/other.txt"]),
                (" --by d", ["day", "device"]),
                (" --by=f", ["fixture"]),
                (" --by=st", ["station"]),
                (" --html " + d + "/o", [d + "/other.txt"]),
                (" --since ", []),  # a time: nothing to offer
                (" --interval ", ["hour", "day"]),
                (" --interval=d", ["day"]),
                (" --target-yield ", []),  # a number: nothing to offer
                (" --database ", ["postgresql://"]),  # no service file here
                (" --database=p", ["postgresql://"]),
                (" " + d + "/bench", [d + "/bench1.jsonl", d + "/bench2.jsonl"]),
                (" --by day " + d + "/b", [d + "/bench1.jsonl", d + "/bench2.jsonl"]),
            ]
            for rest, expected in cases:
                with self.subTest(line=rest):
                    self.assertEqual(sorted(complete("_intlzr_report", INTLZR_REPORT, INTLZR_REPORT + rest)),
                                     sorted(expected))


class Scenarios(unittest.TestCase):
    def listed_in_bench_h(self):
        with open(BENCH_H, encoding="utf-8") as f:
            text = f.read()
        block = text.split("Scenarios, one per card", 1)[1].split("*/", 1)[0]
        return re.findall(r"^ \*   ([a-z0-9]+)", block, re.M)

    def known_to_the_parser(self):
        run = subprocess.run([ZEMBREL_BENCH, "0", "nosuchscenario"], env={"ZEMBREL_DEVICE": "sim"},
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 2)
        known = re.search(r"known: ([a-z0-9, ]+)", run.stderr)
        self.assertIsNotNone(known, run.stderr)
        return [n.strip() for n in known.group(1).split(",")]

    def test_names_are_the_benchs(self):
        run = subprocess.run(["bash", "--norc", "-c", 'source "$1"; printf "%s\\n" "${_intlzr_scenarios[@]}"',
                              "_", COMPLETION], capture_output=True, text=True, timeout=20)
        ours = run.stdout.split()
        self.assertEqual(ours, self.listed_in_bench_h())
        self.assertEqual(sorted(ours), sorted(self.known_to_the_parser()))

    def test_in_a_list(self):
        cases = [
            (" 7000 ba", ["badcode", "badkey", "baduserid"]),
            (" 7000 ok,no", ["ok,nowake"]),
            # ':' breaks the word for bash: the reply starts after it
            (" 7000 badkey:2+sl", ["2+slow"]),
            (" 7000 ok+fail", ["ok+failedbit0", "ok+failedzero"]),
            (" --listen 127.0.0.1 7000 lo", ["lockedsecond"]),
            (" --listen=::1 7000 lef", ["leftin"]),
            (" lo", []),  # the first word is the port
            (" 7000 ok lo", []),  # nothing after the list
        ]
        for rest, expected in cases:
            with self.subTest(line=rest):
                self.assertEqual(complete("_zembrel_bench", ZEMBREL_BENCH, ZEMBREL_BENCH + rest), expected)


class Devices(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dev = self.tmp.name
        by_id = os.path.join(self.dev, "serial", "by-id")
        os.makedirs(by_id)
        # Devices stand in as FIFOs: opening one for reading would block, so a
        # completion that opened a device would hang (and time out) here.
        for name in ("ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyACM0"):
            os.mkfifo(os.path.join(self.dev, name))
        os.symlink("../../ttyUSB0", os.path.join(by_id, "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_forms_and_devices_in_order(self):
        d = self.dev
        cases = [
            ("", ["sim", "rfc2217://", d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
                  d + "/ttyUSB0", d + "/ttyUSB1", d + "/ttyACM0"]),
            ("s", ["sim"]),
            ("rfc", ["rfc2217://"]),
            ("rfc2217:/", ["//"]),  # after the ':' bash breaks at
            (d + "/ttyU", [d + "/ttyUSB0", d + "/ttyUSB1"]),
            (d + "/tty", [d + "/ttyUSB0", d + "/ttyUSB1", d + "/ttyACM0"]),  # never the built-in ports
            (d + "/ttyS", [d + "/ttyS0", d + "/ttyS1"]),  # only when asked for
        ]
        for cur, expected in cases:
            with self.subTest(cur=cur):
                self.assertEqual(devices(d, cur), expected)

    def test_none_present(self):
        empty = os.path.join(self.dev, "empty")
        os.mkdir(empty)
        self.assertEqual(devices(empty, ""), ["sim", "rfc2217://"])

    def test_an_option_that_takes_a_device(self):
        # A program whose --help names a DEVICE argument gets the forms for it.
        program = os.path.join(self.dev, "fakeprog")
        with open(program, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent("""\
                #!/bin/sh
                echo "Options:"
                echo "  --device DEVICE   what is behind COM1"
                echo "  --log PATH        the record file"
                """))
        os.chmod(program, stat.S_IRWXU)
        cases = [
            (" --device s", ["sim"]),
            (" --device rfc", ["rfc2217://"]),
            (" --device=rfc", ["rfc2217://"]),  # '=' breaks the word for bash
            (" --device " + self.dev + "/ttyA", [self.dev + "/ttyACM0"]),
            (" --d", ["--device"]),
        ]
        for rest, expected in cases:
            with self.subTest(line=rest):
                self.assertEqual(complete("_intlzr", program, program + rest, dev=self.dev), expected)


if __name__ == "__main__":
    COMPLETION, INTLZR, ZEMBREL_BENCH, BENCH_H, INTLZR_REPORT = sys.argv[1:6]
    del sys.argv[1:6]
    unittest.main(verbosity=2)
