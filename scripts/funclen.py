#!/usr/bin/env python3
"""Lists production functions longer than a limit in C and C++ sources.

    scripts/funclen.py [-n LINES] [--allow FILE] [paths...]

A function is found by brace matching after comments, strings, character
literals and preprocessor lines are blanked; its length counts the lines
from its name to its closing brace. Sources under tests/, fuzz/, bench/ and
build trees are skipped. Prints `file:line name length` for each
function over the limit and exits 1 when any is listed. An allow-list file
names functions (`path name`, one a line, `#` comments) left out of the
verdict.
"""

import argparse
import os
import re
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")
SKIP_DIRS = {"tests", "fuzz", "bench", "build", ".git"}
NOT_NAMES = {"if", "for", "while", "switch", "catch", "return", "sizeof",
             "decltype", "alignof", "noexcept", "static_assert", "requires"}
CONTAINERS = re.compile(r'\b(namespace|class|struct|union|enum)\b|extern\s*"\s*"')
IDENT = re.compile(r"[A-Za-z_~][A-Za-z_0-9]*")


def blank(text):
    """Blanks comments, literals and preprocessor lines, keeping newlines."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (
                i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c in "\"'":
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_."):
                k -= 1
            if c == "'" and k < i and text[k].isdigit():
                out.append(" ")  # digit separator (u'x' is a literal)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_name(header):
    """Returns the name of the function whose header ends here, or None."""
    head = header.rstrip()
    if not head.endswith(")") and not re.search(
            r"\)\s*(const|noexcept|override|final|mutable|&|&&|->[^;=]*|"
            r":[^:][^;]*|\s)*$", head):
        return None
    depth = 0
    for k, ch in enumerate(head):
        if ch == "(":
            if depth == 0:
                before = head[:k].rstrip()
                if before.endswith("operator"):
                    return "operator" + head[k:k + 2]
                m = re.search(r"(operator\s*\S+|[A-Za-z_~][A-Za-z_0-9:~]*)$", before)
                if not m:
                    return None
                name = m.group(1)
                if name in NOT_NAMES or "=" in before:
                    return None
                return name
            depth += 1
        elif ch == ")":
            depth -= 1
    return None


def functions(text):
    """Yields (line, name, length) for each function defined in the text."""
    src = blank(text)
    stack = []  # True for a container brace, False for others
    header_start = 0
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if c in ";}":
            if c == "}" and stack:
                stack.pop()
            header_start = i + 1
        elif c == "{":
            at_top = all(stack)
            header = src[header_start:i]
            name = function_name(header) if at_top else None
            if at_top and name is None and CONTAINERS.search(header):
                stack.append(True)
                header_start = i + 1
            elif name:
                end = match(src, i)
                m = re.search(re.escape(name.split("::")[-1]) + r"\s*\(", header)
                start = header_start + (m.start() if m else 0)
                first = src.count("\n", 0, start) + 1
                last = src.count("\n", 0, end) + 1
                yield first, name, last - first + 1
                i = end
                header_start = i + 1
            else:
                stack.append(False)
                header_start = i + 1
        i += 1


def match(src, i):
    """Returns the index of the brace closing the one at i."""
    depth = 0
    for j in range(i, len(src)):
        if src[j] == "{":
            depth += 1
        elif src[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(src) - 1


def sources(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, dirs, files in os.walk(path):
            if "CMakeCache.txt" in files:  # a build tree, whatever its name
                dirs[:] = []
                continue
            dirs[:] = sorted(d for d in dirs
                             if d not in SKIP_DIRS and not d.startswith("build"))
            for f in sorted(files):
                if f.endswith(SUFFIXES):
                    yield os.path.join(root, f)


def read_allow(path):
    allowed = set()
    if path:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].split()
                if len(line) == 2:
                    allowed.add((os.path.normpath(line[0]), line[1]))
    return allowed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--lines", type=int, default=150)
    parser.add_argument("--allow", help="file of `path name` lines to leave out")
    parser.add_argument("paths", nargs="*", default=["."])
    args = parser.parse_args()
    allowed = read_allow(args.allow)
    over = False
    for path in sources(args.paths):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        rel = os.path.normpath(os.path.relpath(path))
        for line, name, length in functions(text):
            if length <= args.lines:
                continue
            if (rel, name.split("::")[-1]) in allowed or (rel, name) in allowed:
                print(f"{rel}:{line} {name} {length} (allowed)")
                continue
            print(f"{rel}:{line} {name} {length}")
            over = True
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
