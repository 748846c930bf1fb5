#!/usr/bin/env python3
"""Lists the environment variables that production code reads and checks
that docs/environment.md names each of them.

Production code is every C, C++ and Java source and shell script of the
tree except tests, test support, fuzz harnesses, benchmarks, build
directories and the build and test scripts (scripts/run.sh, which starts
the sample installation, is read). A variable is read where its name is a literal argument of
getenv, secure_getenv, dll_getenv, System.getenv or the helpers that pass
a name on to them (env_yes, env_or, init_trace), the value of a "#define
..._ENV" macro, or a "${NAME" expansion of a shell script. A getenv whose
name is not a literal (a table of names, a name given to a helper) is
listed by place (--indirect), to be read by hand.

  scripts/envdoc.py              missing names (exit 1 when there are any)
  scripts/envdoc.py --list       every name with the first place that reads it
  scripts/envdoc.py --indirect   the reads of a computed name
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "docs", "environment.md")

SOURCE_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".java")
USER_SCRIPTS = {"run.sh"}
SKIP_DIRS = {"tests", "test", "fuzz", "bench", ".git", "third_party"}
NAME = r"([A-Za-z_][A-Za-z0-9_]*)"
READS = [
    re.compile(r"\b(?:std::)?(?:secure_getenv|getenv|dll_getenv|env_yes|env_or|init_trace)\(\s*\""
               + NAME + r"\""),
    re.compile(r"\bSystem\.getenv\(\s*\"" + NAME + r"\""),
    re.compile(r"#define\s+\w*_ENV\w*\s+\"" + NAME + r"\""),
]
SHELL_READ = re.compile(r"\$\{" + NAME + r"[:}\-=?+]")
INDIRECT = re.compile(r"\b(?:std::)?(?:secure_getenv|getenv|dll_getenv)\(\s*[^\"\s)]")
# Set by the shell or the script itself, not settings a user gives.
SHELL_OWN = {"BASH_SOURCE", "PWD", "HOME", "LINENO", "RANDOM", "SECONDS", "IFS", "OPTARG",
             "OPTIND"}


def production_files():
    for top, dirs, files in os.walk(ROOT):
        rel = os.path.relpath(top, ROOT)
        parts = [] if rel == "." else rel.split(os.sep)
        if parts and parts[0].startswith("build"):
            dirs[:] = []
            continue
        if parts == ["scripts"]:
            # The build and test scripts say what they read in their heads;
            # run.sh starts the sample installation.
            dirs[:] = []
            files = [f for f in files if f in USER_SCRIPTS]
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        if parts[:2] == ["tests", "support"]:
            continue
        for f in files:
            if f.endswith(SOURCE_EXT) or f.endswith(".sh"):
                yield os.path.join(top, f)


def is_comment(line, shell):
    s = line.lstrip()
    if shell:
        return s.startswith("#")
    return s.startswith(("//", "/*", "* ", "*\n")) or s == "*"


def reads():
    """{name: first place} of literal reads, and the places of computed ones."""
    names, indirect = {}, []
    for path in sorted(production_files()):
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                if is_comment(line, path.endswith(".sh")):
                    continue
                place = "%s:%d" % (rel, n)
                found = [m.group(1) for r in READS for m in r.finditer(line)]
                if path.endswith(".sh"):
                    found += [m.group(1) for m in SHELL_READ.finditer(line)
                              if m.group(1) not in SHELL_OWN]
                for name in found:
                    names.setdefault(name, place)
                if INDIRECT.search(line) and not path.endswith(".sh"):
                    indirect.append(place + ": " + line.strip())
    return names, indirect


def documented():
    with open(DOC, encoding="utf-8") as f:
        text = f.read()
    names = set(re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)`", text))
    # "`VS_BENCH_*`" covers a family.
    prefixes = [p for p in re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)\*`", text)]
    return names, prefixes


def main(argv):
    names, indirect = reads()
    if "--list" in argv:
        for name in sorted(names):
            print("%-28s %s" % (name, names[name]))
        return 0
    if "--indirect" in argv:
        print("\n".join(indirect))
        return 0
    doc, prefixes = documented()
    missing = sorted(n for n in names
                     if n not in doc and not any(n.startswith(p) for p in prefixes))
    for name in missing:
        print("%s: %s is read but not in docs/environment.md" % (names[name], name))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
