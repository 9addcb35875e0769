"""A test run killed while a test's own PostgreSQL server runs leaves nothing:
a CTest project of one test (under the launcher) that starts a server with
tests/records_db/pg_server.sh, as the records tests do, then waits; ctest is
killed with SIGKILL once the server is up: its process alone (a user's kill
-9 of its pid), then, in a second run, its whole process group. Within a bound the server has stopped, its folder in /tmp is
gone and its shared memory is given back.

    killed_run_leaves_no_server.py CTEST LAUNCHER PG_SERVER_SH
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ctest, launcher, pg_server = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="killed-run-")
state = os.path.join(work, "server")
project = os.path.join(work, "project")
os.mkdir(project)
with open(os.path.join(project, "CTestTestfile.cmake"), "w") as f:
    f.write('add_test(own_server "%s" /bin/bash -c "bash \'%s\' start \'%s\' && exec sleep 600")\n'
            % (launcher, pg_server, state))


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def shm_ids():
    with open("/proc/sysvipc/shm") as f:
        return {line.split()[1] for line in f.readlines()[1:]}


def wait_for(what, condition, seconds):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return "waited %d s for %s" % (seconds, what)
        time.sleep(0.05)
    return ""


def killed_run(group):
    """What a run whose ctest is killed (alone, or with its process group)
    left: a list of what was waited for in vain."""
    run = subprocess.Popen([ctest], cwd=project, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    problems = []
    folder = shmid = None
    try:
        # initdb and the server's start: well within a minute.
        why = wait_for("the test's server to start (%s)" % state,
                       lambda: os.path.exists(state) or run.poll() is not None, 60)
        if why or not os.path.exists(state):
            return [why or "ctest ended (status %s) before the test's server was up" % run.returncode]
        with open(state) as f:
            folder = f.readline().strip()
        with open(os.path.join(folder, "data", "postmaster.pid")) as f:
            lines = f.read().splitlines()
        postmaster, shmid = int(lines[0]), lines[6].split()[1]
        if shmid not in shm_ids():
            return ["the server's shared memory segment %s is not listed while it runs" % shmid]
        if group:
            os.killpg(run.pid, signal.SIGKILL)
        else:
            os.kill(run.pid, signal.SIGKILL)
        run.wait()
        # Asked to end, the watchdog stops the server at once; the launcher's
        # grace is 10 s, twenty seconds are a bound.
        for what, gone in (("the server (process %d) to end" % postmaster, lambda: not alive(postmaster)),
                           ("its folder %s to be removed" % folder, lambda: not os.path.exists(folder)),
                           ("its shared memory segment %s to be given back" % shmid, lambda: shmid not in shm_ids())):
            why = wait_for(what, gone, 20)
            if why:
                problems.append(why)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
        # What a failure left is not left for the next run.
        if folder and os.path.exists(folder):
            subprocess.run(["bash", pg_server, "stop-dir", folder], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if shmid and shmid in shm_ids():
            subprocess.run(["ipcrm", "-m", shmid], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.path.exists(state):
            os.unlink(state)
    return problems


failures = []
try:
    for group, how in ((False, "ctest's process killed"), (True, "ctest's process group killed")):
        failures += ["%s: %s" % (how, p) for p in killed_run(group)]
finally:
    shutil.rmtree(work, ignore_errors=True)
if failures:
    sys.exit("a test's own server left behind: " + "; ".join(failures))
print("ctest killed, alone and with its group: the test's own server stopped, its folder and shared memory gone")
