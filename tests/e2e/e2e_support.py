"""What the tests of the built programs share: the demo secrets and the
lines of a secrets file of them, the settings of the simulated bench, an
environment without the caller's ZEMBREL_ settings, a pipe that holds given
bytes, a bounded wait for a condition, and the records of a record file."""
import json
import os
import time

# Demo values made up for the simulated bench.
SECRETS = {"KEY1": "013023045067101123145167", "KEY2": "376354332310276254232210", "PIN": "24681357",
           "BACKDOOR": "314159", "RECORD_KEY": "5ec4e7b1a09d3f62c8e1b47a0d9f2e36"}
SECRET_LINES = "".join("%s=%s\n" % kv for kv in SECRETS.items()).encode()
SIM = {"ZEMBREL_DEVICE": "sim", "ZEMBREL_SIM_TIME": "1", "ZEMBREL_SIM_CARDS": "ok"}
LONG = 120  # the bound of every wait: far beyond what any of them takes


def clean_env(**extra):
    """This process's environment without its ZEMBREL_ settings, extra added."""
    e = {k: v for k, v in os.environ.items() if not k.startswith("ZEMBREL_")}
    e.update(extra)
    return e


def station_env(**extra):
    """clean_env without TERM as well, unless extra gives one."""
    e = {k: v for k, v in clean_env().items() if k != "TERM"}
    e.update(extra)
    return e


def piped(data):
    """The reading end of a pipe that holds data, its writing end closed."""
    r, w = os.pipe()
    os.write(w, data)
    os.close(w)
    return r


def wait_for(what, condition, timeout=LONG, step=0.02):
    """Waits until condition() is true (returns its value); fails the test
    with what after the bound."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def records(path):
    """The records of the record file at path ([] while there is none)."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        text = f.read().decode("ascii")
    # Records are whole lines: a line is taken once its newline is there.
    return [json.loads(line) for line in text.split("\n")[:-1]]
