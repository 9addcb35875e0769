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
        # the fixture from seeing it out), and no more card comes.
        cards = {"far": ",".join(["ok"] + ["lateseat:240"] * 20 + ["outlate:86400"]),
                 "near": ",".join(["ok"] * 590 + ["badkey:2"] * 9 + ["outlate:86400"])}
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

            # Settled: each fixture's cards done, its last one released and
            # left in the fixture for a simulated day (taken out that late, so
            # that it is never seen out before), each waiting for its card
            # out, so that the station's clock is
            # its last card's end or a stall's alarm; the state read between
            # two equal reads of the record file, its counts theirs.
            def settled():
                before = records(record)
                done = {n: len([x for x in before if x.get("record") == "card" and x["fixture"] == n])
                        for n in cards}
                if any(done[n] < len(c.split(",")) for n, c in cards.items()):
                    return None
                # The stall of each fixture as its records last said it: the
                # page's state (published a little after the events) must
                # have taken it in too, its clock with it.
                stalled = {n: False for n in cards}
                for x in before:
                    if x.get("record") in ("alarm", "cleared") and x.get("alarm") == "stalled":
                        stalled[x["fixture"]] = x["record"] == "alarm"
                s = state()
                if not s or any(f["stage"] != "take the card out" or f["cards"] != done[f["name"]]
                                or ("no card and no change" in f["alarms"]) != stalled[f["name"]]
                                for f in s["fixtures"]):
                    return None
                return (s, before) if records(record) == before else None
            s, recs = wait_for("every card done and each fixture waiting for its card out", settled)
            got = {f["name"]: f for f in s["fixtures"]}
            mine = {n: [x for x in recs if x.get("record") == "card" and x["fixture"] == n] for n in cards}
            self.assertTrue(all(len(mine[n]) >= len(c.split(",")) for n, c in cards.items()), mine)
            for name, m in mine.items():
                with self.subTest(fixture=name):
                    running = max(ms(x["end"]) for x in m) - min(ms(x["start"]) for x in m)
                    self.assertAlmostEqual(got[name]["per_hour"], len(m) * HOUR_MS / running,
                                           delta=len(m) * HOUR_MS / running * 0.01)
            # The station's clock: the latest time its fixtures' events
            # carried, a card's end or a stall's alarm.
            now = max(ms(x["time"] if x.get("record") == "alarm" else x["end"]) for x in recs
                      if x.get("record") in ("alarm", "card"))
            hour = [x for m in mine.values() for x in m if now - ms(x["end"]) <= HOUR_MS]
            self.assertTrue(hour, "no card within the last hour")
            self.assertEqual((s["hour_cards"], s["hour_passed"]), (len(hour), len([x for x in hour if x["passed"]])))
        finally:
            st.terminate()
            st.wait(timeout=60)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
