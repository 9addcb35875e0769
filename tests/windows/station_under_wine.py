#!/usr/bin/python3
"""intlzr-station.exe under wine with two fixtures on Linux zembrel-bench
servers: each child an intlzr.exe with inherited handles for its secrets
and its events; every card in the one record file with its fixture and its
code; no secret on any command line or in any child's environment; Ctrl-C
stops both fixtures the way one intlzr stops and the station prints its
totals; a station killed outright leaves no child running; a station file
with one device under two names refused before any port is opened; listen
refused with its reason (no metrics server in the Windows build). Every
wait is for a condition, bounded.

    station_under_wine.py INTLZR_STATION_EXE ZEMBREL_BENCH
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rfc2217"))
from benchproc import Bench, check, failures  # noqa: E402

# Demo values, made up for the simulated bench.
SECRETS = dict(ZEMBREL_KEY1="013023045067101123145167", ZEMBREL_KEY2="376354332310276254232210",
               ZEMBREL_PIN="24681357", ZEMBREL_BACKDOOR="314159")
# Each fixture's bench cycles through its cards; the code each must give.
SCENARIOS = {"w1": "ok,badkey:2", "w2": "skipuid,ok"}
CODES = {"ok": 0, "badkey:2": -5, "skipuid": -6}
LIMIT_S = 120


def secret_pieces():
    pieces = set(SECRETS.values())
    for name in ("ZEMBREL_KEY1", "ZEMBREL_KEY2"):
        v = SECRETS[name]
        pieces.update(v[i:i + 8] for i in range(len(v) - 7))
    return [p.encode() for p in pieces]


def leaks(piece, data):
    """Whether data holds piece as a number of its own: a secret's digits
    run into a longer number (a trace's microseconds) are no leak."""
    return re.search(rb"(?<![0-9])" + re.escape(piece) + rb"(?![0-9])", data) is not None


def records(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\n")[:-1]  # a line counts once whole
    return [json.loads(line) for line in lines]


def cards_of(recs, fixture):
    return [r for r in recs if r.get("record") == "card" and r.get("fixture") == fixture]


def wine_children(record):
    """The command line and environment of each running child intlzr.exe of
    this test's stations (wine runs each Windows process as a Linux one, its
    command line the Windows one: intlzr --continuous --events-fd ...; this
    test's children know them by their record file, whatever else runs)."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            args = cmdline.split(b"\0")
            if args[0] != b"intlzr" or b"--fixture" not in args or record.encode() not in args:
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                found[int(pid)] = (cmdline, f.read())
        except OSError:
            pass
    return found


def station_file(path, fixtures, record, secrets_file):
    lines = ['name = "wine station"', "record = %s" % json.dumps(record),
             "secrets_file = %s" % json.dumps(secrets_file)]
    for name, device in fixtures:
        lines += ["", "[[fixture]]", "name = %s" % json.dumps(name), "device = %s" % json.dumps(device)]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    station, bench = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="station-wine")
    benches = []
    p = None
    try:
        for cards in SCENARIOS.values():
            benches.append(Bench(bench, cards, SECRETS["ZEMBREL_BACKDOOR"]))
        record = os.path.join(work, "cards.jsonl")
        path = os.path.join(work, "station.toml")
        # The secrets from a file of the user's own (wine turns mode 600
        # into an access list of the owner alone). Not from the environment:
        # under wine each child's Linux process inherits the station's Linux
        # environment whatever the Windows one handed to it.
        secrets = os.path.join(work, "secrets")
        with open(secrets, "w") as f:
            f.write("".join("%s=%s\n" % (k[len("ZEMBREL_"):], v) for k, v in SECRETS.items()))
        os.chmod(secrets, 0o600)
        secrets_file = "Z:" + secrets.replace("/", "\\")
        station_file(path, [(n, "rfc2217://127.0.0.1:%d" % b.port) for n, b in zip(SCENARIOS, benches)],
                     record, secrets_file)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZEMBREL_")}
        p = subprocess.Popen(["wine", station, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=work)
        # Two cards on each fixture; meanwhile every child's views.
        views = {}
        end = time.monotonic() + LIMIT_S
        while time.monotonic() < end and p.poll() is None:
            views.update(wine_children(record))
            recs = records(record)
            if all(len(cards_of(recs, n)) >= 2 for n in SCENARIOS) and len(views) >= 2:
                break
            time.sleep(0.2)
        check(p.poll() is None, "the station runs until stopped (status %r)" % p.poll())
        check(len(views) >= 2, "an intlzr.exe for each fixture (%d seen)" % len(views))
        p.send_signal(signal.SIGINT)  # wine turns it into the console's Ctrl-C
        try:
            out, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        out, err = out.decode("latin-1"), err.decode("latin-1")
        check(p.returncode == 130, "the station ends with status 130 on Ctrl-C (got %r): %s" % (p.returncode, err))
        for pid, (cmdline, environ) in views.items():
            check(b"--secrets-fd" in cmdline and b"--events-fd" in cmdline,
                  "child %d is given its handles on its command line: %r" % (pid, cmdline))
            for piece in secret_pieces():
                check(not leaks(piece, cmdline), "no secret on child %d's command line" % pid)
                check(not leaks(piece, environ), "no secret in child %d's environment" % pid)
        recs = records(record)
        total = passed = 0
        for name, cards in SCENARIOS.items():
            cycle = cards.split(",")
            mine = cards_of(recs, name)
            check(len(mine) >= 2, "%s: at least two cards recorded (%d)" % (name, len(mine)))
            for rec in mine:
                want = CODES[cycle[(rec["card"] - 1) % len(cycle)]]
                check(rec["code"] == want, "%s card %d: code %r, wanted %r" % (name, rec["card"], rec["code"], want))
            ends = [r for r in recs if r.get("record") == "end" and r.get("fixture") == name]
            check(len(ends) == 1 and ends[0]["reason"] == "stopped (Interrupt)",
                  "%s: its closing record says it was stopped: %r" % (name, ends))
            mine_passed = sum(1 for r in mine if r["passed"])
            check("%s: cards %d, passed %d, failed %d; intlzr status 130" %
                  (name, len(mine), mine_passed, len(mine) - mine_passed) in out, "%s's totals: %s" % (name, out))
            total += len(mine)
            passed += mine_passed
        check("Cards: %d, passed %d, failed %d" % (total, passed, total - passed) in out,
              "the station's totals: %s" % out[-300:])
        text = (out + err).encode("latin-1")
        if os.path.exists(record):
            with open(record, "rb") as f:
                text += f.read()
        for piece in secret_pieces():
            check(not leaks(piece, text), "no secret in the station's output or the record file")

        # A station killed outright takes its children with it (their job
        # ends them) rather than leave them running with nobody to follow.
        p = subprocess.Popen(["wine", station, path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env, cwd=work)
        end = time.monotonic() + LIMIT_S
        children = {}
        while time.monotonic() < end and len(children) < 2 and p.poll() is None:
            # Its own children: not the first station's, should one still be
            # on its way out.
            children = {pid: v for pid, v in wine_children(record).items() if pid not in views}
            time.sleep(0.1)
        check(len(children) == 2, "a second station's two children (%d seen)" % len(children))
        p.kill()
        p.wait()
        end = time.monotonic() + LIMIT_S
        while time.monotonic() < end and set(children) & set(wine_children(record)):
            time.sleep(0.1)
        check(not set(children) & set(wine_children(record)), "no child left once the station was killed")

        # One device under two names: refused with its line before any port.
        station_file(path, [("a", "COM3"), ("b", "\\\\.\\com3")], record, secrets_file)
        before = os.path.getsize(record) if os.path.exists(record) else 0
        bad = subprocess.run(["wine", station, path], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                             cwd=work, timeout=LIMIT_S)
        why = bad.stderr.decode("latin-1")
        check(bad.returncode == 2, "a station file of one device twice: status 2 (got %r)" % bad.returncode)
        check(re.search(r"station\.toml:\d+: fixtures \"a\" \(line \d+\) and \"b\" are both on", why) is not None,
              "the refusal names the line and both fixtures: %r" % why)
        check((os.path.getsize(record) if os.path.exists(record) else 0) == before, "nothing recorded for a refused station file")

        # The metrics' server is not in the Windows build: listen refused
        # with its line, before the secrets are taken or a port opened.
        station_file(path, [("a", "COM3")], record, secrets_file)
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:  # a key of the station's own: before the fixtures
            f.write('listen = "9464"\n' + text)
        bad = subprocess.run(["wine", station, path], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                             cwd=work, timeout=LIMIT_S)
        why = bad.stderr.decode("latin-1")
        check(bad.returncode == 2, "listen in the Windows build: status 2 (got %r)" % bad.returncode)
        check("the metrics and the wall page (listen, --listen) are not available in the Windows build" in why,
              "the refusal says why: %r" % why)
    finally:
        if p is not None and p.poll() is None:
            p.kill()
            p.wait()
        for b in benches:
            b.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("station under wine: two fixtures, records, secrets, Ctrl-C and a bad file as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
