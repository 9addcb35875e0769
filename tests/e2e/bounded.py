"""Reads from a pipe that never wait past a bound: a test waiting for
something fails saying what it waited for, instead of hanging until its time
limit."""
import os
import select
import time


def read_some(fd, what, deadline):
    """The next bytes on fd (b"" at its end); fails naming what once
    deadline (of time.monotonic()) has passed with nothing to read."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([fd], [], [], left)[0]:
        raise AssertionError("timed out waiting for " + what)
    return os.read(fd, 65536)


def read_to_end(fd, what, timeout=30):
    """Everything on fd to its end, within timeout seconds."""
    deadline, data = time.monotonic() + timeout, b""
    while True:
        chunk = read_some(fd, what, deadline)
        if not chunk:
            return data
        data += chunk
