"""Every test of the suite runs under the test launcher: the first word of
each test's command, as ctest lists it, is the launcher. The throw-away
database server's start and stop are the only ones outside it: the server
outlives the test that starts it by design, and has a watchdog of its own.

    every_test_launched.py CTEST BUILD_DIR LAUNCHER
"""
import json
import os
import subprocess
import sys

OUTSIDE = {"records_db_server_start", "records_db_server_stop"}

ctest, build, launcher = sys.argv[1:4]
listed = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                        timeout=40)
if listed.returncode != 0:
    sys.exit("ctest could not list the tests: " + listed.stderr)
tests = json.loads(listed.stdout)["tests"]
bad = []
for test in tests:
    command = test.get("command") or []
    if test["name"] in OUTSIDE:
        continue
    if not command or os.path.realpath(command[0]) != os.path.realpath(launcher):
        bad.append("%s: %s" % (test["name"], " ".join(command[:2])))
if len(tests) < 100:
    sys.exit("only %d tests listed; the suite has several hundred" % len(tests))
if bad:
    sys.exit("%d tests do not run under %s; start their command with ${INTLZR_LAUNCH} in CMake:\n  %s"
             % (len(bad), launcher, "\n  ".join(bad)))
print("%d tests, each under the launcher" % len(tests))
