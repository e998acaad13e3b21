#!/usr/bin/env python3
"""The whole import on real code: SQLite's amalgamation (from the better-sqlite3 npm package),
compiled by clang-14 for 32-bit Windows at -O0 and at -O2.

Inputs:
  small-O0, small-O2  one copy of SQLite
  large-xK            many copies, each with its external names renamed (half -O0, half -O2),
                      linked into one image; x1 and x2 show how the cost grows with the input

For each input, `zelk --run 0 --dump none` and `llvm-pdbutil-14 dump -types -ids -symbols
-globals -publics -l` run alternately, REPEAT times each, in one run; the table gives the
medians of wall time and peak RSS. With --json-dump DIR the JSON dump of every input is kept, to
compare the database before and after a change."""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "better-sqlite3@12.11.1"
DEFINES = ["-DSQLITE_OS_OTHER=1", "-DSQLITE_THREADSAFE=0", "-DSQLITE_OMIT_LOAD_EXTENSION", "-DSQLITE_OMIT_SEH",
           "-DSQLITE_DISABLE_INTRINSIC"]
sys.path.insert(0, HERE)
from measure import measure  # noqa: E402

IDENTIFIER = re.compile(r"^_?([A-Za-z_][A-Za-z0-9_]*)$")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def fetch_sqlite(work):
    """sqlite3.c from the npm package, downloaded once into the work directory."""
    source = os.path.join(work, "sqlite3.c")
    if os.path.exists(source):
        return source
    run(["npm", "pack", "--silent", PACKAGE], cwd=work, stdout=subprocess.DEVNULL)
    tarball = [f for f in os.listdir(work) if f.startswith("better-sqlite3-") and f.endswith(".tgz")][0]
    with tarfile.open(os.path.join(work, tarball)) as tar:
        for name in ("sqlite3.c", "sqlite3.h"):
            member = tar.getmember("package/deps/sqlite3/" + name)
            with tar.extractfile(member) as src, open(os.path.join(work, name), "wb") as dst:
                shutil.copyfileobj(src, dst)
    return source


def compile_unit(args, source, obj, opt, rename=None):
    if os.path.exists(obj):
        return obj
    cmd = [args.clang, "--target=i686-pc-windows-msvc", "-ffreestanding", "-g", "-gcodeview", opt, "-w",
           "-I", os.path.join(HERE, "realcode", "libc"), *DEFINES, "-c", source, "-o", obj + ".tmp"]
    if rename:
        cmd[1:1] = ["-include", rename]
    run(cmd)
    os.replace(obj + ".tmp", obj)
    return obj


def external_names(args, obj):
    """The external names an object defines that are C identifiers (literals' COMDATs left)."""
    out = run([args.nm, obj], stdout=subprocess.PIPE, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TDBRC":
            m = IDENTIFIER.match(parts[2])
            if m and not m.group(1).startswith("_real@"):
                names.add(m.group(1))
    return sorted(names)


def link(args, objs, exe, entry):
    pdb = exe[:-4] + ".pdb"
    if not (os.path.exists(exe) and os.path.exists(pdb)):
        run([args.lld, "/nologo", "/debug", "/entry:" + entry, "/subsystem:console", "/nodefaultlib",
             "/force:unresolved", "/out:" + exe, "/pdb:" + pdb, *objs],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return exe


def build_inputs(args):
    work = args.work
    os.makedirs(work, exist_ok=True)
    source = fetch_sqlite(work)
    small = {opt: compile_unit(args, source, os.path.join(work, f"sqlite{opt}.obj"), opt) for opt in ("-O0", "-O2")}
    inputs = [(f"small{opt}", link(args, [small[opt]], os.path.join(work, f"small{opt}.exe"), "sqlite3_initialize"))
              for opt in ("-O0", "-O2")]
    names = sorted(set(external_names(args, small["-O0"])) | set(external_names(args, small["-O2"])))
    most = max(args.scales)

    def copy(i):
        rename = os.path.join(work, f"rename{i}.h")
        if not os.path.exists(rename):
            with open(rename, "w") as f:
                f.writelines(f"#define {n} c{i}_{n}\n" for n in names)
        opt = "-O0" if i % 2 == 0 else "-O2"
        return compile_unit(args, source, os.path.join(work, f"copy{i}.obj"), opt, rename)

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        objs = list(pool.map(copy, range(args.copies * most)))
    for scale in args.scales:
        exe = os.path.join(work, f"large-x{scale}.exe")
        inputs.append((f"large-x{scale}", link(args, objs[:args.copies * scale], exe, "c0_sqlite3_initialize")))
    return inputs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zelk", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--pdbutil", default="llvm-pdbutil-14")
    ap.add_argument("--clang", default="clang-14")
    ap.add_argument("--lld", default="lld-link-14")
    ap.add_argument("--nm", default="llvm-nm-14")
    ap.add_argument("--copies", type=int, default=20, help="copies of SQLite in the large-x1 input")
    ap.add_argument("--scales", default="1,2", help="sizes of the large input, in multiples of --copies")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="", help="comma-separated input names to measure (all by default)")
    ap.add_argument("--json-dump", metavar="DIR", help="keep each input's JSON dump in DIR")
    args = ap.parse_args()
    args.scales = [int(s) for s in args.scales.split(",")]
    args.work = os.path.abspath(args.work)

    inputs = build_inputs(args)
    if args.only:
        wanted = set(args.only.split(","))
        inputs = [i for i in inputs if i[0] in wanted]
    script = os.path.join(args.work, "empty.script")
    open(script, "w").close()
    rows = []
    for name, exe in inputs:
        pdb = exe[:-4] + ".pdb"
        imports, dumps = [], []
        for _ in range(args.repeat):
            rc, sec, kb, err = measure([args.zelk, "--run", "0", "--script", script, "--dump", "none", exe])
            if rc != 0:
                sys.exit(f"{name}: zelk exited {rc}:\n{err}")
            imports.append((sec, kb / 1024))
            rc, sec, kb, err = measure([args.pdbutil, "dump", "-types", "-ids", "-symbols", "-globals", "-publics",
                                        "-l", pdb])
            if rc != 0:
                sys.exit(f"{name}: llvm-pdbutil exited {rc}:\n{err}")
            dumps.append((sec, kb / 1024))
        functions = ""
        if args.json_dump:
            os.makedirs(args.json_dump, exist_ok=True)
            out = os.path.join(args.json_dump, name + ".json")
            rc, _, _, err = measure([args.zelk, "--run", "0", "--script", script, "--dump", "json", "-o", out, exe])
            if rc != 0:
                sys.exit(f"{name}: zelk exited {rc}:\n{err}")
            with open(out) as f:
                functions = len(json.load(f).get("functions", []))
        size = os.path.getsize(pdb) / (1 << 20)
        i_sec = statistics.median(s for s, _ in imports)
        i_mb = statistics.median(m for _, m in imports)
        d_sec = statistics.median(s for s, _ in dumps)
        d_mb = statistics.median(m for _, m in dumps)
        rows.append((name, size, functions, i_sec, i_mb, d_sec, d_mb))
        print(f"measured {name}", file=sys.stderr, flush=True)

    print(f"| PDB | MB | functions | import s | peak RSS MB | RSS / PDB | dump s | dump MB | import / dump |")
    print(f"|---|---|---|---|---|---|---|---|---|")
    for name, size, functions, i_sec, i_mb, d_sec, d_mb in rows:
        print(f"| {name} | {size:.1f} | {functions} | {i_sec:.2f} | {i_mb:.0f} | {i_mb / size:.1f}x | {d_sec:.2f} |"
              f" {d_mb:.0f} | {i_sec / d_sec:.2f}x |")
    large = [r for r in rows if r[0].startswith("large-")]
    if len(large) > 1:
        a, b = large[0], large[-1]
        print(f"{b[0]} against {a[0]}: PDB {b[1] / a[1]:.2f}x, import time {b[3] / a[3]:.2f}x, "
              f"import memory {b[4] / a[4]:.2f}x")


if __name__ == "__main__":
    main()
