"""Takes docs/report.png: the HTML report of quality_sample.py's four days
of three fixtures (--by fixture, a target yield of 96 %, a cycle limit of
5 s), rendered by headless Chromium 1100 px wide, the whole page. Not a
test: run it by hand,
    python3 tests/report/report_screenshot.py build/intlzr-report docs/report.png"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from cdp import Cdp  # noqa: E402
import quality_sample  # noqa: E402


def main():
    report, out = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="reportshot")
    try:
        log = os.path.join(work, "line3.jsonl")
        quality_sample.write(log)
        page = os.path.join(work, "report.html")
        subprocess.run([report, "--by", "fixture", "--target-yield", "96", "--cycle-limit", "5", "--html", page, log],
                       check=True, stdout=subprocess.DEVNULL)
        cdp = Cdp(shutil.which("chromium"), os.path.join(work, "profile"))
        try:
            session = cdp.open_page("file://" + page, 1100, 900)
            height = cdp.call("Runtime.evaluate", session, returnByValue=True,
                              expression="document.querySelector('h2').getBoundingClientRect().top")["result"]["value"]
            shot = cdp.call("Page.captureScreenshot", session, format="png", captureBeyondViewport=True,
                            clip={"x": 0, "y": 0, "width": 1100, "height": int(height) + 10, "scale": 1})["data"]
        finally:
            cdp.close()
        with open(out, "wb") as f:
            f.write(base64.b64decode(shot))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
