"""What a program's --help and its man page say it takes.

Both are read the same way the completion reads --help: an option or a
setting counts where it is defined, not where it is mentioned.
- --help: the lines of a definition list, "  TERM  text" indented by one to
  four blanks (deeper lines carry on the text above), where TERM (up to the
  first run of two blanks) starts with '-' (options: every --name in it) or
  with ZEMBREL_ (settings: every ZEMBREL_NAME in it).
- man page (man(7) source): every --name in the OPTIONS section and every
  ZEMBREL_NAME in the ENVIRONMENT section.
"""
import re
import subprocess

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")
SETTING = re.compile(r"\bZEMBREL_[A-Z0-9_]+")


def help_text(program):
    """The program's --help, run with an empty environment but a simulated
    device, so that no build of it could reach a serial port."""
    run = subprocess.run([program, "--help"], env={"ZEMBREL_DEVICE": "sim"},
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
    if run.returncode != 0:
        raise AssertionError(f"{program} --help ended with status {run.returncode}: {run.stderr}")
    return run.stdout


def from_help(text):
    """(options, settings) that a --help text defines."""
    options, settings = set(), set()
    for line in text.splitlines():
        indent = len(line) - len(line.lstrip(" "))
        if not 1 <= indent <= 4:
            continue
        term = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]
        if term.startswith("-"):
            options.update(OPTION.findall(term))
        elif term.startswith("ZEMBREL_"):
            settings.update(SETTING.findall(term))
    return options, settings


def man_sections(source):
    """Section name -> its text, with man(7)'s escaped minus signs plain."""
    sections, name = {}, None
    for line in source.splitlines():
        if line.startswith(".SH"):
            name = line[3:].strip().strip('"')
            sections[name] = ""
        elif name is not None and not line.startswith('.\\"'):
            sections[name] += line.replace("\\-", "-") + "\n"
    return sections


def from_man(source):
    """(options, settings) that a man page's OPTIONS and ENVIRONMENT define."""
    sections = man_sections(source)
    return (set(OPTION.findall(sections.get("OPTIONS", ""))),
            set(SETTING.findall(sections.get("ENVIRONMENT", ""))))


def differences(help_sets, man_sets):
    """One line for each name that only one side lists; [] when they agree."""
    lines = []
    for kind, in_help, in_man in zip(("option", "setting"), help_sets, man_sets):
        for name in sorted(in_help - in_man):
            lines.append(f"{kind} {name} is in --help but not in the man page")
        for name in sorted(in_man - in_help):
            lines.append(f"{kind} {name} is in the man page but not in --help")
    return lines


def exit_statuses_from_help(text):
    """Status -> its words, from the definition list after "Exit status:"."""
    statuses, status, inside = {}, None, False
    for line in text.splitlines():
        if line.startswith("Exit status"):
            inside = True
            continue
        if not inside or not line.startswith(" "):
            inside = inside and line.startswith(" ")
            continue
        term, _, words = line.strip().partition("  ")
        if line.startswith("  ") and not line.startswith("   "):
            status = term
            statuses[status] = words.strip()
        elif status is not None:
            statuses[status] += " " + line.strip()
    return statuses


def exit_statuses_from_man(source):
    """Status -> its words, from the EXIT STATUS section's tagged paragraphs."""
    statuses, status, tag_next = {}, None, False
    for line in man_sections(source).get("EXIT STATUS", "").splitlines():
        if line.startswith(".TP"):
            tag_next = True
        elif tag_next:
            tag_next = False
            status = re.sub(r"^\.[A-Z]+\s*", "", line).replace('"', "").replace("\\fI", "").replace("\\fR", "")
            status = status.replace(" ", "").upper()
            statuses[status] = ""
        elif status is not None:
            statuses[status] += " " + re.sub(r"^\.[A-Z]+\s*", "", line)
    return statuses
