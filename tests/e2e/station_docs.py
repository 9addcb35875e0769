"""Every station file the documents show (docs/*.md, README.md, examples/)
is one intlzr-station takes: each is read as written, then run with its
devices made simulated ones and its paths made the test's own, until every
fixture has recorded a card; each session record names the station. Every
line the station writes to standard error begins with intlzr-station:.

Run by CTest: station_docs.py INTLZR_STATION SOURCE_DIR"""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from e2e_support import LONG, SECRET_LINES, piped, records, station_env, wait_for

STATION = sys.argv.pop(1)
SOURCE = sys.argv.pop(1)


def examples():
    """(where, text) of each station file shown: an indented block of a
    document with a [[fixture]] line, and each file of examples/."""
    found = []
    for doc in sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md"))) + [os.path.join(SOURCE, "README.md")]:
        with open(doc, encoding="utf-8") as f:
            lines = f.read().split("\n")
        block, start = [], 0
        for number, line in enumerate(lines + [""], 1):
            if line.startswith("    ") or (block and line == ""):
                if not block:
                    start = number
                block.append(line[4:])
                continue
            text = "\n".join(block).strip("\n") + "\n"
            if re.search(r"^\[\[fixture\]\]$", text, re.M):
                found.append(("%s:%d" % (os.path.relpath(doc, SOURCE), start), text))
            block = []
    for path in sorted(glob.glob(os.path.join(SOURCE, "examples", "*.toml"))):
        with open(path, encoding="utf-8") as f:
            found.append((os.path.relpath(path, SOURCE), f.read()))
    return found


class DocumentedStationFiles(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="station-docs")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_the_documents_show_station_files(self):
        where = [w for w, _ in examples()]
        self.assertIn("docs/station.md", " ".join(where))
        self.assertIn("examples/sim-station.toml", where)

    def test_each_is_read_as_written(self):
        # No secret given and no terminal: the station refuses the secrets,
        # so it never starts a fixture; the file itself must not be refused.
        for where, text in examples():
            with self.subTest(example=where):
                path = os.path.join(self.work, "as-written.toml")
                with open(path, "w") as f:
                    f.write(text)
                run = subprocess.run([STATION, path], stdin=subprocess.DEVNULL, capture_output=True, timeout=LONG,
                                     env=station_env())
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertNotIn(("intlzr-station: %s:" % path).encode(), run.stderr)
                self.assertEqual(run.stdout, b"")
                lines = run.stderr.decode("ascii").splitlines()
                self.assertTrue(lines)
                for line in lines:
                    self.assertTrue(line.startswith("intlzr-station: "), line)

    def test_each_runs_with_its_devices_simulated(self):
        for number, (where, text) in enumerate(examples()):
            with self.subTest(example=where):
                self.run_example(number, text)

    def run_example(self, number, text):
        folder = os.path.join(self.work, str(number))
        os.mkdir(folder)
        record = os.path.join(folder, "cards.jsonl")
        secrets = os.path.join(folder, "secrets")
        with open(secrets, "wb") as f:
            f.write(SECRET_LINES)
        os.chmod(secrets, 0o600)
        traces = iter(range(100))
        lines = ["sim_time = true"]
        for line in text.split("\n"):
            key = line.split("=")[0].strip()
            if key == "device":
                line = 'device = "sim"'
            elif key == "record":
                line = 'record = "%s"' % record
            elif key == "trace":
                line = 'trace = "%s/%d.trace"' % (folder, next(traces))
            elif key == "secrets_file":
                line = 'secrets_file = "%s"' % secrets
            elif key == "sim_time":
                continue
            lines.append(line)
        path = os.path.join(folder, "station.toml")
        with open(path, "w") as f:
            f.write("\n".join(lines))
        names = re.findall(r'^name = "([^"]*)"', text, re.M)
        station = names[0] if not text.lstrip().startswith("[[fixture]]") and "secrets_file" not in names else None
        fixtures = [n for n in re.findall(r'\[\[fixture\]\]\s*\nname = "([^"]*)"', text)]
        self.assertTrue(fixtures)
        args, fds = [STATION], ()
        r = None
        if "secrets_file" not in text:
            r = piped(SECRET_LINES)
            args += ["--secrets-fd", str(r)]
            fds = (r,)
        p = subprocess.Popen(args + [path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=station_env(), pass_fds=fds, cwd=folder, start_new_session=True)
        if r is not None:
            os.close(r)
        try:
            wait_for("a card of every fixture", lambda: p.poll() is not None or all(
                any(x.get("record") == "card" and x.get("fixture") == f for x in records(record)) for f in fixtures))
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=LONG)
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        self.assertEqual(p.returncode, 130, err)
        for line in err.decode("ascii").splitlines():
            self.assertTrue(line.startswith("intlzr-station: ") or line == "", line)
        sessions = [x for x in records(record) if x["record"] == "session"]
        self.assertEqual(sorted(x["fixture"] for x in sessions), sorted(fixtures))
        want = station if station is not None else socket.gethostname().split(".")[0][:32]
        self.assertEqual({x.get("station") for x in sessions}, {want})


if __name__ == "__main__":
    unittest.main(verbosity=2)
