#!/usr/bin/env python3
"""Checks that source files include what they use, which the test builds cannot show.

A compact build (NVR_COMPACT_BUILD) gives every file the shared precompiled header of the
standard library (and GoogleTest), and compiles a test program's files together as unity
sources: a file that misses an include of its own still builds there. This compiles a share of
the tree's files on their own, with their target's flags but without the precompiled header,
syntax only. Each run takes another share, picked by the commit, so that every file is
checked as commits follow one another while a run stays cheap.

  scripts/check-includes.py [--build build/debug] [--files N] [--seed S] [--changed N] [--all]
                            [path...]

--files: how many files a run checks (30); --seed: picks the share (the commit's hash by
default); --changed: the files the last N commits of the first-parent line changed (a merge
counts its whole branch) are checked too (10; 0: none); --all: every file; paths: exactly the
files named.
Reads <build>/compile_commands.json; a failing file prints the compiler's message.
"""

import argparse
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def source_commands(build):
    """Every source file of the tree with the compile command of its target."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    files = {}
    for e in entries:
        path = e["file"]
        args = shlex.split(e["command"])
        if re.search(r"/Unity/unity_\d+_cxx\.cxx$", path):
            with open(path) as u:
                members = re.findall(r'^#include "([^"]+)"', u.read(), re.M)
        else:
            members = [path]
        for m in members:
            m = os.path.realpath(m)
            if m.startswith(ROOT + os.sep) and not m.startswith(os.path.realpath(build) + os.sep):
                files[m] = (e["directory"], args)
    return files


def changed_files(commits):
    """The files the last `commits` commits of the first-parent line changed, as real paths
    (fewer when the history is shorter)."""
    log = subprocess.run(["git", "-C", ROOT, "rev-list", "--first-parent", f"--max-count={commits + 1}", "HEAD"],
                         capture_output=True, text=True).stdout.split()
    if len(log) < 2:
        return []
    out = subprocess.run(["git", "-C", ROOT, "diff", "--name-only", log[-1], "HEAD"], capture_output=True,
                         text=True).stdout.split()
    return [os.path.realpath(os.path.join(ROOT, x)) for x in out]


def standalone(args, path):
    """The target's command for <path> alone: no precompiled header, no output, syntax only.

    GCC takes the precompiled header as "-include <dir>/cmake_pch.hxx" (and finds the .gch
    beside it); clang as "-Xclang -include-pch -Xclang <dir>/cmake_pch.hxx.pch" followed by
    "-Xclang -include -Xclang <dir>/cmake_pch.hxx". Both forms are dropped.
    """
    out = []
    skip = 0
    args = args[:-1]  # the source file, after "-c"
    for i, a in enumerate(args):
        if skip:
            skip -= 1
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
            continue
        if a == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            skip = 1
            continue
        if (a == "-Xclang" and i + 3 < len(args) and args[i + 1] in ("-include-pch", "-include")
                and args[i + 2] == "-Xclang" and "cmake_pch" in args[i + 3]):
            skip = 3
            continue
        if a in ("-c", "-MD", "-MMD", "-Winvalid-pch"):
            continue
        if a.startswith("-fsanitize") or a.startswith("-g"):
            continue
        out.append(a)
    # A launcher (env and ccache) in front of the compiler is not needed.
    while out and not re.search(r"(c\+\+|g\+\+|clang\+\+|cc|gcc|clang)(-\d+)?$", out[0]):
        out.pop(0)
    return out + ["-fsyntax-only", path]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "debug"))
    p.add_argument("--files", type=int, default=30)
    p.add_argument("--seed")
    p.add_argument("--changed", type=int, default=10)
    p.add_argument("--all", action="store_true")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    p.add_argument("paths", nargs="*")
    opt = p.parse_args()

    files = source_commands(opt.build)
    names = sorted(files)
    if opt.paths:
        chosen = [os.path.realpath(x) for x in opt.paths]
        missing = [x for x in chosen if x not in files]
        if missing:
            print("check-includes: not in the build: " + " ".join(missing))
            return 2
    elif opt.all or opt.files >= len(names):
        chosen = names
    else:
        seed = opt.seed
        if seed is None:
            seed = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True,
                                  text=True).stdout.strip() or "0"
        shares = (len(names) + opt.files - 1) // opt.files
        share = int(hashlib.sha1(seed.encode()).hexdigest(), 16) % shares
        # Every shares-th file from the share's own start: each share mixes folders.
        chosen = names[share::shares]
        if opt.changed > 0:
            chosen = sorted(set(chosen) | set(changed_files(opt.changed)) & set(names))

    def check(path):
        directory, args = files[path]
        r = subprocess.run(standalone(args, path), cwd=directory, capture_output=True, text=True)
        return path, r.returncode, r.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=opt.jobs) as pool:
        for path, rc, err in pool.map(check, chosen):
            if rc != 0:
                failed += 1
                print(f"check-includes: {os.path.relpath(path, ROOT)} does not compile on its own:")
                print(err.rstrip())
    print(f"check-includes: {len(chosen)} of {len(names)} files compiled on their own, "
          f"{failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
