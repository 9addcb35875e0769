#!/usr/bin/env python3
"""The mutation script's operators on a fixed sample: scripts/mutants.py
--list over tests/mutants/sample.cpp must make exactly the mutants of
tests/mutants/expected.txt (FILE:LINE:COL, the mutation, the line before and
after), none in comments, strings or preprocessor lines; the same seed draws
the same mutants and another seed others."""
import difflib
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "..", "..", "scripts", "mutants.py")


def listing(*extra):
    r = subprocess.run([sys.executable, script, "--root", here, "--module", "sample.cpp", "--list"] + list(extra),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("mutants.py --list failed (%d): %s" % (r.returncode, r.stderr))
    return r.stdout.splitlines()[1:]


failed = False
every = listing("--per-file", "1000")
with open(os.path.join(here, "expected.txt"), encoding="utf-8") as f:
    expected = f.read().splitlines()
if every != expected:
    failed = True
    print("the mutants of sample.cpp differ from expected.txt:")
    sys.stdout.writelines(l + "\n" for l in difflib.unified_diff(expected, every, "expected", "made", lineterm=""))

one, again, other = listing("--per-file", "5", "--seed", "1"), listing("--per-file", "5", "--seed", "1"), \
    listing("--per-file", "5", "--seed", "2")
if one != again or len(one) != 5 or not set(one) <= set(every):
    failed = True
    print("seed 1 drew %r then %r (want the same 5 of the mutants)" % (one, again))
if one == other:
    failed = True
    print("seeds 1 and 2 drew the same mutants: %r" % one)

only = listing("--only", "sample.cpp:12")
if only != [l for l in every if l.startswith("sample.cpp:12:")] or not only:
    failed = True
    print("--only sample.cpp:12 gave %r" % only)
sys.exit(1 if failed else 0)
