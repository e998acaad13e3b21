#!/usr/bin/env python3
"""Compare the indirect jumps through a table in an executable's code with a zelk JSON dump.

The jumps come from llvm-objdump-14 -d: jmp dword ptr [4*reg + T], and mov reg, dword ptr
[4*idx + T] followed in the same block by jmp reg. A table's entries are read from the
executable: the dwords from T on while they are addresses inside the PDB procedure holding the
jump, up to the next table another jump reads and the end of T's section; a read whose first
dword is no such address is no table (data the disassembler decoded) and counted apart. For every table the
report says whether the database holds a data item at T, for every distinct target whether it is
a code head, and for every jump whether it has a jump reference to each distinct target of its
table. Jumps outside the PDB's procedures are counted apart and not checked.

    scripts/compare_switch_tables.py app.json app.pdb [--exe app.exe] [--json] [--list N]

The executable defaults to the dump's input file. Exit code 0 (a report), 2 (bad input)."""
import bisect
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_function_bounds as bounds  # noqa: E402

INSN = re.compile(r"^\s*([0-9a-f]+):\s+(\S.*?)\s*$")
TABLE_READ = re.compile(r"dword ptr \[4\*(\w+) \+ (0x[0-9a-f]+|\d+)\]$")
JUMP_REG = re.compile(r"^jmp\s+(e[a-z]{2})$")
LOAD = re.compile(r"^mov\s+(e[a-z]{2}), dword ptr \[4\*\w+ \+ (0x[0-9a-f]+|\d+)\]$")
# How many instructions may part the load of the target from its jmp reg.
MAX_BETWEEN = 4


def instructions(tool, exe):
    """[(address, text)] of the code, as llvm-objdump prints it (Intel syntax)."""
    try:
        out = subprocess.run([tool, "-d", "--no-show-raw-insn", "-M", "intel", exe], check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    except (OSError, subprocess.CalledProcessError) as e:
        bounds.die(f"{tool} failed on {exe}: {e}")
    found = []
    for line in out.stdout.splitlines():
        m = INSN.match(line)
        if m:
            found.append((int(m.group(1), 16), re.sub(r"\s+", " ", m.group(2).split("#")[0].strip())))
    return found


def table_jumps(insns):
    """[(jump address, table address)] of every indirect jump through a table."""
    jumps = []
    for i, (address, text) in enumerate(insns):
        if text.startswith("jmp "):
            m = TABLE_READ.search(text)
            if m:
                jumps.append((address, int(m.group(2), 0)))
            continue
        m = LOAD.match(text)
        if not m:
            continue
        reg = m.group(1)
        for at, later in insns[i + 1:i + 1 + MAX_BETWEEN]:
            j = JUMP_REG.match(later)
            if j and j.group(1) == reg:
                jumps.append((at, int(m.group(2), 0)))
                break
            # the register written again, or the block ends
            if later.startswith(("j", "ret", "call")) or later.startswith(f"mov {reg},"):
                break
    return jumps


def procedures(tool, pdb, image):
    """Sorted [(start, end)] of the PDB's procedures."""
    sections = bounds.section_addresses(tool, pdb)
    found = set()
    for segment, offset, size, _, _ in bounds.pdb_procedures(tool, pdb):
        if segment in sections and size:
            start = image.base + sections[segment] + offset
            found.add((start, start + size))
    return sorted(found)


def dword(image, address):
    b = [image.byte(address + i) for i in range(4)]
    if any(x is None for x in b):
        return None
    return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24


def section_end(image, address):
    for start, vsize, _, raw_size in image.sections:
        if start <= address < start + max(vsize, raw_size):
            return start + max(vsize, raw_size)
    return None


def compare(dump, image, procs, jumps):
    items = {it["address"]: it for it in dump.get("items", [])}
    refs = {}
    for x in dump.get("xrefs", []):
        if x.get("type") == "jump":
            refs.setdefault(x["from"], set()).add(x["to"])
    starts = [p[0] for p in procs]
    table_starts = sorted({t for _, t in jumps})
    tables = {}
    outside = 0
    checked = []
    for jump, table in jumps:
        i = bisect.bisect_right(starts, jump) - 1
        if i < 0 or not procs[i][0] <= jump < procs[i][1]:
            outside += 1
            continue
        start, end = procs[i]
        if table not in tables:
            k = bisect.bisect_right(table_starts, table)
            limit = table_starts[k] if k < len(table_starts) else None
            last = section_end(image, table)
            entries = []
            at = table
            while last is not None and at + 4 <= last and (limit is None or at < limit):
                target = dword(image, at)
                if target is None or not start <= target < end:
                    break
                entries.append(target)
                at += 4
            tables[table] = entries
        checked.append((jump, table))
    # A read whose first dword is no address of the function is no table (data objdump decoded).
    no_entries = {t for t, e in tables.items() if not e}
    checked = [(j, t) for j, t in checked if t not in no_entries]
    tables = {t: e for t, e in tables.items() if e}
    report = {"jumps": len(checked), "outside_pdb_functions": outside, "no_table": len(jumps) - outside - len(checked), "tables": len(tables),
              "entries": sum(len(e) for e in tables.values()), "targets": 0, "tables_as_data": 0,
              "targets_as_code": 0, "jumps_whole": 0, "missing_references": 0,
              "not_data": [], "not_code": [], "partial": []}
    for table, entries in sorted(tables.items()):
        it = items.get(table)
        if it is not None and it.get("class") == "data":
            report["tables_as_data"] += 1
        else:
            report["not_data"].append({"table": table, "entries": len(entries)})
        for target in sorted(set(entries)):
            report["targets"] += 1
            it = items.get(target)
            if it is not None and it.get("class") == "code":
                report["targets_as_code"] += 1
            else:
                report["not_code"].append({"table": table, "target": target})
    for jump, table in checked:
        targets = set(tables[table])
        missing = targets - refs.get(jump, set())
        if targets and not missing:
            report["jumps_whole"] += 1
        else:
            report["missing_references"] += len(missing)
            report["partial"].append({"jump": jump, "table": table, "targets": len(targets),
                                      "missing": len(missing)})
    return report


def print_report(r, limit):
    print(f"indirect jumps through a table in PDB functions: {r['jumps']} "
          f"({r['outside_pdb_functions']} outside them, not checked; {r['no_table']} reading no address of "
          f"their function)")
    print(f"tables: {r['tables']} ({r['entries']} entries, {r['targets']} distinct targets)")
    print(f"tables that are a data item:        {r['tables_as_data']}")
    print(f"targets that are a code head:       {r['targets_as_code']}")
    print(f"jumps referring to every target:    {r['jumps_whole']} "
          f"({r['missing_references']} references missing)")
    if r["not_data"]:
        print("\ntables that are no data item (table, entries):")
        for e in r["not_data"][:limit]:
            print(f"  {e['table']:#x}  {e['entries']}")
    if r["not_code"]:
        print("\ntargets that are no code head (table, target):")
        for e in r["not_code"][:limit]:
            print(f"  {e['table']:#x}  {e['target']:#x}")
    if r["partial"]:
        print("\njumps missing references (jump, table, distinct targets, missing):")
        for e in r["partial"][:limit]:
            print(f"  {e['jump']:#x}  {e['table']:#x}  {e['targets']}  {e['missing']}")


def main():
    ap = bounds.report_arguments(__doc__)
    ap.add_argument("--objdump", default="llvm-objdump-14")
    args = ap.parse_args()
    dump, exe, image = bounds.read_dump(args)
    procs = procedures(args.pdbutil, args.pdb, image)
    jumps = table_jumps(instructions(args.objdump, exe))
    bounds.put_report(compare(dump, image, procs, jumps), args, print_report)


if __name__ == "__main__":
    main()
