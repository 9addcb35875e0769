#!/usr/bin/python3
"""End to end over loopback, in real time: the built intlzr with
ZEMBREL_DEVICE=rfc2217://127.0.0.1:PORT against the built zembrel-bench,
three cards (a good one, one that takes key 2 wrongly, one that never
wakes). Checks intlzr's account of each card, the bench's account of the
fixture commands of each, and that no secret (key, PIN, back-door code, nor
eight characters of a key in a row) shows in either program's output.

    intlzr_against_bench.py INTLZR ZEMBREL_BENCH
"""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchproc import Bench, check, failures  # noqa: E402

KEY1 = "013023045067101123145167"
KEY2 = "376354332310276254232210"
PIN = "24681357"
BACKDOOR = "314159"
CARDS = ["ok", "badkey:2", "nowake"]
OUTCOMES = [
    "Zembrel initialized successfully.\n",
    "Zembrel was not initialized.\nError return code: -5.\n",
    "Zembrel was not initialized.\nError return code: -1.\n",
]
# The fixture commands each card sees answered (FIX_CARD_STATUS is not
# reported: the program polls it).
LINK = ["FIX_PULSE_OFF", "FIX_PULSE_ON", "FIX_PULSE_OFF"]
COMMANDS = [
    LINK + ["FIX_LOADING", "FIX_PASSED", "FIX_RELEASE"],
    LINK + ["FIX_LOADING", "FIX_FAILED", "FIX_RELEASE"],
    LINK + ["FIX_PULSE_ON", "FIX_PULSE_OFF", "FIX_FAILED"],
]
def secrets_in(text):
    found = [name for name, value in (("KEY1", KEY1), ("KEY2", KEY2), ("PIN", PIN), ("BACKDOOR", BACKDOOR))
             if value in text]
    for name, key in (("KEY1", KEY1), ("KEY2", KEY2)):
        for i in range(len(key) - 7):
            if key[i:i + 8] in text:
                found.append("8 characters of %s at %d" % (name, i))
                break
    return found


def fixture_commands(bench_out):
    """Per card: the fixture commands reported between its seating and the next."""
    cards = []
    for line in bench_out.splitlines():
        if re.search(r"card \d+ \(.*\): seated", line):
            cards.append([])
        m = re.search(r"fixture: (\w+) -> 0x[0-9A-F]{2}", line)
        if m and cards:
            cards[-1].append(m.group(1))
    return cards


def main():
    intlzr, bench_path = sys.argv[1], sys.argv[2]
    bench = Bench(bench_path, ",".join(CARDS), BACKDOOR)
    try:
        env = dict(os.environ)
        env.update(ZEMBREL_DEVICE="rfc2217://127.0.0.1:%d" % bench.port, ZEMBREL_KEY1=KEY1, ZEMBREL_KEY2=KEY2,
                   ZEMBREL_PIN=PIN, ZEMBREL_BACKDOOR=BACKDOOR)
        env.pop("ZEMBREL_SIM_CARDS", None)
        env.pop("ZEMBREL_SIM_TIME", None)
        # One key for the summary, one after each card but the last: at the
        # end of the piped keys intlzr stops with status 3 (cards failed).
        keys = b" " * len(CARDS)
        run = subprocess.run([intlzr], input=keys, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             timeout=70)
        out, err = run.stdout.decode("latin-1"), run.stderr.decode("latin-1")
        check(run.returncode == 3, "intlzr ends with status 3 at the end of its keys (got %d)" % run.returncode)
        check("intlzr: end of input, no more keys: stopping." in err, "intlzr says why it stops")
        outcomes = re.findall(r"Zembrel (?:initialized successfully\.\n|was not initialized\.\n"
                              r"Error return code: -?\d+\.\n)", out)
        check(outcomes == OUTCOMES, "intlzr's outcome for each card: %r" % outcomes)
        bench.wait_for(r"disconnected; waiting for the next client")
    finally:
        status = bench.stop()
    bench_out = bench.text()
    check(status == 0, "zembrel-bench ends on SIGTERM with status 0 (got %r)" % status)
    commands = fixture_commands(bench_out)
    check(commands[:len(CARDS)] == COMMANDS, "the fixture commands of each card: %r" % commands)
    check(len(re.findall(r"card: check value of key \d: [0-9A-F]{8}", bench_out)) == 4,
          "the bench shows the check values of both keys of the two cards that took keys")
    check(bench_out.count("line: 2400 baud 8N1") == 1, "the line was set to 2400 8N1 once")
    for name, text in (("intlzr's output", out + err), ("zembrel-bench's output", bench_out)):
        leaked = secrets_in(text)
        check(not leaked, "no secret in %s (found %s)" % (name, ", ".join(leaked)))
    if failures:
        print("--- intlzr stdout:\n%s\n--- intlzr stderr:\n%s\n--- zembrel-bench:\n%s" % (out, err, bench_out))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
