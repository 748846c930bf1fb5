#!/usr/bin/env python3
"""Lists file and socket calls of production code that bypass the seam.

    scripts/rawcalls.py [--allow FILE] [paths...]

Production code reaches files and sockets through the system-call table
(common/base/include/vsbase/oscall.h, vsbase::os::...) and the helpers
over it (vsbase/fd.h), so that a test can make any such call fail. This
scan lists the calls that go to the C library instead:
  - the call of any table entry named with the global qualifier
    (`::open(`, `::read(`, `::connect(`, ...), and in C sources the bare
    call (`open(`);
  - the openers of C streams (fopen, freopen, popen, tmpfile) and the C++
    file streams (std::ifstream, std::ofstream, std::fstream).
fdopen is not listed: it opens nothing, and the open of the descriptor it
wraps is. Calls the table has no entry for (opendir, rmdir, mkstemp,
std::filesystem, ...) are not listed: there is nothing to route them
through. Nor is an unqualified call in C++ (`open(`), which the scan cannot
tell from a member's; write the table's calls as vsbase::os::open.
Comments and literals are blanked first (as scripts/funclen.py does).
Sources under tests/, fuzz/, bench/ and build trees are skipped, and so is
common/base, which implements the table. Prints `file:line call` for
each call found and exits 1 when any is not allowed. The allow-list file
has `path: call  # reason` lines; every entry needs its reason, and an
entry that matches nothing is reported too, so the list stays true.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from funclen import blank, sources  # noqa: E402

# The entries of the system-call table (oscall.h).
ENTRIES = ("open openat read write pread pwrite ftruncate fsync link linkat "
           "rename renameat2 unlink close stat lstat fstat statvfs access "
           "chmod fchmod futimens mkdir socket bind listen accept4 connect "
           "send recv sendmsg lseek poll getsockopt setsockopt shutdown "
           "accept").split()  # accept: the table's accept4 serves it
STREAMS = ("fopen", "freopen", "popen", "tmpfile")

NAMES = "|".join(ENTRIES)
QUALIFIED = re.compile(r"(?<![A-Za-z_0-9>.:])::(" + NAMES + r")\s*\(")
BARE = re.compile(r"(?<![A-Za-z_0-9>.:])(" + NAMES + r")\s*\(")
OPENERS = re.compile(r"(?<![A-Za-z_0-9>.:])(?:std::|::)?(" + "|".join(STREAMS) +
                     r")\s*\(|\b(std::(?:ifstream|ofstream|fstream))\b")
SKIP_PREFIXES = (os.path.join("common", "base") + os.sep,)


def calls(text, is_c):
    """Yields (line, call) for each raw call in the text."""
    src = blank(text)
    found = []
    for m in QUALIFIED.finditer(src):
        found.append((m.start(), "::" + m.group(1)))
    if is_c:
        for m in BARE.finditer(src):
            found.append((m.start(), m.group(1)))
    for m in OPENERS.finditer(src):
        found.append((m.start(), m.group(1) or m.group(2)))
    for pos, call in sorted(found):
        yield src.count("\n", 0, pos) + 1, call


def read_allow(path):
    """Returns {(path, call): reason}; exits on an entry without a reason."""
    allowed = {}
    if not path:
        return allowed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            body, _, reason = line.partition("#")
            if not body.strip():
                continue
            where, _, call = body.partition(":")
            if not call.strip() or not reason.strip():
                sys.exit(f"{path}:{number}: want `path: call  # reason`")
            allowed[(os.path.normpath(where.strip()), call.strip())] = reason.strip()
    return allowed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--allow", help="file of `path: call  # reason` lines")
    parser.add_argument("paths", nargs="*", default=["."])
    args = parser.parse_args()
    allowed = read_allow(args.allow)
    used = set()
    bad = False
    for path in sources(args.paths):
        rel = os.path.normpath(os.path.relpath(path))
        if rel.startswith(SKIP_PREFIXES):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line, call in calls(text, rel.endswith(".c")):
            if (rel, call) in allowed:
                used.add((rel, call))
                continue
            print(f"{rel}:{line} {call}")
            bad = True
    if args.paths == ["."]:
        for where, call in sorted(set(allowed) - used):
            print(f"{args.allow}: {where}: {call} allowed but not found")
            bad = True
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
