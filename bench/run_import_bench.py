#!/usr/bin/env python3
"""Times the whole import of a large PDB, `zelk --run 0 --dump none <exe>`, beside
`llvm-pdbutil-14 dump -types -ids -symbols -globals -publics -l` of the same PDB, with the peak
memory of each, for a generated program of at least 50 MB of PDB and for one twice as large.
The sources come from run_pdb_bench.py's generator."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_pdb_bench import generate, measure_isolated  # noqa: E402

# Units of the base program: about 54 MB of PDB.
BASE_FILES = 200


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zelk", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--pdbutil", default="llvm-pdbutil-14")
    ap.add_argument("--clang", default="clang-14")
    ap.add_argument("--lld", default="lld-link-14")
    ap.add_argument("--scales", default="1,2", help="input sizes, in multiples of the base program")
    args = ap.parse_args()

    script = os.path.join(args.work, "empty.script")
    os.makedirs(args.work, exist_ok=True)
    open(script, "w").close()

    rows = []
    for scale in (int(s) for s in args.scales.split(",")):
        pdb = generate(args.work, args.clang, args.lld, files=BASE_FILES * scale, name=f"big_x{scale}")
        exe = pdb[:-4] + ".exe"
        i_sec, i_kb, _, messages = measure_isolated([args.zelk, "--run", "0", "--script", script, "--dump", "none",
                                                     exe])
        if "Applying static names" not in messages:
            sys.exit("the import did not run to its end:\n" + messages)
        u_sec, u_kb, _, _ = measure_isolated([args.pdbutil, "dump", "-types", "-ids", "-symbols", "-globals",
                                              "-publics", "-l", pdb])
        rows.append((scale, os.path.getsize(pdb) / (1 << 20), i_sec, i_kb / 1024, u_sec, u_kb / 1024))

    print(f"{'input':>5} {'PDB MB':>7} | {'import s':>8} {'import MB':>9} {'x PDB':>6} | {'dump s':>7} {'dump MB':>8}"
          f" | {'import/dump':>11}")
    for scale, mb, i_sec, i_mb, u_sec, u_mb in rows:
        print(f"{'x' + str(scale):>5} {mb:7.1f} | {i_sec:8.2f} {i_mb:9.1f} {i_mb / mb:6.2f} | {u_sec:7.2f} {u_mb:8.1f}"
              f" | {i_sec / u_sec:11.2f}")
    if len(rows) > 1:
        (_, mb1, t1, m1, _, _), (s2, mb2, t2, m2, _, _) = rows[0], rows[-1]
        print(f"x{s2} against x{rows[0][0]}: PDB {mb2 / mb1:.2f}x, import time {t2 / t1:.2f}x, "
              f"import memory {m2 / m1:.2f}x")


if __name__ == "__main__":
    main()
