#!/usr/bin/env python3
"""Mutation testing of one module: plants simple faults (mutants) in its source
files one at a time, builds each in a worker's own copy of the tree and runs
the module's tests, then for survivors the whole suite. Run through
scripts/mutants.sh (which puts it under the port guard); see docs/testing.md.

Python's standard library only."""

import argparse
import ctypes
import json
import multiprocessing
import os
import queue
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each module: its files (folders mean their .cpp files) and the tests that are
# its own (a ctest -R regex). Survivors of these then meet the whole suite.
MODULES = {
    "station": (["station/", "tools/intlzr_station.cpp"],
                r"^(Station[A-Za-z]*|Handout[A-Za-z]*|Spawn|AlarmKeys|AlarmScreen|Metrics|FloorPage)\.|^station_|^packaging_"),
    "report": (["report/", "tools/intlzr_report.cpp"],
               r"^(Report[A-Za-z]*|WindowsFiles|Files|PageFiles|IdentitiesDb)\.|^report_|^packaging_"),
    "records_db": (["records_db/", "tools/intlzr_records.cpp"],
                   r"^(Records[A-Za-z]*|ReportOverDb|ReportCopyRows|TimeDb)\.|^packaging_records_cli$"),
    "config": (["platform/config/"],
               r"^(SettingsTest|HostileSettings|CommandLine|AdapterLook|ConfigDevice|ConfigOptions|"
               r"ConfigSettings|Binary)\.|^packaging_(manpages_match_help|version)$|^options_of_every_program$"),
    "secrets": (["platform/secrets/"],
                r"^(Typing|WeakKeys|SecretsFile|SecretsFileBinary|SecretsBinary|SecretsWayOut|SecretsPipe|"
                r"LockedMemory|Wipes|Handout|HandoutLocks|EntryBinary)\.|^secrets_through_an_inherited_pipe$"),
    "trace": (["platform/trace/"], r"^(Trace|TraceFile|TraceReading|ExplainBinary|OwnFiles)\."),
    "session": (["platform/session/"],
                r"^(RecordFile|RecordLines|RecordAppend|EventDescriptor|EventQueue|SessionWords|SessionScreen|Alarms|"
                r"ClosingSummary|BatchAndOperator|HandsFree|Stop|Terminal|ProductionBinary|OwnFiles|EndsBinary|"
                r"UnpluggedBinary)\.|^events_stream_of_one_fixture$"),
    "console": (["platform/console/"],
                r"^(SystemConsole|StatusLine[A-Za-z]*|ConsoleOutput|Terminal|Typing|WaysOut|EntryBinary|SecretsBinary)\.|"
                r"^Binary\.TerminalModes|^Handout\."),
    "src": (["src/"], r"^(Runs|MainLoop|KeyNumbers|TripletNotSent|Summary|Profile|CheckProfile|CheckValue|"
                      r"Conversions|PromptTable|Dess[A-Za-z]*|SoakChecks|FoundBySoak|Wipes|Binary)\."),
}

MARK_VARIABLE = "INTLZR_MUTANT_RUN"

# ---------------------------------------------------------------- the source


def code_mask(text):
    """A copy of text with every comment, string and character literal and
    every preprocessor line blanked out (newlines kept), so that the operators
    only ever see code. Raw strings R"d(...)d" too."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n:  # to the line's end, following backslash continuations
                e = text.find("\n", j)
                if e < 0:
                    e = n
                if e > 0 and text[e - 1] == "\\":
                    j = e + 1
                    continue
                break
            blank(i, e)
            i = e
            continue
        line_start = False
        if c == "\n":
            line_start = True
            i += 1
        elif text.startswith("//", i):
            e = text.find("\n", i)
            e = n if e < 0 else e
            blank(i, e)
            i = e
        elif text.startswith("/*", i):
            e = text.find("*/", i + 2)
            e = n if e < 0 else e + 2
            blank(i, e)
            i = e
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) \
                or (c in "uUL8" and re.match(r'(u8|u|U|L)R"', text[i:i + 4]) and (i == 0 or not text[i - 1].isalnum())):
            q = text.find('"', i)
            p = text.find("(", q)
            delim = text[q + 1:p]
            e = text.find(")" + delim + '"', p)
            e = n if e < 0 else e + len(delim) + 2
            blank(i, e)
            i = e
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and text[i + 1:i + 2].isalnum())):
            # a string or a character literal (a ' between digits is a digit separator)
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i, min(j + 1, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


class Mutant:
    """One planted fault: edits (offset, old, new) of one file."""

    def __init__(self, path, line, col, what, edits):
        self.path, self.line, self.col, self.what, self.edits = path, line, col, what, edits

    def key(self):
        return "%s:%d:%d" % (self.path, self.line, self.col)

    def apply(self, text):
        for offset, old, new in sorted(self.edits, reverse=True):
            assert text[offset:offset + len(old)] == old, (self.key(), old)
            text = text[:offset] + new + text[offset + len(old):]
        return text

    def diff(self, text):
        """The lines from the first edit's to the last one's, before and after
        (no edit adds or takes away a newline)."""
        a, b = text.split("\n"), self.apply(text).split("\n")
        first = min(text.count("\n", 0, off) for off, _, _ in self.edits)
        last = max(text.count("\n", 0, off) for off, _, _ in self.edits)
        return " ".join(x.strip() for x in a[first:last + 1]), " ".join(x.strip() for x in b[first:last + 1])


RELATIONAL = {"<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"],
              "==": ["!="], "!=": ["=="]}
ARITHMETIC = {"+": "-", "-": "+", "*": "/", "/": "*", "+=": "-=", "-=": "+="}
NOT_A_STATEMENT = {"if", "for", "while", "switch", "case", "default", "return", "break", "continue", "else", "do",
                   "namespace", "using", "typedef", "struct", "class", "enum", "static", "const", "constexpr",
                   "auto", "extern", "template", "public", "private", "protected", "goto", "throw", "delete",
                   "new", "inline", "unsigned", "signed", "volatile", "friend", "operator"}
STATEMENT = re.compile(
    r"(?:[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*|\[[^\]]*\])*"
    r"(?:\s*\(.*?\)|\s*(?:=|\+=|-=|\*=|/=|\|=|&=|\^=|<<=|>>=)\s.*?|\+\+|--)"
    r"|(?:\+\+|--)[A-Za-z_][\w.\->\[\]]*);")
TYPE_NAME_ARRAY = re.compile(r"\b([A-Za-z_]\w*)\s+[A-Za-z_]\w*\s*\[$")
KEYWORDS_BEFORE = {"return", "case", "else", "delete", "throw", "sizeof"}


def matching_paren(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == "(":
            depth += 1
        elif code[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def find_mutants(path, text):
    """Every mutant of one file, in the order of the source."""
    code = code_mask(text)
    found = []
    line_starts = [0]
    for k, ch in enumerate(text):
        if ch == "\n":
            line_starts.append(k + 1)

    def line_col(off):
        lo, hi = 0, len(line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_starts[mid] <= off:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1, off - line_starts[lo] + 1

    def add(off, what, edits):
        line, col = line_col(off)
        found.append((off, len(found), Mutant(path, line, col, what, edits)))

    # paren depth before each character, and the last code character before it
    depth = [0] * (len(code) + 1)
    d = 0
    for k, ch in enumerate(code):
        depth[k] = d
        if ch == "(":
            d += 1
        elif ch == ")":
            d = max(0, d - 1)
    depth[len(code)] = d

    # relational, logical and arithmetic operators with a space on each side
    for m in re.finditer(r"(?<=[\w)\]] )(<=|>=|==|!=|<|>|&&|\|\||\+=|-=|\+|-|\*|/)(?= [\w(!\-*&~])", code):
        op, off = m.group(1), m.start(1)
        if op in RELATIONAL:
            for new in RELATIONAL[op]:
                add(off, "%s -> %s" % (op, new), [(off, op, new)])
        elif op in ("&&", "||"):
            new = "||" if op == "&&" else "&&"
            add(off, "%s -> %s" % (op, new), [(off, op, new)])
        else:
            if op == "*" and re.search(r"\b(const|return|case|sizeof)\s*$", code[max(0, off - 12):off - 1]):
                continue
            new = ARITHMETIC[op]
            add(off, "%s -> %s" % (op, new), [(off, op, new)])
    for m in re.finditer(r"(?<=\w)(\+\+|--)(?![\w(])|(?<![\w)\]])(\+\+|--)(?=[A-Za-z_])", code):
        op = m.group(1) or m.group(2)
        off = m.start(1) if m.group(1) else m.start(2)
        new = "--" if op == "++" else "++"
        add(off, "%s -> %s" % (op, new), [(off, op, new)])

    # integer constants
    for m in re.finditer(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlL]*)(?![\w.'])", code):
        lit, off = m.group(1), m.start(1)
        if TYPE_NAME_ARRAY.search(code[max(0, off - 80):off]) and \
                TYPE_NAME_ARRAY.search(code[max(0, off - 80):off]).group(1) not in KEYWORDS_BEFORE:
            continue  # the size of an array being declared
        if lit.lower().startswith("0x"):
            value = int(lit.replace("'", ""), 16)
            news = [hex(value + 1)] + ([hex(value - 1)] if value > 0 else [])
        else:
            value = int(lit.replace("'", ""))
            if value == 0:
                news = ["1"]
            elif value == 1:
                news = ["0", "2"]
            else:
                news = [str(value + 1), str(value - 1)]
        for new in news:
            add(off, "%s -> %s" % (lit, new), [(off, lit, new)])

    # true <-> false
    for m in re.finditer(r"\b(true|false)\b", code):
        new = "false" if m.group(1) == "true" else "true"
        add(m.start(), "%s -> %s" % (m.group(1), new), [(m.start(), m.group(1), new)])

    # a condition negated
    for m in re.finditer(r"\b(if|while)\s*\(", code):
        open_at = m.end() - 1
        close_at = matching_paren(code, open_at)
        if close_at < 0:
            continue
        inner = text[open_at + 1:close_at]
        if inner.strip() in ("true", "false") or ";" in code[open_at:close_at]:
            continue
        add(m.start(), "%s (C) -> %s (!(C))" % (m.group(1), m.group(1)),
            [(open_at + 1, "", "!("), (close_at, "", ")")])

    # return X -> return {} (zero, false, empty or null of the function's type)
    for m in re.finditer(r"\breturn\s+([^;{}]+);", code):
        expr = text[m.start(1):m.end(1)]
        if depth[m.start()] != depth[m.end()] or "\n" in expr:
            continue
        if expr.strip() in ("{}", "0", "false", "nullptr", '""', "0.0", "std::string()", "NULL"):
            continue
        if re.fullmatch(r"-?\d+|true", expr.strip()):
            continue  # a number or true: the constant changes and true -> false cover it
        add(m.start(), "return X -> return {}", [(m.start(1), expr, "{}")])

    # break / continue removed
    for m in re.finditer(r"\b(break|continue)\s*;", code):
        add(m.start(), "%s removed" % m.group(1), [(m.start(), text[m.start():m.end()], "{}")])

    # a statement (a call, an assignment, an increment) removed
    for start in statement_starts(code):
        rest = code[start:]
        e = rest.find("\n")
        one_line = rest if e < 0 else rest[:e]
        m = STATEMENT.match(one_line)
        if not m:
            continue
        stmt = one_line[:m.end()]
        first_word = re.match(r"[\w:]*", stmt.lstrip("+-")).group(0)
        if first_word in NOT_A_STATEMENT or stmt.count("(") != stmt.count(")"):
            continue
        # the statement must end at its own ';' (a call's arguments balanced before it)
        end_at = start + m.end()
        if depth[end_at - 1] != depth[start]:
            continue
        add(start, "statement removed", [(start, text[start:end_at], "{}")])

    found.sort(key=lambda t: (t[0], t[1]))
    return [t[2] for t in found]


def statement_starts(code):
    """Offsets where a statement may begin: after ; { } at the paren depth
    they are at, at the start of a line that follows one, and after the ')' of
    an if or while or an else on the same line."""
    starts = []
    prev = ";"  # the last code character seen, outside parens
    depth = 0
    n = len(code)
    k = 0
    while k < n:
        ch = code[k]
        if ch in " \t\n":
            k += 1
            continue
        if depth == 0 and prev in ";{}":
            starts.append(k)
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth = max(0, depth - 1)
        if depth == 0:
            prev = ch
        m = re.match(r"\b(if|while)\s*\(", code[k:k + 12]) if (k == 0 or not (code[k - 1].isalnum() or code[k - 1] == "_")) else None
        if m:
            close_at = matching_paren(code, k + m.end() - 1)
            if close_at > 0:
                j = close_at + 1
                while j < n and code[j] in " \t":
                    j += 1
                if j < n and code[j] not in "{\n;":
                    starts.append(j)
                k = close_at + 1
                prev = ")"
                continue
        m = re.match(r"else\b", code[k:k + 5]) if (k == 0 or not code[k - 1].isalnum()) else None
        if m:
            j = k + 4
            while j < n and code[j] in " \t":
                j += 1
            if j < n and code[j] not in "{\n" and not code.startswith("if", j):
                starts.append(j)
        k += 1
    return sorted(set(starts))


def module_files(spec):
    """The source files of a module's paths (a folder: its .cpp files, the
    other platform's left out)."""
    other = "_windows" if os.name != "nt" else "_posix"
    files = []
    for p in spec:
        full = os.path.join(REPO, p)
        if os.path.isdir(full):
            for name in sorted(os.listdir(full)):
                if name.endswith(".cpp") and other not in name:
                    files.append(os.path.relpath(os.path.join(full, name), REPO))
        elif os.path.isfile(full):
            files.append(os.path.relpath(full, REPO))
        else:
            sys.exit("mutants: %s is neither a folder nor a file of the repository" % p)
    return files


def pick(files, seed, per_file, only):
    """The mutants of a run: per_file of each file's, drawn with the seed (the
    same seed, the same mutants while the file is unchanged); or with only
    (FILE:LINE or FILE:LINE:COL) every mutant there."""
    chosen = []
    for path in files:
        with open(os.path.join(REPO, path), encoding="utf-8") as f:
            text = f.read()
        every = find_mutants(path, text)
        if only:
            chosen += [m for m in every if any(o == (path, m.line) or o == (path, m.line, m.col) for o in only)]
            continue
        rng = random.Random("%s:%s" % (seed, path))
        picked = sorted(rng.sample(range(len(every)), min(per_file, len(every))))
        chosen += [every[k] for k in picked]
    return chosen


def read_equivalents(path):
    """scripts/mutants-equivalent.txt: FILE:LINE | MUTATION | WHY, one a line."""
    known = {}
    if not os.path.exists(path):
        return known
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split(" | ", 2)]  # a mutation may hold '|' itself
            if len(parts) != 3 or not re.fullmatch(r".+:\d+", parts[0]):
                sys.exit("mutants: %s:%d: not FILE:LINE | MUTATION | WHY" % (path, number))
            known[(parts[0], parts[1])] = parts[2]
    return known

# ---------------------------------------------------------------- the workers


def set_subreaper():
    """Orphans of a test become this process's children, to be found and
    ended; and this process is told (SIGTERM) when its parent goes, even by
    SIGKILL, to end its test and put its file back."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def processes():
    """(pid, ppid, environ bytes) of every process that can be looked at and
    has not ended (a zombie has: its parent is yet to reap it)."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                stat = f.read()
            fields = stat[stat.rfind(b")") + 2:].split()
            if fields[0] == b"Z":
                continue
            ppid = int(fields[1])
        except (OSError, ValueError, IndexError):
            continue
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                env = f.read()
        except OSError:
            env = b""
        yield pid, ppid, env


def descendants():
    """This process's descendants."""
    me = os.getpid()
    children = {}
    for pid, ppid, _env in processes():
        children.setdefault(ppid, []).append(pid)
    found, todo = set(), list(children.get(me, []))
    while todo:
        p = todo.pop()
        if p not in found:
            found.add(p)
            todo += children.get(p, [])
    return found


def end_leftovers(mark, spared=frozenset(), grace=5.0):
    """Ends whatever a test left running: this process's children (orphans
    come here) with their descendants and groups, and every process carrying
    the run's mark; but not the spared ones (a fixture's server, running for
    the tests that need it). Each is asked first (SIGTERM: a database server
    a test started stops then as it should, leaving nothing in /tmp), and
    killed once grace seconds have passed. Returns how many were found."""
    me = os.getpid()
    seen, asked = set(), set()
    deadline = time.monotonic() + grace
    kill_rounds = 0
    while kill_rounds < 20:
        while True:  # reap the ones that were ours
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
        table = list(processes())
        children = {}
        for pid, ppid, _env in table:
            children.setdefault(ppid, []).append(pid)
        doomed = set()
        todo = [p for p in children.get(me, [])]
        todo += [pid for pid, _ppid, env in table if mark in env and pid != me]
        while todo:
            p = todo.pop()
            if p in doomed or p == me or p in spared:
                continue
            doomed.add(p)
            todo += children.get(p, [])
        if not doomed:
            break
        seen |= doomed
        polite = time.monotonic() < deadline
        kill_rounds += 0 if polite else 1
        for p in doomed:
            if polite and p in asked:
                continue
            asked.add(p)
            how = signal.SIGTERM if polite else signal.SIGKILL
            try:
                pgid = os.getpgid(p)
                if pgid != os.getpgid(0):
                    os.killpg(pgid, how)
            except OSError:
                pass
            try:
                os.kill(p, how)
            except OSError:
                pass
        time.sleep(0.05)
    return len(seen)


def run_test(test, wdir, mark, limit, file_limit, spared=frozenset(), fixture=None):
    """Runs one test in a process group of its own, in a fresh TMPDIR, under a
    file-size limit; ends it and everything it started (a fixture's set-up,
    FIXTURE a list: what it started is left running, and its folder, added to
    the list, for the clean-up to end). 'pass', 'fail' or 'timeout', and the
    seconds taken."""
    def limits():
        # The soft limit only: the tests' launcher sets its own (a hard limit
        # here would keep it from doing so, and its test would fail).
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    start = time.monotonic()
    outcome = "fail"
    proc = tmp = None
    try:  # the folder made within, so that a run stopped now removes it too
        # In the system's temporary folder under a short name, as under
        # CTest: a Unix socket's path (Chromium's, a database server's) has
        # at most 107 bytes, and the tests' own folders come below this one.
        tmp = tempfile.mkdtemp(prefix="imut-")
        if fixture is not None:
            fixture.append(tmp)
        env = dict(os.environ)
        for item in test["env"]:
            k, _, v = item.partition("=")
            env[k] = v
        # TEST_TMPDIR: where GoogleTest puts its captured streams (else /tmp)
        env.update({"ZEMBREL_DEVICE": "sim", "TMPDIR": tmp, "TEST_TMPDIR": tmp + "/", MARK_VARIABLE: mark})
        proc = subprocess.Popen(test["command"], cwd=test["cwd"] or None, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=limits)
        try:
            out, _ = proc.communicate(timeout=limit)
            skipped = any(re.search(r.encode(), out) for r in test["skip"])
            outcome = "pass" if proc.returncode == 0 or skipped else "fail"
        except subprocess.TimeoutExpired:
            outcome = "timeout"
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            proc.kill()
            try:
                proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                pass
    except OSError:
        outcome = "fail"
    finally:  # also when the run itself is stopped
        if fixture is None:
            end_leftovers(("%s=%s\0" % (MARK_VARIABLE, mark)).encode(), spared)
            if tmp:
                shutil.rmtree(tmp, ignore_errors=True)
    return outcome, time.monotonic() - start


def sync_tree(dest):
    """Copies the repository's files (tracked and new, as they are in the
    working tree) into dest, touching only the ones that differ, so that the
    worker's build stays incremental."""
    names = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in names:
        if not name:
            continue
        src, dst = os.path.join(REPO, name), os.path.join(dest, name)
        if not os.path.isfile(src) or os.path.islink(src):
            continue
        with open(src, "rb") as f:
            data = f.read()
        try:
            with open(dst, "rb") as f:
                if f.read() == data:
                    continue
        except OSError:
            pass
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)


def list_tests(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                         stdout=subprocess.PIPE).stdout
    tests = {}
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        tests[t["name"]] = {"name": t["name"], "command": t.get("command", []), "cwd": props.get("WORKING_DIRECTORY"),
                            "env": props.get("ENVIRONMENT", []), "skip": props.get("SKIP_REGULAR_EXPRESSION", []),
                            "timeout": props.get("TIMEOUT", 1500), "setup": props.get("FIXTURES_SETUP", []),
                            "cleanup": props.get("FIXTURES_CLEANUP", []),
                            "requires": props.get("FIXTURES_REQUIRED", []),
                            "disabled": props.get("DISABLED", False)}
    return tests


def build(wdir, jobs):
    r = subprocess.run(["ninja", "-C", os.path.join(wdir, "build"), "-j", str(jobs)], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=1800)
    return r.returncode == 0, r.stdout.decode(errors="replace")


def prepare_worker(index, args):
    wdir = os.path.join(args.workdir, "w%d" % index)
    tree = os.path.join(wdir, "tree")
    os.makedirs(tree, exist_ok=True)
    sync_tree(tree)
    if not os.path.exists(os.path.join(wdir, "build", "build.ninja")):
        subprocess.run(["cmake", "-S", tree, "-B", os.path.join(wdir, "build"), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DINTLZR_BENCHMARKS=OFF"], check=True,
                       stdout=subprocess.DEVNULL)
    ok, log = build(wdir, args.build_jobs)
    if not ok:
        raise RuntimeError("worker %d: the unmutated tree does not build:\n%s" % (index, log[-3000:]))
    return wdir


def run_set(names, tests, wdir, mark, limits, file_limit, stop_at_failure=True):
    """Runs tests one by one (their fixtures' set-ups first and clean-ups
    last). 'fail' as soon as one fails, else 'timeout' if one timed out, else
    'pass'; and the first test that failed or timed out."""
    verdict, by = "pass", None
    with Fixtures(names, tests, wdir, mark, file_limit) as spared:
        for n in names:
            outcome, _ = run_test(tests[n], wdir, mark, limits[n], file_limit, spared)
            if outcome == "fail":
                return "fail", n
            if outcome == "timeout" and verdict == "pass":
                verdict, by = "timeout", n
    return verdict, by


class Fixtures:
    """The set-ups of the fixtures some of the tests need, run first; their
    clean-ups at the end, then whatever the set-ups left running ended."""

    def __init__(self, names, tests, wdir, mark, file_limit):
        needed = {f for n in names for f in tests[n]["requires"]}
        self.setups = [n for n, t in tests.items() if set(t["setup"]) & needed]
        self.cleanups = [n for n, t in tests.items() if set(t["cleanup"]) & needed]
        self.tests, self.wdir, self.file_limit = tests, wdir, file_limit
        self.mark = mark + "-fixture"
        self.folders = []

    def __enter__(self):
        for n in self.setups:
            run_test(self.tests[n], self.wdir, self.mark, self.tests[n]["timeout"], self.file_limit,
                     fixture=self.folders)
        return frozenset(descendants()) if self.setups else frozenset()

    def __exit__(self, *_exc):
        for n in self.cleanups:
            run_test(self.tests[n], self.wdir, self.mark, self.tests[n]["timeout"], self.file_limit)
        if self.setups:
            end_leftovers(("%s=%s\0" % (MARK_VARIABLE, self.mark)).encode())
        for folder in self.folders:
            shutil.rmtree(folder, ignore_errors=True)
        return False


STOPPING = []  # set once this process was told to stop


def stop_on_signal():
    """SIGTERM and SIGINT end a worker through its clean-ups: the test's
    processes ended, its folder removed, the mutated file restored. Once: a
    second signal (the run's stop after a pkill that reached the workers
    too) changes nothing, not even within the first one's handler."""
    def stop(signum, _frame):
        if STOPPING:
            return
        STOPPING.append(signum)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # the clean-ups run undisturbed
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)


def worker_main(index, args, jobs, results, plan):
    set_subreaper()
    stop_on_signal()
    wdir = os.path.join(args.workdir, "w%d" % index)
    tree = os.path.join(wdir, "tree")
    mark_value = "%d-w%d" % (os.getppid(), index)
    tests = list_tests(os.path.join(wdir, "build"))
    own, rest, limits = plan["own"], plan["rest"], plan["limits"]
    file_limit = args.file_limit_mb * 1024 * 1024
    while True:
        job = jobs.get()
        if job is None:
            break
        number, path, edits = job
        full = os.path.join(tree, path)
        with open(full, encoding="utf-8") as f:
            original = f.read()
        mutant = Mutant(path, 0, 0, "", [tuple(e) for e in edits])
        t0 = time.monotonic()
        try:
            with open(full, "w", encoding="utf-8") as f:
                f.write(mutant.apply(original))
            ok, said = build(wdir, args.build_jobs)
            # Its object not built: the file is not in this build (the other
            # platform's), so the mutant is not compiled either.
            if not ok or path + ".o" not in said:
                verdict, by = "not compiled", None
            else:
                verdict, by = run_set(own, tests, wdir, mark_value, limits, file_limit)
                if verdict == "pass" and rest:
                    verdict2, by2 = run_set(rest, tests, wdir, mark_value, limits, file_limit)
                    if verdict2 != "pass":
                        verdict, by = verdict2, by2
                    if verdict == "fail":
                        verdict = "fail (suite)"
        finally:
            with open(full, "w", encoding="utf-8") as f:
                f.write(original)
        results.put((number, verdict, by, time.monotonic() - t0))


def baseline_main(index, args, names, results):
    """Times the tests on the unmutated build; those that do not pass are
    left out of the run."""
    set_subreaper()
    stop_on_signal()
    wdir = os.path.join(args.workdir, "w%d" % index)
    # The tree is unmutated again, but the build may still hold the last
    # mutant of the module before (the files are put back, not rebuilt).
    ok, log = build(wdir, args.build_jobs)
    if not ok:
        sys.exit("mutants: the unmutated tree does not build in %s:\n%s" % (wdir, log))
    tests = list_tests(os.path.join(wdir, "build"))
    mark = "%d-b%d" % (os.getppid(), index)
    out = {}
    file_limit = args.file_limit_mb * 1024 * 1024
    with Fixtures(names, tests, wdir, mark, file_limit) as spared:
        for n in names:
            out[n] = run_test(tests[n], wdir, mark, tests[n]["timeout"], file_limit, spared)
    results.put(out)

# ---------------------------------------------------------------- the report


def percent(a, b):
    return "%d %%" % round(100.0 * a / b) if b else "-"


def print_table(rows, title):
    print("| %s | mutants | not compiled | caught by a failing test | caught only by a time-out | survived | "
          "equivalent |" % title)
    print("|---|---|---|---|---|---|---|")
    for name, c in rows:
        scored = c["compiled"] - c["equivalent"]
        print("| %s | %d | %d | %d (%s) | %d | %d | %d |" % (name, c["mutants"], c["not compiled"], c["caught"],
                                                             percent(c["caught"], scored), c["timeout"],
                                                             c["survived"], c["equivalent"]))


def counts(items):
    c = {"mutants": 0, "not compiled": 0, "compiled": 0, "caught": 0, "timeout": 0, "survived": 0, "equivalent": 0}
    for _m, verdict, equivalent in items:
        c["mutants"] += 1
        if verdict == "not compiled":
            c["not compiled"] += 1
            continue
        c["compiled"] += 1
        if equivalent is not None and verdict not in ("fail", "fail (suite)"):
            c["equivalent"] += 1
        elif verdict in ("fail", "fail (suite)"):
            c["caught"] += 1
        elif verdict == "timeout":
            c["timeout"] += 1
        else:
            c["survived"] += 1
    return c


def print_report(name, files, mutants, verdicts, equivalents, texts):
    """The tables, the equivalent mutants, the survivors and the time-outs."""
    items = []
    for k, m in enumerate(mutants):
        items.append((m, verdicts[k][0], equivalents.get(("%s:%d" % (m.path, m.line), m.what))))
    print()
    print_table([(name, counts(items))], "module")
    print()
    print_table([(f, counts([i for i in items if i[0].path == f])) for f in files], "file")
    equiv = [(m, why) for m, v, why in items if why is not None and v not in ("fail", "fail (suite)")]
    if equiv:
        print("\nEquivalent (left out of the percentage):")
        for m, why in equiv:
            print("  %s:%d  %s  -- %s" % (m.path, m.line, m.what, why))
    for label, wanted in (("Survived", "pass"), ("Caught only by a time-out", "timeout")):
        chosen = [(m, k) for k, (m, v, why) in enumerate(items) if v == wanted and why is None]
        if chosen:
            print("\n%s:" % label)
        for m, k in chosen:
            before, after = m.diff(texts[m.path])
            extra = " (%s)" % verdicts[k][1] if wanted == "timeout" else ""
            print("  %s:%d  %s%s\n      - %s\n      + %s" % (m.path, m.line, m.what, extra,
                                                             before.replace("\n", " "), after.replace("\n", " ")))


LOG_LINE = re.compile(r"^mutants: \[\d+/\d+\] (\S+:\d+:\d+) (.*): (not compiled|fail \(suite\)|fail|timeout|pass)"
                      r"(?: by (\S+))? \(\d+ s\)$")


def read_log(path):
    """Each mutant's verdict a run printed: (FILE:LINE:COL, what) -> (verdict, by)."""
    seen = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LOG_LINE.match(line.rstrip("\n"))
            if m:
                seen[(m.group(1), m.group(2))] = (m.group(3), m.group(4))
    return seen


def verdicts_from_log(path, mutants):
    """The verdicts a run printed, for its mutants drawn again (the same
    module, seed and count a file, the files unchanged)."""
    seen = read_log(path)
    missing = [m.key() for m in mutants if (m.key(), m.what) not in seen]
    if missing:
        sys.exit("mutants: %s has no verdict for %d of the mutants (%s ...): another module, seed or --per-file?"
                 % (path, len(missing), missing[0]))
    return {k: seen[(m.key(), m.what)] for k, m in enumerate(mutants)}


def main():
    global REPO
    ap = argparse.ArgumentParser(description="Mutation testing of a module (see docs/testing.md).")
    ap.add_argument("--module", action="append", default=[],
                    help="a module's name (%s) or a comma-separated list of its folders and files; repeatable"
                         % ", ".join(MODULES))
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seed", default="1")
    ap.add_argument("--per-file", type=int, default=40)
    ap.add_argument("--list", action="store_true", help="print the mutants, run nothing")
    ap.add_argument("--only", action="append", default=[], help="FILE:LINE or FILE:LINE:COL: every mutant there")
    ap.add_argument("--tests", help="the module's tests (a ctest -R regex) instead of its own table's")
    ap.add_argument("--no-suite", action="store_true", help="survivors of the module's tests do not meet the rest")
    ap.add_argument("--workdir", default=os.path.join(REPO, "build-mutants"))
    ap.add_argument("--build-jobs", type=int, default=2, help="ninja's jobs in each worker")
    ap.add_argument("--timeout-factor", type=float, default=5.0)
    ap.add_argument("--timeout-min", type=float, default=15.0)
    ap.add_argument("--file-limit-mb", type=int, default=512)
    ap.add_argument("--equivalents", default=os.path.join(REPO, "scripts", "mutants-equivalent.txt"))
    ap.add_argument("--table-from", metavar="LOG",
                    help="print the tables again from a run's output (with the same --module, --seed, --per-file), "
                         "with the equivalent mutants as they are listed now")
    ap.add_argument("--again-from", metavar="LOG",
                    help="run again only the mutants a run's output (same --module, --seed, --per-file) did not "
                         "show caught by a failing test or not compiled (nor survived and listed as equivalent); "
                         "the others keep that verdict")
    ap.add_argument("--root", default=REPO, help=argparse.SUPPRESS)  # the self-test's fixture folder
    args = ap.parse_args()
    REPO = os.path.abspath(args.root)
    if not args.module and args.only:
        args.module = [",".join(sorted({o.split(":")[0] for o in args.only}))]
    if not args.module:
        ap.error("--module is needed")
    only = []
    for o in args.only:
        parts = o.split(":")
        if len(parts) not in (2, 3) or not all(p.isdigit() for p in parts[1:]):
            ap.error("--only takes FILE:LINE or FILE:LINE:COL")
        only.append(tuple([parts[0]] + [int(p) for p in parts[1:]]))

    modules = []
    for spec in args.module:
        name = spec.rstrip("/")
        if name in MODULES:
            paths, regex = MODULES[name]
        else:
            paths = [p for p in spec.split(",") if p]
            regex = next((r for n, (p, r) in MODULES.items() if paths[0].rstrip("/") in (n, p[0].rstrip("/"))), None)
            name = " + ".join(paths)
        if args.tests:
            regex = args.tests
        files = module_files(paths)
        modules.append((name, files, regex, pick(files, args.seed, args.per_file, only)))

    texts = {}
    for _n, files, _r, _ms in modules:
        for path in files:
            with open(os.path.join(REPO, path), encoding="utf-8") as f:
                texts[path] = f.read()

    if args.table_from:
        equivalents = read_equivalents(args.equivalents)
        for name, files, _regex, mutants in modules:
            print_report(name, files, mutants, verdicts_from_log(args.table_from, mutants), equivalents, texts)
        return 0

    if args.list:
        for name, _files, regex, mutants in modules:
            print("# %s (tests: %s): %d mutants" % (name, regex, len(mutants)))
            for m in mutants:
                before, after = m.diff(texts[m.path])
                print("%s  %s  |  %s  ->  %s" % (m.key(), m.what, before, after))
        return 0

    if os.environ.get("INTLZR_PORTS_MASKED") != "1":
        sys.exit("mutants: run me through scripts/mutants.sh (the port guard)")
    try:  # the guard's shell killed: stopped as by SIGTERM
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
    except OSError:
        pass
    equivalents = read_equivalents(args.equivalents)
    os.makedirs(args.workdir, exist_ok=True)
    everything = [m for _n, _f, _r, ms in modules for m in ms]
    if not everything:
        sys.exit("mutants: no mutants")
    workers = max(1, min(args.workers, len(everything)))

    started = time.monotonic()
    print("mutants: preparing %d workers in %s" % (workers, args.workdir), flush=True)
    with multiprocessing.Pool(workers, initializer=stop_on_signal) as pool:
        pool.starmap(prepare_worker, [(i, args) for i in range(workers)])
    tests = list_tests(os.path.join(args.workdir, "w0", "build"))
    every = [n for n, t in tests.items() if not t["setup"] and not t["cleanup"] and not t["disabled"]]

    ctx = multiprocessing.get_context("fork")
    for name, files, regex, mutants in modules:
        own = [n for n in every if regex and re.search(regex, n)]
        rest = [] if args.no_suite else [n for n in every if n not in own]
        names = own + rest
        print("mutants: %s: %d mutants, %d tests of its own, %d more for survivors; timing them unmutated"
              % (name, len(mutants), len(own), len(rest)), flush=True)
        results = ctx.Queue()
        procs = [ctx.Process(target=baseline_main, args=(i, args, names[i::workers], results))
                 for i in range(workers)]
        LIVE[:] = procs
        for p in procs:
            p.start()
        base = {}
        for _ in procs:
            base.update(take(results, procs))
        for p in procs:
            p.join()
        bad = [n for n in names if base[n][0] != "pass"]
        if bad:
            print("mutants: left out, failing unmutated: %s" % ", ".join(bad), flush=True)
        limits = {n: min(tests[n]["timeout"], max(args.timeout_min, args.timeout_factor * base[n][1]))
                  for n in names}
        by_time = lambda n: base[n][1]
        plan = {"own": sorted([n for n in own if n not in bad], key=by_time),
                "rest": sorted([n for n in rest if n not in bad], key=by_time), "limits": limits}

        verdicts = {}
        done = 0
        if args.again_from:
            before = read_log(args.again_from)
            for k, m in enumerate(mutants):
                v = before.get((m.key(), m.what))
                # A survivor listed as equivalent keeps its verdict too: run
                # again it would only survive again.
                listed = ("%s:%d" % (m.path, m.line), m.what) in equivalents
                if v and (v[0] in ("fail", "fail (suite)", "not compiled") or (v[0] == "pass" and listed)):
                    verdicts[k] = v
                    done += 1
                    print("mutants: [%d/%d] %s %s: %s%s (0 s)" % (done, len(mutants), m.key(), m.what, v[0],
                                                                " by " + v[1] if v[1] else ""), flush=True)
            print("mutants: %d mutants keep their verdict from %s, %d run again"
                  % (done, args.again_from, len(mutants) - done), flush=True)
        jobs, results = ctx.Queue(), ctx.Queue()
        for k, m in enumerate(mutants):
            if k not in verdicts:
                jobs.put((k, m.path, m.edits))
        for _ in range(workers):
            jobs.put(None)
        procs = [ctx.Process(target=worker_main, args=(i, args, jobs, results, plan)) for i in range(workers)]
        LIVE[:] = procs
        for p in procs:
            p.start()
        while done < len(mutants):
            k, verdict, by, seconds = take(results, procs)
            verdicts[k] = (verdict, by)
            m = mutants[k]
            done += 1
            print("mutants: [%d/%d] %s %s: %s%s (%.0f s)" % (done, len(mutants), m.key(), m.what, verdict,
                                                            " by " + by if by else "", seconds), flush=True)
        for p in procs:
            p.join()

        print_report(name, files, mutants, verdicts, equivalents, texts)
        print("\nmutants: %s done in %.0f s (seed %s, %d a file)" % (name, time.monotonic() - started, args.seed,
                                                                   args.per_file), flush=True)
    return 0


LIVE = []  # the workers running now


def take(results, procs):
    """The next result; the run ends, saying so, when every worker has gone
    without giving it."""
    while True:
        try:
            return results.get(timeout=5)
        except queue.Empty:
            if not any(p.is_alive() for p in procs):
                sys.exit("mutants: the workers ended before their work was done (see above)")


def stopped():
    """The run stopped (Ctrl-C, SIGTERM): each worker ends its test and puts
    its file back before it goes."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    for p in LIVE:
        if p.is_alive():
            p.terminate()
    for p in LIVE:
        p.join(30)
    print("mutants: stopped", file=sys.stderr)
    return 130


def interrupted(signum, _frame):
    """The run told to stop: once (see stop_on_signal)."""
    if STOPPING:
        return
    STOPPING.append(signum)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise KeyboardInterrupt


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(stopped())
