"""A realistic record file for the report's quality charts: four days of a
station's three fixtures (A, B, C), each a session a day from 06:00 to
22:00 UTC with a card about every 90 s, 1 card in 30 failing; fixture C
fails 1 card in 5 on the third day from 12:00 to 18:00 (a drop in yield),
and B 1 in 14 through the fourth day. Deterministic (a fixed seed).

    quality_sample.py FILE    writes the file
"""
import json
import random
import sys

CODES = [(-5, "key", 2, "the card did not show the check value of key 2 after it was keyed in"),
         (-1, "link", None, "the card was not linked in two attempts (no blank display, or the back-door code not taken)"),
         (-7, "user_id", None, "the card did not show the user ID back after it was keyed in"),
         (-9, "pin", None, "the card did not show the verify prompt after the PIN")]


def utc(ms):
    import datetime
    t = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def write(path, days=4, seed=33):
    rng = random.Random(seed)
    day0 = 1797811200000  # 2026-12-21T00:00:00Z
    lines = []
    for day in range(days):
        for fixture, op in (("A", "ana"), ("B", "ben"), ("C", "cleo")):
            start = day0 + day * 86400000 + 6 * 3600000 + rng.randrange(0, 600000)
            session = f"{utc(start)}/{4000 + day * 3 + ord(fixture) - 65}"
            lines.append({"record": "session", "session": session, "start": utc(start), "device": f"ttyUSB{ord(fixture) - 65}",
                          "check_values": ["FE006512", "225696EB"], "batch": f"B-12{21 + day}", "operator": op,
                          "fixture": fixture, "station": "line 3"})
            at, card = start, 0
            end_of_day = day0 + day * 86400000 + 22 * 3600000
            while at < end_of_day:
                card += 1
                seated = at + rng.randrange(20000, 80000)
                hour = (seated - day0) // 3600000 % 24
                fail = 1 / 30
                if fixture == "C" and day == 2 and 12 <= hour < 18:
                    fail = 1 / 5
                if fixture == "B" and day == 3:
                    fail = 1 / 14
                failed = rng.random() < fail
                duration = int(rng.gammavariate(16, 225)) + 200 if not failed else int(rng.uniform(1500, 9000))
                end = seated + duration
                if end >= end_of_day:
                    card -= 1
                    break
                rec = {"record": "card", "session": session, "card": card, "start": utc(seated), "end": utc(end),
                       "duration_ms": duration, "fixture": fixture}
                if failed:
                    code, stage, key, meaning = CODES[min(int(rng.expovariate(1.2)), len(CODES) - 1)]
                    rec.update(code=code, passed=False, meaning=meaning, stage=stage)
                    if key is not None:
                        rec["key"] = key
                else:
                    rec.update(code=0, passed=True, meaning="all stages passed", stage="release")
                lines.append(rec)
                at = end
            lines.append({"record": "end", "session": session, "cards": card})
    with open(path, "w", encoding="utf-8") as f:
        for r in lines:
            f.write(json.dumps(r, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    write(sys.argv[1])
