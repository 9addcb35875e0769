#!/usr/bin/env python3
"""bench_station.py - a station of 32 fixtures on this machine, in real time:
32 zembrel-bench servers on 127.0.0.1 (RFC 2217), one intlzr-station over
all of them, each fixture's cards against the same cards on a single
fixture measured first in the same run (the same station program with one
fixture on a server of its own, nothing else running).

Prints each card's duration (duration_ms of its record: seated to end) on
the single fixture, the worst of the 32 fixtures' same card and their ratio
(goal: the worst card at most 1.02 times the single fixture's), then the
station process's own CPU time (utime + stime of the station alone, its
children not counted) over its wall time (goal: under 1 % of one core).
The station of many fixtures serves its metrics and wall page (listen on a
free loopback port) while it runs: /metrics is scraped every second, as
Prometheus would, and the wall page is open (its page once, then its data,
/state.json, every second, as the page's script reads it); each answer is
checked to be whole. --no-floor runs without the server.
Exit status 1 when a goal is missed, 2 when the run itself failed.

  python3 benchmarks/bench_station.py [BUILD [FIXTURES [CARDS]]]
      BUILD: the build folder with intlzr-station, intlzr, zembrel-bench
      (default build); FIXTURES (default 32); CARDS per fixture (default 4)

Every fixture's device is a loopback server: nothing here can reach a real
serial port. The demo secrets are made up for the simulated bench.
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

FLOOR = "--no-floor" not in sys.argv
ARGS = [a for a in sys.argv[1:] if a != "--no-floor"]
BUILD = ARGS[0] if len(ARGS) > 0 else "build"
FIXTURES = int(ARGS[1]) if len(ARGS) > 1 else 32
CARDS = int(ARGS[2]) if len(ARGS) > 2 else 4
STATION = os.path.join(BUILD, "intlzr-station")
BENCH = os.path.join(BUILD, "zembrel-bench")
SECRET_LINES = b"KEY1=013023045067101123145167\nKEY2=376354332310276254232210\nPIN=24681357\nBACKDOOR=314159\n"
GOAL_RATIO = 1.02
GOAL_CPU_PERCENT = 1.0
TICKS = os.sysconf("SC_CLK_TCK")


def clean_env(**extra):
    e = {k: v for k, v in os.environ.items() if not k.startswith("ZEMBREL_")}
    e.pop("TERM", None)
    e.update(extra)
    return e


def wait_for(what, condition, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit("bench_station: timed out waiting for " + what)
        time.sleep(0.05)


def start_servers(work, count):
    servers = []
    for i in range(count):
        report = open(os.path.join(work, "bench%d.txt" % i), "w+b")
        p = subprocess.Popen([BENCH, "0"], stdin=subprocess.DEVNULL, stdout=report, stderr=subprocess.STDOUT,
                             env=clean_env(ZEMBREL_BACKDOOR="314159"))
        servers.append((p, report))
    ports = []
    for p, report in servers:
        def served(p=p, report=report):
            if p.poll() is not None:
                sys.exit("bench_station: zembrel-bench ended with status %d" % p.returncode)
            with open(report.name, "rb") as f:
                m = re.search(rb"rfc2217://127\.0\.0\.1:(\d+)", f.read())
            return m and int(m.group(1))
        ports.append(wait_for("zembrel-bench to serve", served, 30))
    return servers, ports


def cards_by_fixture(path):
    found = {}
    if not os.path.exists(path):
        return found
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").split("\n")[:-1]:
            r = json.loads(line)
            if r["record"] == "card":
                found.setdefault(r["fixture"], []).append(r)
    return found


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime: the process's own


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Floor:
    """Prometheus's scrape and the open wall page, each once a second, on a
    thread of their own; counts what each answered."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.scrapes = self.looks = 0
        self.problems = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=5) as r:
            return r.read()

    def run(self):
        while not self.stop.is_set():
            try:
                self.get("/")
                break
            except OSError:
                self.stop.wait(0.1)
        while not self.stop.wait(1.0):
            try:
                if not self.get("/metrics").endswith(b"} 1\n"):
                    self.problems.append("/metrics cut short")
                self.scrapes += 1
                json.loads(self.get("/state.json"))
                self.looks += 1
            except (OSError, ValueError) as e:
                self.problems.append(str(e))

    def end(self):
        self.stop.set()
        self.thread.join(10)


def run_station(work, name, ports, cards, floor=False):
    """A station over the servers at ports until each fixture has CARDS
    cards recorded, with floor its metrics scraped and its wall page open;
    (each fixture's card records, CPU seconds, wall seconds, the Floor or
    None) of the station process."""
    record = os.path.join(work, name + ".jsonl")
    path = os.path.join(work, name + ".toml")
    listen = free_port()
    with open(path, "w") as f:
        f.write('name = "%s"\nrecord = "%s"\n' % (name, record))
        if floor:
            f.write('listen = "127.0.0.1:%d"\n' % listen)
        for i, port in enumerate(ports):
            f.write('\n[[fixture]]\nname = "F%02d"\ndevice = "rfc2217://127.0.0.1:%d"\n' % (i + 1, port))
    r, w = os.pipe()
    os.write(w, SECRET_LINES)
    os.close(w)
    log = open(os.path.join(work, name + ".log"), "wb")
    started = time.monotonic()
    p = subprocess.Popen([STATION, "--secrets-fd", str(r), path], stdin=subprocess.DEVNULL, stdout=log,
                         stderr=subprocess.STDOUT, env=clean_env(), pass_fds=(r,))
    os.close(r)
    watch = Floor(listen) if floor else None

    def done():
        if p.poll() is not None:
            sys.exit("bench_station: intlzr-station ended early with status %d (see %s)" % (p.returncode, log.name))
        got = cards_by_fixture(record)
        return len(got) == len(ports) and all(len(c) >= cards for c in got.values())
    wait_for("%d cards on each of %d fixtures" % (cards, len(ports)), done, 60 + 15 * cards)
    cpu, wall = cpu_seconds(p.pid), time.monotonic() - started
    if watch:
        watch.end()
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        sys.exit("bench_station: intlzr-station did not stop within 60 s")
    log.close()
    got = cards_by_fixture(record)
    return {f: c[:cards] for f, c in got.items()}, cpu, wall, watch


def main():
    for program in (STATION, BENCH, os.path.join(BUILD, "intlzr")):
        if not os.access(program, os.X_OK):
            sys.exit("bench_station: %s is not built (cmake --build %s)" % (program, BUILD))
    work = tempfile.mkdtemp(prefix="bench-station.")
    servers, ports = start_servers(work, FIXTURES + 1)
    try:
        single, single_cpu, single_wall, _ = run_station(work, "single", ports[:1], CARDS)
        many, cpu, wall, watch = run_station(work, "station", ports[1:], CARDS, FLOOR)
    finally:
        for p, report in servers:
            p.terminate()
            p.wait(timeout=30)
            report.close()
    base = single["F01"]
    failed = [(f, c["card"], c["code"]) for cards in list(many.values()) + [base] for c in cards if c["code"] != 0]
    if failed:
        sys.exit("bench_station: cards failed (fixture, card, code): %r; work folder %s" % (failed, work))
    print("%d fixtures, %d cards each, on zembrel-bench servers over loopback RFC 2217 (real time)" %
          (FIXTURES, CARDS))
    if watch:
        print("metrics scraped %d times, the wall page's data read %d times, once a second each; problems: %s" %
              (watch.scrapes, watch.looks, watch.problems or "none"))
        if watch.problems or watch.scrapes < wall / 2:
            sys.exit("bench_station: the floor's server did not answer each second: %r" % watch.problems[:3])
    print("card  single fixture  worst of %d  median of %d  worst/single" % (FIXTURES, FIXTURES))
    worst_ratio = 0.0
    for k in range(CARDS):
        durations = sorted(many[f][k]["duration_ms"] for f in many)
        ratio = durations[-1] / base[k]["duration_ms"]
        worst_ratio = max(worst_ratio, ratio)
        print("%4d  %11d ms  %8d ms  %9d ms  %12.4f" % (k + 1, base[k]["duration_ms"], durations[-1],
                                                      durations[len(durations) // 2], ratio))
    cpu_percent = 100.0 * cpu / wall
    print("worst card against the single fixture: %.4f (goal at most %.2f)" % (worst_ratio, GOAL_RATIO))
    print("station process CPU: %.2f s over %.1f s wall = %.2f %% of one core (goal under %.0f %%); "
          "with one fixture: %.2f s over %.1f s = %.2f %%" %
          (cpu, wall, cpu_percent, GOAL_CPU_PERCENT, single_cpu, single_wall, 100.0 * single_cpu / single_wall))
    subprocess.run(["rm", "-rf", work])
    return 0 if worst_ratio <= GOAL_RATIO and cpu_percent < GOAL_CPU_PERCENT else 1


if __name__ == "__main__":
    sys.exit(main())
