#!/usr/bin/env python3
"""Instruction counts of the whole import per area: `zelk --run 0 --dump none EXE` under
valgrind's callgrind, and the inclusive cost (instructions executed in the function and in all it
calls) of the main functions of each area, as callgrind_annotate --inclusive=yes gives them.

Every --zelk LABEL=PATH is run on every input, so that builds can be set side by side; the
table gives, per area, the inclusive instructions in millions and their share of the import's.
An area is a regular expression over the functions' names (the first function whose name matches
is taken, the one of largest inclusive cost); --area NAME=REGEX adds one, and the defaults are
printed by --list-areas. Callgrind runs some 50 times slower than the import: use the small
inputs of run_realcode_bench.py (small-O0, small-O2).

Example:
  callgrind_areas.py --zelk branch=build/normal/bin/zelk --zelk main=/work/main/build/normal/bin/zelk \\
      /work/bench-inputs/small-O0.exe /work/bench-inputs/small-O2.exe"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

DEFAULT_AREAS = [
    ("the plug-in's run", r"^plugin_run\("),
    ("DIA: static symbols (ApplyStaticSymbols)", r"^DIA::ApplyStaticSymbols\("),
    ("DIA: function frames (ApplyFunctionFrames)", r"^DIA::ApplyFunctionFrames\("),
    ("DIA: source lines (AttachSourceLines)", r"^DIA::AttachSourceLines\("),
    ("DIA: scope symbols (GetScopeSymbols)", r"^DIA::GetScopeSymbols\("),
    ("DIA engine: symbol objects (Engine::symbol)", r"^zelk::dia::Engine::symbol\("),
    ("host: function making (make_function)", r"^zelk::functions::make_function\("),
    ("host: padding trim (end_before_padding)", r"^zelk::code::end_before_padding\("),
    ("host: calls that never return (call_never_returns)", r"^zelk::code::call_never_returns\("),
    ("host: jump tables (end_of_tables_at)", r"JumpTables::end_of_tables_at\("),
    ("host: auto-analysis (AutoAnalysis::run)", r"^zelk::code::AutoAnalysis::run\("),
    ("host: stack analysis (ensure_stack)", r"^zelk::code::ensure_stack\("),
    ("host: line store (host_set_source_line)", r"^host_set_source_line$"),
    ("host: line store (host_get_source_line)", r"^host_get_source_line$"),
    ("host: line ranges (host_add_source_file_range)", r"^host_add_source_file_range$"),
    ("malloc", r"^malloc$"),
    ("free", r"^free$"),
]

CALLS = re.compile(r"\s+\([\d,]+x\)$")  # the call count some versions print after the name
LINE = re.compile(r"^\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(\S.*?)(?:\s+\[[^\]]*\])?\s*$")


def annotate(out_file):
    """(total, {function: inclusive}) of one callgrind output."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out_file],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    total, costs = 0, {}
    for line in text.splitlines():
        if "PROGRAM TOTALS" in line:
            total = int(line.split()[0].replace(",", ""))
            continue
        m = LINE.match(line)
        if not m:
            continue
        where = m.group(2)
        # file:function; the function keeps its own colons (C++ scopes)
        fn = where.split(":", 1)[1] if re.match(r"^[^:]*\.[A-Za-z+]+:|^\?\?\?:", where) else where
        fn = CALLS.sub("", fn)
        cost = int(m.group(1).replace(",", ""))
        costs[fn] = max(costs.get(fn, 0), cost)
    return total, costs


def run(zelk, exe, work, zelk_args):
    script = os.path.join(work, "empty.script")
    open(script, "w").close()
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, zelk, *zelk_args, "--run", "0",
                    "--script", script, "--dump", "none", exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   check=True)
    return annotate(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("inputs", nargs="*", metavar="EXE", help="the executables to import (their PDB beside)")
    ap.add_argument("--zelk", action="append", default=[], metavar="[LABEL=]PATH", help="a zelk; may be repeated")
    ap.add_argument("--zelk-args", default="", help="more options for every zelk, e.g. --no-dia")
    ap.add_argument("--area", action="append", default=[], metavar="NAME=REGEX", help="an area of one's own")
    ap.add_argument("--only-areas", action="store_true", help="the --area areas alone, without the defaults")
    ap.add_argument("--list-areas", action="store_true", help="print the default areas and stop")
    ap.add_argument("--all-matches", action="store_true", help="print every function each area matched")
    args = ap.parse_args()
    if args.list_areas:
        for name, regex in DEFAULT_AREAS:
            print(f"{name}: {regex}")
        return
    if not args.zelk or not args.inputs:
        ap.error("give at least one --zelk and one input")
    areas = [] if args.only_areas else list(DEFAULT_AREAS)
    areas += [tuple(a.split("=", 1)) for a in args.area]
    zelks = []
    for i, z in enumerate(args.zelk):
        label, _, path = z.rpartition("=")
        zelks.append((label or f"zelk{i + 1}", path))

    for exe in args.inputs:
        results = {}
        for label, path in zelks:
            with tempfile.TemporaryDirectory() as work:
                results[label] = run(path, os.path.abspath(exe), work, args.zelk_args.split())
            print(f"{os.path.basename(exe)}: {label} measured", file=sys.stderr, flush=True)
        print(f"\n### {os.path.basename(exe)}: inclusive instructions, millions (share of the whole)\n")
        print("| area | " + " | ".join(label for label, _ in zelks) + " |")
        print("|---|" + "---|" * len(zelks))
        print("| whole run | " + " | ".join(f"{results[l][0] / 1e6:,.1f}" for l, _ in zelks) + " |")
        for name, regex in areas:
            cells, matched = [], []
            for label, _ in zelks:
                total, costs = results[label]
                found = [(c, fn) for fn, c in costs.items() if re.search(regex, fn)]
                if not found:
                    cells.append("-")
                    continue
                cost, fn = max(found)
                matched.append(f"{label}: {fn}")
                cells.append(f"{cost / 1e6:,.1f} ({100 * cost / total:.1f}%)")
            print(f"| {name} | " + " | ".join(cells) + " |")
            if args.all_matches:
                for m in matched:
                    print(f"|   {m} |" + " |" * len(zelks))


if __name__ == "__main__":
    main()
