"""The wall page's figures on the built station in simulated time, where
each fixture's intlzr runs on a simulated clock of its own: a fixture's
cards per hour are its cards over its time running on its own clock (its
first card's start to its last card's end, as the report has them), not
over the station's real time; the last hour's cards are those whose end is
within an hour of the station's clock (the latest time the fixtures' events
carry), a card that arrives late from a fixture whose clock is behind
counted by its end, not by its arrival."""
import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from e2e_support import SECRET_LINES, piped, records, station_env, wait_for

STATION = sys.argv.pop(1)
HOUR_MS = 3600000


def ms(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp() * 1000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WallFiguresTest(unittest.TestCase):
    def test_cards_per_hour_and_the_last_hour_on_the_fixtures_clocks(self):
        work = tempfile.mkdtemp(prefix="wallfig")
        record = os.path.join(work, "cards.jsonl")
        port = free_port()
        # "far" seats each card 4 min late: its clock runs an hour and a
        # half ahead in 22 cards, while "near" does 600 of seconds each, many
        # of them arriving after far's clock has passed their end by an
        # hour. Both then leave a card in (the next, seated at once, keeps
        # the fixture from seeing it out) and stall, and no more comes.
        cards = {"far": ",".join(["ok"] + ["lateseat:240"] * 20 + ["leftin"]),
                 "near": ",".join(["ok"] * 590 + ["badkey:2"] * 9 + ["leftin"])}
        with open(os.path.join(work, "station.toml"), "w") as f:
            f.write('name = "figures"\nsim_time = true\nrecord = "%s"\nlisten = "%d"\n' % (record, port))
            for name, c in cards.items():
                f.write('\n[[fixture]]\nname = "%s"\ndevice = "sim"\nsim_cards = "%s"\n' % (name, c))
        r = piped(SECRET_LINES)
        st = subprocess.Popen([STATION, "--secrets-fd", str(r), os.path.join(work, "station.toml")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=station_env(), pass_fds=(r,))
        os.close(r)
        try:
            def state():
                try:
                    return json.loads(urllib.request.urlopen("http://127.0.0.1:%d/state.json" % port,
                                                             timeout=5).read())
                except OSError:
                    return None

            def settled():
                stalled = {x["fixture"] for x in records(record)
                           if x.get("record") == "alarm" and x["alarm"] == "stalled"}
                s = state() if stalled == set(cards) else None
                return s if s and all("no card and no change" in f["alarms"] for f in s["fixtures"]) else None
            s = wait_for("both fixtures stalled with their card left in", settled)
            recs = records(record)
            got = {f["name"]: f for f in s["fixtures"]}
            mine = {n: [x for x in recs if x.get("record") == "card" and x["fixture"] == n] for n in cards}
            self.assertEqual({n: len(m) for n, m in mine.items()}, {"far": 22, "near": 600})
            for name, m in mine.items():
                with self.subTest(fixture=name):
                    running = max(ms(x["end"]) for x in m) - min(ms(x["start"]) for x in m)
                    self.assertAlmostEqual(got[name]["per_hour"], len(m) * HOUR_MS / running,
                                           delta=len(m) * HOUR_MS / running * 0.01)
            # The station's clock: the latest time its fixtures' events
            # carried, the stall of the last of them (its alarm's record).
            now = max(ms(x["time"]) for x in recs if x.get("record") == "alarm")
            hour = [x for m in mine.values() for x in m if now - ms(x["end"]) <= HOUR_MS]
            self.assertTrue(hour, "no card within the last hour")
            self.assertEqual((s["hour_cards"], s["hour_passed"]), (len(hour), len([x for x in hour if x["passed"]])))
        finally:
            st.terminate()
            st.wait(timeout=60)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
