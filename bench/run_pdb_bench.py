#!/usr/bin/env python3
"""Runs the PDB engine benchmark: for the largest fixture PDB and for a PDB of at least 50 MB
built from generated C sources, the time and peak memory of a full walk through the DIA engine
next to those of `llvm-pdbutil-14 dump -types -ids -symbols -globals -publics -l`."""
import argparse
import concurrent.futures
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import measure  # noqa: E402


def measure_isolated(cmd):
    """Wall time, peak RSS (KB) and standard output of a command that must succeed."""
    with tempfile.NamedTemporaryFile() as out:
        rc, seconds, peak_kb, stderr = measure(cmd, out.name)
        if rc != 0:
            sys.exit(f"failed: {' '.join(cmd)}\n{stderr}")
        out.seek(max(0, os.path.getsize(out.name) - 2000))
        return seconds, peak_kb, out.read().decode(errors="replace"), stderr


def generate(work, clang, lld, files=480, per_file=220, name="big"):
    """C sources with many distinct structs, enums, functions with locals and blocks, globals,
    linked into <name>.exe and <name>.pdb. Units already compiled are not compiled again, so
    programs of different sizes can share one work directory."""
    os.makedirs(work, exist_ok=True)
    pdb = os.path.join(work, name + ".pdb")
    if os.path.exists(pdb) and os.path.getsize(pdb) >= 50 << 20:
        return pdb
    sources = []
    for i in range(files):
        path = os.path.join(work, f"unit{i}.c")
        if os.path.exists(path[:-2] + ".obj"):
            sources.append(path)
            continue
        with open(path, "w") as f:
            f.write(f"/* generated unit {i} */\n")
            for j in range(per_file):
                prev = f"struct S{i}_{j - 1}*" if j else "void*"
                f.write(f"struct S{i}_{j} {{ int a; unsigned b; char c[{8 + j % 5}]; {prev} prev; double d;"
                        f" short e; long f; float g; void* h; int k : 3; unsigned m : 5; }};\n")
                f.write(f"enum E{i}_{j} {{ E{i}_{j}_A, E{i}_{j}_B = {j}, E{i}_{j}_C = -{j + 1} }};\n")
                f.write(f"typedef struct S{i}_{j} T{i}_{j};\n")
                f.write(f"struct S{i}_{j} g{i}_{j};\nstatic int s{i}_{j} = {j};\n")
                f.write(f"int f{i}_{j}(T{i}_{j}* p, int x, enum E{i}_{j} e) {{\n"
                        f"  int local = x + p->a + (int)e + s{i}_{j};\n"
                        f"  {{ int inner = local * {j + 2}; p->b += (unsigned)inner;\n"
                        f"    {{ static int calls; ++calls; local += calls; }} }}\n"
                        f"  for (int n = 0; n < x; ++n) local ^= n;\n"
                        f"  return local;\n}}\n")
            if i == 0:
                f.write("int mainCRTStartup(void) { return 0; }\n")
        sources.append(path)

    def compile_one(src):
        obj = src[:-2] + ".obj"
        if os.path.exists(obj):
            return obj
        subprocess.run([clang, "--target=i686-pc-windows-msvc", "-g", "-gcodeview", "-ffreestanding",
                        "-fno-builtin", "-fno-stack-protector", "-c", src, "-o", obj], check=True)
        return obj

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        objs = list(pool.map(compile_one, sources))
    subprocess.run([lld, "/nologo", "/debug", "/entry:mainCRTStartup", "/subsystem:console", "/nodefaultlib",
                    "/out:" + os.path.join(work, name + ".exe"), "/pdb:" + pdb] + objs, check=True)
    return pdb


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--pdbutil", default="llvm-pdbutil-14")
    ap.add_argument("--clang", default="clang-14")
    ap.add_argument("--lld", default="lld-link-14")
    args = ap.parse_args()
    pdbs = sorted(glob.glob(os.path.join(args.fixtures, "*", "*.pdb")), key=os.path.getsize)
    if not pdbs:
        sys.exit("no fixture PDBs; build the fixtures first")
    targets = [pdbs[-1], generate(args.work, args.clang, args.lld)]
    print(f"{'PDB':40} {'MB':>7} | {'engine s':>9} {'engine MB':>9} | {'pdbutil s':>9} {'pdbutil MB':>10}")
    for pdb in targets:
        e_sec, e_kb, e_out, _ = measure_isolated([args.bench, pdb])
        u_sec, u_kb, _, _ = measure_isolated([args.pdbutil, "dump", "-types", "-ids", "-symbols", "-globals",
                                              "-publics", "-l", pdb])
        size = os.path.getsize(pdb) / (1 << 20)
        print(f"{os.path.basename(pdb):40} {size:7.1f} | {e_sec:9.2f} {e_kb / 1024:9.1f} | {u_sec:9.2f} {u_kb / 1024:10.1f}")
        print("   engine walk: " + ", ".join(line.replace(" ", " = ") for line in e_out.split("\n")[2:] if line))


if __name__ == "__main__":
    main()
