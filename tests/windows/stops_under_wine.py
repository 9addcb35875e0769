#!/usr/bin/python3
"""Ctrl-C for the Windows programs under wine (wine turns SIGINT into the
console's Ctrl-C): intlzr.exe in the middle of a card on the simulated bench
takes the one way out (the line, status 130, as on Linux), zembrel-bench.exe
stops with status 0. Every wait is bounded.

    stops_under_wine.py INTLZR_EXE ZEMBREL_BENCH_EXE
"""
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rfc2217"))
from benchproc import check, failures  # noqa: E402

# Demo values, made up for the simulated bench.
SECRETS = dict(ZEMBREL_KEY1="013023045067101123145167", ZEMBREL_KEY2="376354332310276254232210",
               ZEMBREL_PIN="24681357", ZEMBREL_BACKDOOR="314159")


def main():
    intlzr, bench = sys.argv[1], sys.argv[2]
    env = dict(os.environ, ZEMBREL_DEVICE="sim", **SECRETS)
    env.pop("ZEMBREL_SIM_TIME", None)
    p = subprocess.Popen(["wine", intlzr], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env)
    p.stdin.write(b" ")  # past the summary: the first card is under way
    p.stdin.flush()
    time.sleep(3)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    err = err.decode("latin-1")
    check(p.returncode == 130, "intlzr.exe ends with status 130 on Ctrl-C (got %r)" % p.returncode)
    check(err.endswith("\nintlzr: stopped (Interrupt); RTS dropped, port released.\n"),
          "intlzr.exe says it stopped: %r" % err[-100:])
    text = out.decode("latin-1") + err
    check(not any(v in text for v in SECRETS.values()), "no secret in intlzr.exe's output")

    b = subprocess.Popen(["wine", bench, "0"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=dict(os.environ, ZEMBREL_DEVICE="sim",
                                                            ZEMBREL_BACKDOOR=SECRETS["ZEMBREL_BACKDOOR"]))
    first = b.stdout.readline().decode("latin-1")
    check("serving the simulated bench on rfc2217://127.0.0.1:" in first, "zembrel-bench.exe serves: %r" % first)
    b.send_signal(signal.SIGINT)
    try:
        rest = b.communicate(timeout=20)[0].decode("latin-1")
    except subprocess.TimeoutExpired:
        b.kill()
        rest = b.communicate()[0].decode("latin-1")
    check(b.returncode == 0, "zembrel-bench.exe ends with status 0 on Ctrl-C (got %r)" % b.returncode)
    check("zembrel-bench: stopped (SIGINT)." in rest, "zembrel-bench.exe says it stopped: %r" % rest[-100:])
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
