#!/usr/bin/python3
"""Runs a Windows test under wine with files whose Unix modes wine turns into
their access lists (the other bits become an entry for Everyone): each
MODE given makes a file of that mode in a temporary folder, named to the
test in INTLZR_FILE_<MODE> as a Windows path (Z: is wine's root).

    with_files.py MODE[,MODE...] COMMAND...
"""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True


def main():
    modes, command = sys.argv[1].split(","), sys.argv[2:]
    env = dict(os.environ)
    with tempfile.TemporaryDirectory() as folder:
        for mode in modes:
            path = os.path.join(folder, "secrets-" + mode)
            with open(path, "w") as f:
                f.write("KEY1=made up\nPIN=also made up\n")
            os.chmod(path, int(mode, 8))
            env["INTLZR_FILE_" + mode] = "Z:" + path.replace("/", "\\")
        return subprocess.call(command, env=env)


if __name__ == "__main__":
    sys.exit(main())
