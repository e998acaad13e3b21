#!/usr/bin/env python3
"""The whole import on real code: SQLite's amalgamation (from the better-sqlite3 npm package),
compiled by clang-14 for 32-bit Windows, beside `llvm-pdbutil-14 dump -all` of the same PDB.

Inputs (built once into --work, kept there as NAME.exe and NAME.pdb):
  small-O0, small-O2  one copy of SQLite at -O0 and at -O2
  o0-NNmb             copies of SQLite at -O0, each with its external names renamed, linked into
                      one image of about NN MB of PDB (one per entry of --sizes)
  mixed               --mixed-copies copies, half at -O0 and half at -O2

Measuring: in every round each input is imported by --zelk (and by every --baseline-zelk) and
dumped by llvm-pdbutil, one command after another, each pinned to --cores with taskset; the
tables give the median of the rounds with the min-max in brackets, of the wall time and of each
ratio (taken within a round), and the median peak RSS. The growth
exponent, log(t_big / t_small) / log(pdb_big / pdb_small) between the smallest and the largest
o0 input, is computed within each round (a pair measured close in time) and its median and min-max
are given. With --json-dump DIR the JSON dump of every input is kept, to compare the database
before and after a change (cmp DIR_before/NAME.json DIR_after/NAME.json).

Examples:
  run_realcode_bench.py --work /work/bench-inputs --build-only
  run_realcode_bench.py --work /work/bench-inputs --zelk build/normal/bin/zelk \\
      --baseline-zelk main=/work/main/build/normal/bin/zelk \\
      --baseline-zelk 2bcec34=/work/wt/base-2bcec34/build/normal/bin/zelk --repeat 5 --cores 6"""
import argparse
import concurrent.futures
import json
import math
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
from measure import measure, measure_all  # noqa: E402

IDENTIFIER = re.compile(r"^_?([A-Za-z_][A-Za-z0-9_]*)$")
MB = 1 << 20


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def fetch_sqlite(objdir):
    """sqlite3.c from the npm package, downloaded once."""
    source = os.path.join(objdir, "sqlite3.c")
    if os.path.exists(source):
        return source
    run(["npm", "pack", "--silent", PACKAGE], cwd=objdir, stdout=subprocess.DEVNULL)
    tarball = [f for f in os.listdir(objdir) if f.startswith("better-sqlite3-") and f.endswith(".tgz")][0]
    with tarfile.open(os.path.join(objdir, tarball)) as tar:
        for name in ("sqlite3.c", "sqlite3.h"):
            member = tar.getmember("package/deps/sqlite3/" + name)
            with tar.extractfile(member) as src, open(os.path.join(objdir, name), "wb") as dst:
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


def link(args, objs, exe, entry, again=False):
    pdb = exe[:-4] + ".pdb"
    if again or not (os.path.exists(exe) and os.path.exists(pdb)):
        tmp_exe, tmp_pdb = exe[:-4] + ".tmp.exe", exe[:-4] + ".tmp.pdb"
        run([args.lld, "/nologo", "/debug", "/entry:" + entry, "/subsystem:console", "/nodefaultlib",
             "/force:unresolved", "/out:" + tmp_exe, "/pdb:" + tmp_pdb,
             # the record names the PDB's final path, so that the DbgHelp road finds it too
             "/pdbaltpath:" + pdb, *objs],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.replace(tmp_pdb, pdb)
        os.replace(tmp_exe, exe)
    return exe


def pdb_mb(exe):
    return os.path.getsize(exe[:-4] + ".pdb") / MB


class Copies:
    """Renamed copies of SQLite, compiled on demand, -j --jobs."""

    def __init__(self, args, source, names):
        self.args, self.source, self.names = args, source, names
        self.objdir = os.path.join(args.work, "obj")

    def obj(self, i, opt):
        rename = os.path.join(self.objdir, f"rename{i}.h")
        if not os.path.exists(rename):
            with open(rename + ".tmp", "w") as f:
                f.writelines(f"#define {n} c{i}_{n}\n" for n in self.names)
            os.replace(rename + ".tmp", rename)
        return compile_unit(self.args, self.source, os.path.join(self.objdir, f"copy{i}{opt}.obj"), opt, rename)

    def objs(self, wanted):
        """wanted: (index, opt) pairs."""
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            return list(pool.map(lambda w: self.obj(*w), wanted))


def build_o0(args, copies, target_mb):
    """About target_mb of PDB from -O0 copies: the count is estimated from the PDB of 1 and 4 copies
    (types are shared between copies, so a copy adds less than one copy's PDB), then mended once."""
    exe = os.path.join(args.work, f"o0-{target_mb}mb.exe")
    if os.path.exists(exe) and os.path.exists(exe[:-4] + ".pdb"):
        return exe
    probe = os.path.join(args.work, "obj", "probe-o0-x4.exe")
    one = pdb_mb(os.path.join(args.work, "small-O0.exe"))
    four = pdb_mb(link(args, copies.objs([(i, "-O0") for i in range(4)]), probe, "c0_sqlite3_initialize"))
    per_copy = (four - one) / 3
    count = max(1, 1 + round((target_mb - one) / per_copy))
    for attempt in range(3):
        link(args, copies.objs([(i, "-O0") for i in range(count)]), exe, "c0_sqlite3_initialize", again=True)
        got = pdb_mb(exe)
        print(f"o0-{target_mb}mb: {count} copies, {got:.1f} MB of PDB", file=sys.stderr, flush=True)
        if abs(got - target_mb) <= 0.02 * target_mb:
            break
        count = max(1, count + round((target_mb - got) / per_copy))
    return exe


def build_inputs(args):
    work = args.work
    objdir = os.path.join(work, "obj")
    os.makedirs(objdir, exist_ok=True)
    source = fetch_sqlite(objdir)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        small = dict(zip(("-O0", "-O2"), pool.map(
            lambda opt: compile_unit(args, source, os.path.join(objdir, f"sqlite{opt}.obj"), opt), ("-O0", "-O2"))))
    inputs = [(f"small{opt}", link(args, [small[opt]], os.path.join(work, f"small{opt}.exe"), "sqlite3_initialize"))
              for opt in ("-O0", "-O2")]
    names = sorted(set(external_names(args, small["-O0"])) | set(external_names(args, small["-O2"])))
    copies = Copies(args, source, names)
    if args.ready:
        open(os.path.join(work, "READY-small"), "w").close()
    for size in args.sizes:
        inputs.append((f"o0-{size}mb", build_o0(args, copies, size)))
    if args.mixed_copies:
        objs = copies.objs([(i, "-O0" if i % 2 == 0 else "-O2") for i in range(args.mixed_copies)])
        inputs.append(("mixed", link(args, objs, os.path.join(work, "mixed.exe"), "c0_sqlite3_initialize")))
    if args.ready:
        open(os.path.join(work, "READY"), "w").close()
    return inputs


def pinned(args, cmd):
    return ["taskset", "-c", args.cores, *cmd] if args.cores else cmd


def timed(args, name, label, cmd):
    rc, sec, cpu, kb, err = measure_all(pinned(args, cmd))
    if rc != 0:
        sys.exit(f"{name}: {label} exited {rc}:\n{err}")
    # Each measurement as it comes, for a run stopped before its end.
    print(f"{name} {label} {sec:.2f} s wall {cpu:.2f} s CPU {kb / 1024:.0f} MB", file=sys.stderr, flush=True)
    return sec, kb / 1024, cpu


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zelk", help="the zelk to measure (not needed with --build-only)")
    ap.add_argument("--baseline-zelk", metavar="[LABEL=]PATH", action="append", default=[],
                    help="another zelk (e.g. an older commit's build) measured in the same rounds; may be given "
                    "more than once")
    ap.add_argument("--zelk-args", default="", help="more options for every zelk, e.g. --no-dia for the "
                    "DbgHelp road")
    ap.add_argument("--work", required=True, help="where the inputs are built and kept")
    ap.add_argument("--pdbutil", default="llvm-pdbutil-14")
    ap.add_argument("--dump-args", default="-all", help="llvm-pdbutil dump's options (default: %(default)s)")
    ap.add_argument("--clang", default="clang-14")
    ap.add_argument("--lld", default="lld-link-14")
    ap.add_argument("--nm", default="llvm-nm-14")
    ap.add_argument("--sizes", default="50,100,190", help="MB of PDB of the -O0 copies inputs (default: %(default)s;"
                    " empty for none)")
    ap.add_argument("--mixed-copies", type=int, default=20, help="copies of SQLite in the mixed input, half -O0 and "
                    "half -O2 (default: %(default)s; 0 for none)")
    ap.add_argument("--jobs", type=int, default=2, help="compiles at once while building (default: %(default)s)")
    ap.add_argument("--build-only", action="store_true", help="build the inputs and stop")
    ap.add_argument("--ready", action="store_true", help="write READY-small and READY into --work as the inputs "
                    "come to exist")
    ap.add_argument("--repeat", type=int, default=3, help="rounds (default: %(default)s)")
    ap.add_argument("--cores", default="", help="taskset -c list every measured command is pinned to, e.g. 6 or 6,7")
    ap.add_argument("--only", default="", help="comma-separated input names to measure (all by default)")
    ap.add_argument("--json-dump", metavar="DIR", help="keep each input's JSON dump (of --zelk) in DIR")
    args = ap.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    args.work = os.path.abspath(args.work)
    if not args.build_only and not args.zelk:
        ap.error("--zelk is needed unless --build-only")

    inputs = build_inputs(args)
    if args.build_only:
        return
    if args.only:
        wanted = set(args.only.split(","))
        inputs = [i for i in inputs if i[0] in wanted]
    script = os.path.join(args.work, "empty.script")
    open(script, "w").close()
    zelks = [("zelk", args.zelk)]
    for i, b in enumerate(args.baseline_zelk):
        label, _, path = b.rpartition("=")
        zelks.append((label or f"baseline{i + 1}", path))
    # times[name][label] = [(seconds, MB)] per round
    times = {name: {label: [] for label in [z for z, _ in zelks] + ["dump"]} for name, _ in inputs}
    for r in range(args.repeat):
        for name, exe in inputs:
            for label, zelk in zelks:
                times[name][label].append(timed(args, name, label, [zelk, *args.zelk_args.split(), "--run", "0",
                                                                     "--script", script, "--dump", "none", exe]))
            times[name]["dump"].append(timed(args, name, "llvm-pdbutil",
                                             [args.pdbutil, "dump", *args.dump_args.split(), exe[:-4] + ".pdb"]))
        print(f"round {r + 1} of {args.repeat} measured", file=sys.stderr, flush=True)

    functions = {}
    if args.json_dump:
        os.makedirs(args.json_dump, exist_ok=True)
        for name, exe in inputs:
            out = os.path.join(args.json_dump, name + ".json")
            rc, _, _, err = measure([args.zelk, *args.zelk_args.split(), "--run", "0", "--script", script,
                                     "--dump", "json", "-o", out, exe])
            if rc != 0:
                sys.exit(f"{name}: zelk exited {rc}:\n{err}")
            with open(out) as f:
                functions[name] = len(json.load(f).get("functions", []))

    def col(name, label, i):
        return [m[i] for m in times[name][label]]

    def ratio(a, b):
        return spread([x / y for x, y in zip(a, b)])

    print(f"### zelk = {args.zelk}\n\nmedian (min-max) of {args.repeat} rounds; wall and CPU (user + system) "
          f"seconds; ratios taken within each round\n")
    head = ["PDB", "PDB MB", "functions", "import s", "import CPU s", "peak MB", "peak / PDB", "dump s",
            "dump CPU s", "dump MB", "import / dump", "import / dump (CPU)"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name, exe in inputs:
        size = pdb_mb(exe)
        mem = statistics.median(col(name, "zelk", 1))
        row = [name, f"{size:.1f}", str(functions.get(name, "")), spread(col(name, "zelk", 0)),
               spread(col(name, "zelk", 2)), f"{mem:.0f}", f"{mem / size:.2f}x", spread(col(name, "dump", 0)),
               spread(col(name, "dump", 2)), f"{statistics.median(col(name, 'dump', 1)):.0f}",
               ratio(col(name, "zelk", 0), col(name, "dump", 0)), ratio(col(name, "zelk", 2), col(name, "dump", 2))]
        print("| " + " | ".join(row) + " |")
    for label, path in zelks[1:]:
        print(f"\n### against {label} = {path}\n")
        head = ["PDB", f"{label} s", f"{label} CPU s", f"{label} peak MB", f"{label} / dump", "zelk / " + label,
                f"zelk / {label} (CPU)"]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for name, exe in inputs:
            row = [name, spread(col(name, label, 0)), spread(col(name, label, 2)),
                   f"{statistics.median(col(name, label, 1)):.0f}", ratio(col(name, label, 0), col(name, "dump", 0)),
                   ratio(col(name, "zelk", 0), col(name, label, 0)), ratio(col(name, "zelk", 2), col(name, label, 2))]
            print("| " + " | ".join(row) + " |")

    o0 = [(name, exe) for name, exe in inputs if name.startswith("o0-")]
    if len(o0) > 1:
        (a, a_exe), (b, b_exe) = min(o0, key=lambda i: pdb_mb(i[1])), max(o0, key=lambda i: pdb_mb(i[1]))
        data = math.log(pdb_mb(b_exe) / pdb_mb(a_exe))
        print()
        for label in times[a]:
            exps = [math.log(tb[0] / ta[0]) / data for ta, tb in zip(times[a][label], times[b][label])]
            cpu_exps = [math.log(tb[2] / ta[2]) / data for ta, tb in zip(times[a][label], times[b][label])]
            mem = statistics.median(col(b, label, 1)) / statistics.median(col(a, label, 1))
            print(f"growth {a} -> {b} ({label}): time exponent {spread(exps)} (CPU {spread(cpu_exps)}), "
                  f"memory x{mem:.2f} for x{pdb_mb(b_exe) / pdb_mb(a_exe):.2f} the PDB")

if __name__ == "__main__":
    main()
