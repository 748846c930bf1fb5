#!/usr/bin/env python3
"""linkcache.py [--source <dir>] -- <link command>...

Launcher of the build's links. A link's output is kept in a cache keyed by
everything the linker reads: the command's arguments, the contents of every
file they name (the objects a thin archive names too), the toolchain and the
environment the driver reads. A link whose key is in the cache copies the
kept output in place of running; a fresh clone of the tree, whose objects
all come out of the compiler cache, links nothing again.

Paths below <dir> (the source tree) are keyed relative to it where they name
a file whose contents are keyed (version scripts), so that a clone at
another path finds the same key; every other argument is keyed as written.

The cache is the directory "links" in the compiler cache's directory
(CCACHE_DIR, else ~/.cache/ccache), or VS_LINK_CACHE_DIR; it is trimmed to
VS_LINK_CACHE_MAX bytes (default 4 GiB), the least recently used first. A
link that writes more than its output (a map file) is not cached, nor any
link while the compiler cache is turned off (CCACHE_DISABLE).
"""
import os
import sys

# (the interpreter's built-in hashes: the hashlib module loads a library,
# a good part of a cache hit's time)
try:
    from _sha256 import sha256
except ImportError:
    from hashlib import sha256
try:
    from _sha1 import sha1
except ImportError:
    from hashlib import sha1

VERSION = b"linkcache 1"
# What the compiler driver and the linker read from the environment.
ENVIRONMENT = ("LIBRARY_PATH", "COMPILER_PATH", "GCC_EXEC_PREFIX", "LD_RUN_PATH",
               "CCC_OVERRIDE_OPTIONS", "CCC_ADD_ARGS", "SOURCE_DATE_EPOCH")
# Arguments that make the link write another file than its output.
UNCACHEABLE = ("-Map", "--Map", "--dependency-file", "--why-extract", "--reproduce",
               "-save-temps", "--print-map", "-MD", "-MMD")
THIN = b"!<thin>\n"


class Key:
    """The hash of one link; files are hashed once each. A file's digest is
    kept in the build directory's memo (.linkcache) under its place and
    status, for the next link that reads it."""

    def __init__(self, source):
        self.hash = sha256(VERSION)
        self.source = source
        self.files = {}
        self.memo = os.path.join(os.getcwd(), ".linkcache")

    def add(self, kind, text):
        self.hash.update(b"\0" + kind.encode() + b":" + os.fsencode(text))

    def digest(self):
        return self.hash.hexdigest()

    def file_digest(self, path):
        """Digest of a file's contents; of a thin archive, with its members'."""
        real = os.path.realpath(path)
        if real not in self.files:
            self.files[real] = self.remembered(real)
        return self.files[real]

    def remembered(self, real):
        # (a thin archive holds only its members' names: always read again)
        with open(real, "rb") as f:
            if f.read(len(THIN)) == THIN:
                return self.contents_digest(real)
        st = os.stat(real)
        stamp = "%d %d %d %d" % (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        note = os.path.join(self.memo, sha1(os.fsencode(real)).hexdigest())
        try:
            with open(note) as f:
                kept = f.read().split(" ")
            if " ".join(kept[:4]) == stamp and len(kept) == 5:
                return kept[4]
        except OSError:
            pass
        digest = self.contents_digest(real)
        try:
            os.makedirs(self.memo, exist_ok=True)
            tmp = "%s.%d.tmp" % (note, os.getpid())
            with open(tmp, "w") as f:
                f.write(stamp + " " + digest)
            os.replace(tmp, note)
        except OSError:
            pass
        return digest

    def contents_digest(self, real):
        h = sha256()
        with open(real, "rb") as f:
            data = f.read()
        h.update(data)
        if data.startswith(THIN):
            for member in thin_members(data):
                h.update(b"\0member:" + member)
                h.update(self.file_digest(os.path.join(os.path.dirname(real),
                                                       os.fsdecode(member))).encode())
        return h.hexdigest()

    def shown_path(self, path):
        """A file's path as keyed: relative to the source tree when below it."""
        if self.source and os.path.isabs(path):
            rel = os.path.relpath(path, self.source)
            if not rel.startswith(".."):
                return "<source>/" + rel
        return path


def thin_members(data):
    """Names of the members of a thin archive (paths relative to it)."""
    names = []
    longnames = b""
    pos = len(THIN)
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[0:16].rstrip(b" ")
        size = int(header[48:58].strip() or b"0")
        pos += 60
        if name in (b"/", b"/SYM64/"):
            pos += size + (size & 1)
        elif name == b"//":
            longnames = data[pos:pos + size]
            pos += size + (size & 1)
        elif name.startswith(b"/") and name[1:].isdigit():
            start = int(name[1:])
            end = longnames.find(b"/\n", start)
            names.append(longnames[start:end if end >= 0 else len(longnames)])
        else:
            names.append(name.rstrip(b"/"))
    return names


def expand(args):
    """The arguments with response files (@file) read in."""
    out = []
    for a in args:
        if a.startswith("@") and os.path.isfile(a[1:]):
            with open(a[1:]) as f:
                out.extend(f.read().split())
        else:
            out.append(a)
    return out


def tool_stamp(key, program, args):
    """The toolchain: the driver and the linker it uses, and the installed
    packages (the runtimes and system libraries they link)."""
    tools = [program]
    for a in args:
        if a.startswith("-fuse-ld="):
            ld = a[len("-fuse-ld="):]
            tools.append(ld if os.path.isabs(ld) else "ld." + ld)
    for t in tools + ["/var/lib/dpkg/status"]:
        found = which(t)
        try:
            st = os.stat(found)
            key.add("tool", "%s %d %d" % (os.path.realpath(found), st.st_size, st.st_mtime_ns))
        except OSError:
            key.add("tool", t)


def which(program):
    """program as the PATH finds it (shutil.which, without its import's cost)."""
    if os.sep in program:
        return program
    for d in os.environ.get("PATH", "").split(os.pathsep):
        p = os.path.join(d, program)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    return program


def add_piece(key, piece, option):
    """One argument, or one piece of a -Wl, argument."""
    value = piece.split("=", 1)[1] if "=" in piece else piece
    if value and os.path.isfile(value):
        shown = key.shown_path(value)
        key.add(option, piece.replace(value, shown, 1) + " " + key.file_digest(value))
    elif option == "rpath-link":
        # (a search path for the libraries' own needs: not in the output)
        key.add(option, "<dir>")
    else:
        key.add(option, piece)


def add_libraries(key, args):
    """Libraries named by -l that a search directory of the build holds."""
    dirs = [a[2:] for a in args if a.startswith("-L") and len(a) > 2]
    here = os.getcwd()
    for a in args:
        if not a.startswith("-l") or len(a) <= 2:
            continue
        for d in dirs:
            if os.path.isabs(d) and not d.startswith(here + os.sep):
                continue
            for suffix in (".so", ".a"):
                path = os.path.join(d, "lib" + a[2:] + suffix)
                if os.path.isfile(path):
                    key.add("lib", a + " " + key.file_digest(path))


def link_key(command, source):
    key = Key(source)
    for name in ENVIRONMENT:
        key.add("env", name + "=" + os.environ.get(name, ""))
    args = expand(command[1:])
    tool_stamp(key, command[0], args)
    rpath_link = False
    output = False
    for a in args:
        if output:
            key.add("output", a)
        elif a.startswith("-Wl,"):
            for piece in a[4:].split(","):
                add_piece(key, piece, "rpath-link" if rpath_link else "wl")
                rpath_link = piece in ("-rpath-link", "--rpath-link")
        else:
            add_piece(key, a, "arg")
        output = a == "-o"
    add_libraries(key, args)
    return key.digest()


def output_of(command):
    args = command[1:]
    for a in args:
        for piece in a[4:].split(",") if a.startswith("-Wl,") else [a]:
            if any(piece == u or piece.startswith(u + "=") for u in UNCACHEABLE):
                return None
    for i, a in enumerate(args[:-1]):
        if a == "-o":
            return args[i + 1]
    return None


def disabled():
    """The compiler cache is turned off (CCACHE_DISABLE, as ccache reads it)."""
    value = os.environ.get("CCACHE_DISABLE")
    return value is not None and value.lower() not in ("0", "false", "disable", "no")


def cache_dir():
    d = os.environ.get("VS_LINK_CACHE_DIR")
    if not d:
        base = os.environ.get("CCACHE_DIR") or os.path.join(
            os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "ccache")
        d = os.path.join(base, "links")
    try:
        os.makedirs(d, exist_ok=True)
    except OSError:
        return None
    return d if os.access(d, os.W_OK) else None


def place(src, dst):
    """Copies src to dst through a file beside dst renamed over it."""
    tmp = "%s.%d.tmp" % (dst, os.getpid())
    fd = os.open(src, os.O_RDONLY)
    try:
        out = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o755)
        try:
            size = os.fstat(fd).st_size
            done = 0
            while done < size:
                n = os.sendfile(out, fd, done, size - done)
                if n == 0:
                    raise OSError("short copy of " + src)
                done += n
            os.fchmod(out, 0o755)
        finally:
            os.close(out)
        os.replace(tmp, dst)
    finally:
        os.close(fd)
        if os.path.exists(tmp):
            os.unlink(tmp)


def run(command):
    """Runs the link; its exit status."""
    pid = os.posix_spawnp(command[0], command, os.environ)
    status = os.waitpid(pid, 0)[1]
    return os.waitstatus_to_exitcode(status)


def cache_limit():
    """VS_LINK_CACHE_MAX in bytes; 4 GiB when unset or not a number."""
    value = os.environ.get("VS_LINK_CACHE_MAX", "")
    if value.isdigit():
        return int(value)
    if value:
        sys.stderr.write("linkcache: VS_LINK_CACHE_MAX is not a number of bytes: %s\n" % value)
    return 4 << 30


def trim(cache, limit):
    """Removes the least recently used entries above limit bytes."""
    entries = []
    for root, _, names in os.walk(cache):
        for n in names:
            p = os.path.join(root, n)
            try:
                st = os.stat(p)
            except OSError:
                continue
            entries.append((st.st_mtime, st.st_size, p))
    total = sum(e[1] for e in entries)
    for _, size, p in sorted(entries):
        if total <= limit * 0.8:
            break
        try:
            os.unlink(p)
            total -= size
        except OSError:
            pass


def main(argv):
    source = None
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] == "--source":
            source = os.path.realpath(argv[i + 1])
            i += 1
        i += 1
    command = argv[i + 1:]
    if not command:
        sys.stderr.write(__doc__)
        return 2
    out = output_of(command)
    limit = cache_limit()
    cache = cache_dir() if out and not disabled() else None
    if not cache:
        return run(command)
    try:
        key = link_key(command, source)
    except (OSError, ValueError):
        return run(command)
    entry = os.path.join(cache, key[:2], key)
    try:
        place(entry, out)
        os.utime(entry)
        return 0
    except OSError:
        pass
    rc = run(command)
    if rc == 0:
        try:
            os.makedirs(os.path.dirname(entry), exist_ok=True)
            place(out, entry)
            if os.urandom(1)[0] < 8:
                trim(cache, limit)
        except OSError:
            pass
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
