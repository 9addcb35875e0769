#!/usr/bin/python3
"""Whole cards of intlzr.exe under wine against the Linux zembrel-bench over
loopback RFC 2217, in real time. Prints the wall time of each good card
(the bench's "seated" to "taken out"), its ratio to the protocol minimum of
3.5625 s, and the CPU time of the wine process of intlzr.exe (user + system)
against the wall time from the second card's seating to the last card's
release (the first card also carries wine's start-up), and over the cards
alone, without the swaps between them; also the CPU the shared wineserver
spent meanwhile. Wine is not Windows: the figures say
how the program behaves under wine on this machine.

    bench_wine.py INTLZR_EXE ZEMBREL_BENCH CARDS
"""
import os
import re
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


def process_cpu(pid):
    """User + system seconds of one process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wineserver_cpu():
    """User + system seconds of every wineserver process."""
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
        if name.startswith("wineserver"):
            total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def main():
    intlzr, bench_path, cards = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bench = Bench(bench_path, "", BACKDOOR)
    env = dict(os.environ, ZEMBREL_DEVICE="rfc2217://127.0.0.1:%d" % bench.port, ZEMBREL_KEY1=KEY1,
               ZEMBREL_KEY2=KEY2, ZEMBREL_PIN=PIN, ZEMBREL_BACKDOOR=BACKDOOR)
    proc = subprocess.Popen(command(intlzr), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    proc.stdin.write(b" " * cards)
    proc.stdin.close()
    marks = {}  # "from" / "to": (wall, CPU of intlzr.exe, CPU of wineserver)
    # Each card from its seating to its taking out, without the swap between
    # cards (the bench's second in which the program polls for the next).
    in_card = {"wall": 0.0, "cpu": 0.0}
    card_start = None
    seen = 0
    end = time.monotonic() + 30 + 6 * cards
    while proc.poll() is None and time.monotonic() < end:
        bench.pump(0.01)
        text = bench.text()
        now = (time.monotonic(), process_cpu(proc.pid))
        events = re.findall(r"card (\d+)(?: \(.*\))?: (seated|taken out)", text)
        for number, what in events[seen:]:
            if int(number) < 2:
                continue
            if what == "seated":
                card_start = now
            elif card_start is not None:
                in_card["wall"] += now[0] - card_start[0]
                in_card["cpu"] += now[1] - card_start[1]
                card_start = None
        seen = len(events)
        if "from" not in marks and re.search(r"card 2 \(.*\): seated", text):
            marks["from"] = (time.monotonic(), process_cpu(proc.pid), wineserver_cpu())
        if "to" not in marks and re.search(r"card %d: taken out" % cards, text):
            marks["to"] = (time.monotonic(), process_cpu(proc.pid), wineserver_cpu())
    if proc.poll() is None:
        proc.kill()
    proc.wait(5)
    bench.wait_for(r"disconnected")
    bench.stop()
    seated = {int(m.group(2)): float(m.group(1))
              for m in re.finditer(r"^\s*([\d.]+)\s+card (\d+) \(.*\): seated", bench.text(), re.M)}
    out = {int(m.group(2)): float(m.group(1))
           for m in re.finditer(r"^\s*([\d.]+)\s+card (\d+): taken out", bench.text(), re.M)}
    per_card = [out[n] - seated[n] for n in sorted(out) if n in seated]
    if proc.returncode != 0 or len(per_card) != cards or len(marks) != 2 or cards < 2:
        print("bench_wine: intlzr.exe ended with %r after %d cards" % (proc.returncode, len(per_card)))
        return 1
    wall = marks["to"][0] - marks["from"][0]
    cpu = marks["to"][1] - marks["from"][1]
    server = marks["to"][2] - marks["from"][2]
    print("cards: %d; each card: %s" % (cards, " ".join("%.3f" % t for t in per_card)))
    later = per_card[1:]
    print("wall per card, cards 2-%d: %.3f-%.3f s (minimum %.4f s: %.3f-%.3f); the first card %.3f s" %
          (cards, min(later), max(later), MINIMUM_S, min(later) / MINIMUM_S, max(later) / MINIMUM_S, per_card[0]))
    print("cards 2-%d: intlzr.exe under wine: CPU %.3f s = %.2f %% of %.2f s wall (%.1f ms a card)" %
          (cards, cpu, 100 * cpu / wall, wall, 1000 * cpu / (cards - 1)))
    print("the same over the cards alone (seated to taken out, without the swaps): CPU %.3f s = %.2f %% of %.2f s"
          % (in_card["cpu"], 100 * in_card["cpu"] / in_card["wall"], in_card["wall"]))
    print("wineserver meanwhile: CPU %.3f s = %.2f %% of the wall time" % (server, 100 * server / wall))
    return 0


if __name__ == "__main__":
    sys.exit(main())
