"""Takes docs/wall.png: a station of four simulated fixtures in real time
(three of mostly good cards, one failing card after card, so in alarm),
its wall page rendered by headless Chromium at 1600x900 once every
fixture has done a few cards. Not a test: run it by hand,
    ZEMBREL_DEVICE=sim python3 tests/e2e/wall_screenshot.py build/intlzr-station docs/wall.png"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import SECRET_LINES, piped, records, station_env, wait_for

STATION, OUT = sys.argv[1], sys.argv[2]
sys.argv[1:] = [STATION]
from station_wall_page import Cdp, free_port  # noqa: E402  (the shared tests/support/cdp.py)


def main():
    work = tempfile.mkdtemp(prefix="wallshot")
    record = os.path.join(work, "cards.jsonl")
    port = free_port()
    cards = {"A": ",".join(["ok"] * 19 + ["badkey:1"]), "B": ",".join(["ok"] * 9 + ["skipuid"]),
             "C": "badkey:2,nowake,badkey:2,skipuid", "D": "ok"}
    with open(os.path.join(work, "station.toml"), "w") as f:
        f.write('name = "line 3"\nrecord = "%s"\nlisten = "%d"\n' % (record, port))
        for name, c in cards.items():
            f.write('\n[[fixture]]\nname = "%s"\ndevice = "sim"\nsim_cards = "%s"\n' % (name, c))
    r = piped(SECRET_LINES)
    st = subprocess.Popen([STATION, "--secrets-fd", str(r), os.path.join(work, "station.toml")],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=station_env(), pass_fds=(r,))
    os.close(r)
    cdp = None
    try:
        wait_for("three failures in a row on C", lambda: any(
            x.get("record") == "alarm" and x["fixture"] == "C" for x in records(record)), timeout=600, step=1)
        time.sleep(15)  # a few more cards
        cdp = Cdp(os.path.join(work, "profile"))
        target = cdp.call("Target.createTarget", url="about:blank")["targetId"]
        session = cdp.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        cdp.call("Page.enable", session)
        cdp.call("Emulation.setDeviceMetricsOverride", session, width=1600, height=900, deviceScaleFactor=1,
                 mobile=False)
        cdp.call("Page.navigate", session, url="http://127.0.0.1:%d/" % port)
        cdp.wait_for("Page.loadEventFired")
        time.sleep(2)  # a read of state.json drawn
        shot = base64.b64decode(cdp.call("Page.captureScreenshot", session, format="png")["data"])
        with open(OUT, "wb") as f:
            f.write(shot)
    finally:
        if cdp:
            cdp.close()
        st.terminate()
        st.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)


main()
