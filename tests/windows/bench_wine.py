#!/usr/bin/python3
"""Whole cards of intlzr.exe under wine against the Linux zembrel-bench over
loopback RFC 2217, in real time. Prints the wall time of each good card
(the bench's "seated" to "taken out"), its ratio to the protocol minimum of
3.5625 s, and the CPU time of the wine process of intlzr.exe (user + system,
its children included) against the wall time of the whole run; also the CPU
the shared wineserver spent meanwhile. Wine is not Windows: the figures say
how the program behaves under wine on this machine.

    bench_wine.py INTLZR_EXE ZEMBREL_BENCH CARDS
"""
import os
import re
import resource
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rfc2217"))
from benchproc import Bench, command  # noqa: E402

# Demo values, made up for the simulated bench.
KEY1 = "013023045067101123145167"
KEY2 = "376354332310276254232210"
PIN = "24681357"
BACKDOOR = "314159"
MINIMUM_S = 3.5625


def wineserver_cpu():
    """Clock ticks of every wineserver process of this user."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % pid) as f:
                name = f.read().strip()
        except OSError:
            continue
        if name == "wineserver":
            total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def main():
    intlzr, bench_path, cards = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bench = Bench(bench_path, "", BACKDOOR)
    env = dict(os.environ, ZEMBREL_DEVICE="rfc2217://127.0.0.1:%d" % bench.port, ZEMBREL_KEY1=KEY1,
               ZEMBREL_KEY2=KEY2, ZEMBREL_PIN=PIN, ZEMBREL_BACKDOOR=BACKDOOR)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    server_before = wineserver_cpu()
    start = time.monotonic()
    run = subprocess.run(command(intlzr), input=b" " * cards, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=env, timeout=30 + 6 * cards)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    server = wineserver_cpu() - server_before
    bench.wait_for(r"disconnected")
    bench.stop()
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    seated = {int(m.group(2)): float(m.group(1))
              for m in re.finditer(r"^\s*([\d.]+)\s+card (\d+) \(.*\): seated", bench.text(), re.M)}
    out = {int(m.group(2)): float(m.group(1))
           for m in re.finditer(r"^\s*([\d.]+)\s+card (\d+): taken out", bench.text(), re.M)}
    per_card = [out[n] - seated[n] for n in sorted(out) if n in seated]
    if run.returncode != 0 or len(per_card) != cards:
        print("bench_wine: intlzr.exe ended with %d after %d cards" % (run.returncode, len(per_card)))
        return 1
    print("cards: %d, wall of the run %.2f s" % (cards, wall))
    print("wall per card: %.3f-%.3f s (minimum %.4f s: %.3f-%.3f)" %
          (min(per_card), max(per_card), MINIMUM_S, min(per_card) / MINIMUM_S, max(per_card) / MINIMUM_S))
    print("intlzr.exe under wine: CPU %.3f s = %.2f %% of the wall time (%.1f ms a card)" %
          (cpu, 100 * cpu / wall, 1000 * cpu / cards))
    print("wineserver meanwhile: CPU %.3f s = %.2f %% of the wall time" % (server, 100 * server / wall))
    return 0


if __name__ == "__main__":
    sys.exit(main())
