#!/usr/bin/env python3
"""Compare the functions of a zelk JSON dump with the PDB's procedures.

The PDB is read by llvm-pdbutil-14 (S_GPROC32/S_LPROC32 of the module streams and the section
headers), the image base and the code bytes come from the executable. For every PDB procedure
start (procedures folded onto one address count once) the report says whether the database has a
function starting there and whether its end agrees with the PDB's length, alignment padding (int3
runs, nop forms) between the two ends aside. It also counts the bytes inside the procedures'
ranges that no item of the dump holds (undefined bytes; runs of padding aside), the PDB's data
symbols that lie inside code items, and the functions of the dump where the PDB has no procedure
(thunks among them).

    scripts/compare_function_bounds.py app.json app.pdb [--exe app.exe] [--json] [--list N]

The executable defaults to the dump's input file. Exit code 0 (a report), 2 (bad input)."""
import argparse
import bisect
import json
import os
import re
import struct
import subprocess
import sys

PROC = re.compile(r"^\s*\d+ \| (S_[GL]PROC32(?:_ID)?) \[size = \d+\] `(.*)`\s*$")
PROC_ADDR = re.compile(r"addr = (\d+):(\d+), code size = (\d+)")
PROC_FLAGS = re.compile(r"flags = (.*)$")
DATA = re.compile(r"^\s*\d+ \| S_[GL]DATA32 \[size = \d+\] `(.*)`\s*$")
DATA_ADDR = re.compile(r"addr = (\d+):(\d+)")
SECTION = re.compile(r"^\s*SECTION HEADER #(\d+)")
SECTION_VA = re.compile(r"^\s*([0-9A-Fa-f]+) virtual address")


def die(message):
    # the scripts that read the PDB through this one speak under their own name
    print(f"{os.path.splitext(os.path.basename(sys.argv[0]))[0]}: {message}", file=sys.stderr)
    sys.exit(2)


def report_arguments(description, exe=True):
    """The options every comparison of a dump with its PDB takes (and --exe where it reads the image)."""
    ap = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump", help="zelk --dump json output")
    ap.add_argument("pdb")
    if exe:
        ap.add_argument("--exe", help="the executable (default: the dump's input file)")
    ap.add_argument("--pdbutil", default="llvm-pdbutil-14")
    ap.add_argument("--json", action="store_true", help="machine output")
    ap.add_argument("--list", type=int, default=1000, help="at most this many rows of each list")
    return ap


def read_dump(args, with_image=True):
    """(dump, executable path, Image) of the arguments; the image only when asked for."""
    try:
        with open(args.dump) as f:
            dump = json.load(f)
        if not with_image:
            return dump, None, None
        exe = args.exe or dump.get("database", {}).get("input_file")
        if not exe:
            die("the dump names no input file; give --exe")
        return dump, exe, Image(exe)
    except (OSError, ValueError) as e:
        die(f"{e}")


def put_report(report, args, print_report):
    if args.json:
        json.dump(report, sys.stdout, indent=1)
        print()
    else:
        print_report(report, args.list)


def pdbutil(tool, args, pdb):
    try:
        out = subprocess.run([tool, "dump", *args, pdb], check=True, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, errors="replace")
    except (OSError, subprocess.CalledProcessError) as e:
        die(f"{tool} failed on {pdb}: {e}")
    return out.stdout


def section_addresses(tool, pdb):
    """Section number (from 1) -> relative virtual address."""
    sections, current = {}, None
    for line in pdbutil(tool, ["-section-headers"], pdb).splitlines():
        m = SECTION.match(line)
        if m:
            current = int(m.group(1))
            continue
        m = SECTION_VA.match(line)
        if m and current is not None and current not in sections:
            sections[current] = int(m.group(1), 16)
    return sections


def pdb_procedures(tool, pdb):
    """[(segment, offset, size, name, flags)] of every procedure record."""
    procs, pending = [], None
    for line in pdbutil(tool, ["-symbols"], pdb).splitlines():
        m = PROC.match(line)
        if m:
            pending = [m.group(2), None, ""]
            continue
        if pending is None:
            continue
        m = PROC_ADDR.search(line)
        if m:
            pending[1] = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
            continue
        m = PROC_FLAGS.search(line)
        if m and pending[1] is not None:
            pending[2] = m.group(1).strip()
            segment, offset, size = pending[1]
            procs.append((segment, offset, size, pending[0], pending[2]))
            pending = None
    return procs


def pdb_data_symbols(tool, pdb):
    """[(segment, offset, name)] of every S_GDATA32/S_LDATA32 record, module and global streams."""
    found, pending = set(), None
    for line in pdbutil(tool, ["-symbols", "-globals"], pdb).splitlines():
        m = DATA.match(line)
        if m:
            pending = m.group(1)
            continue
        if pending is None:
            continue
        m = DATA_ADDR.search(line)
        if m:
            found.add((int(m.group(1)), int(m.group(2)), pending))
        pending = None
    return sorted(found)


class Image:
    """The executable's bytes by virtual address."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: not a PE file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE file")
        count = struct.unpack_from("<H", d, pe + 6)[0]
        optional_size = struct.unpack_from("<H", d, pe + 20)[0]
        optional = pe + 24
        if struct.unpack_from("<H", d, optional)[0] != 0x10B:
            raise ValueError(f"{path}: not a 32-bit PE file")
        self.base = struct.unpack_from("<I", d, optional + 28)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(count):
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", d, table + 40 * i + 8)
            self.sections.append((self.base + va, vsize, raw, raw_size))

    def byte(self, address):
        for start, vsize, raw, raw_size in self.sections:
            if start <= address < start + max(vsize, raw_size):
                rel = address - start
                return self.data[raw + rel] if rel < raw_size else 0
        return None


def padding_length(image, address, limit):
    """Length of one padding instruction at address (not past limit), 0 when it is none."""
    b = [image.byte(address + i) for i in range(min(16, limit - address))]
    if not b or b[0] is None:
        return 0
    if b[0] in (0xCC, 0x90):
        return 1
    i = 0
    while i < len(b) and b[i] in (0x66, 0x2E):
        i += 1
    if i + 2 < len(b) and b[i] == 0x0F and b[i + 1] == 0x1F:
        modrm = b[i + 2]
        mod, rm = modrm >> 6, modrm & 7
        n = i + 3
        if mod != 3 and rm == 4:
            n += 1
        n += {0: 4 if rm == 5 else 0, 1: 1, 2: 4, 3: 0}[mod]
        return n if n <= len(b) else 0
    if i == 1 and len(b) > 1 and b[1] == 0x90:
        return 2
    if i:
        return 0
    # mov edi, edi and the lea forms compilers emit as multi-byte nops
    if len(b) >= 2 and b[0] == 0x8B and b[1] in (0xFF, 0xC0, 0xDB, 0xC9, 0xD2, 0xED, 0xF6, 0xE4):
        return 2
    forms = ([0x8D, 0x49, 0x00], [0x8D, 0x40, 0x00], [0x8D, 0x64, 0x24, 0x00], [0x8D, 0x76, 0x00],
             [0x8D, 0xA4, 0x24, 0, 0, 0, 0], [0x8D, 0x9B, 0, 0, 0, 0], [0x8D, 0x80, 0, 0, 0, 0],
             [0x8D, 0xB6, 0, 0, 0, 0], [0x8D, 0xBF, 0, 0, 0, 0], [0x8D, 0x74, 0x26, 0x00],
             [0x8D, 0xB4, 0x26, 0, 0, 0, 0], [0x8D, 0xBC, 0x27, 0, 0, 0, 0], [0x89, 0xF6], [0x89, 0xFF])
    for form in forms:
        if b[:len(form)] == form:
            return len(form)
    return 0


def all_padding(image, start, end):
    address = start
    while address < end:
        n = padding_length(image, address, end)
        if n == 0:
            return False
        address += n
    return True


def undefined_runs(items, image, start, end):
    """The runs of bytes of [start, end) that no item holds and that are not all padding, as
    [(start, end)]. items: sorted [(address, end)]."""
    runs = []
    i = bisect.bisect_right(items, (start, float("inf"))) - 1
    if i < 0:
        i = 0
    address = start
    while address < end:
        while i < len(items) and items[i][1] <= address:
            i += 1
        if i < len(items) and items[i][0] <= address:
            address = items[i][1]
            continue
        run_end = min(end, items[i][0]) if i < len(items) else end
        if not all_padding(image, address, run_end):
            runs.append((address, run_end))
        address = run_end
    return runs


def data_in_code(dump, data, sections, image):
    """The PDB data symbols whose address lies inside a code item (not at a data item)."""
    code = sorted((it["address"], it["address"] + it["size"]) for it in dump.get("items", [])
                  if it.get("class") == "code")
    starts = [c[0] for c in code]
    inside = []
    for segment, offset, name in data:
        if segment not in sections:
            continue
        address = image.base + sections[segment] + offset
        i = bisect.bisect_right(starts, address) - 1
        if i >= 0 and code[i][0] <= address < code[i][1]:
            inside.append({"name": name, "address": address, "code_item": code[i][0]})
    return inside


def compare(dump, procs, sections, image):
    functions = sorted((f["start"], f["end"], f.get("name") or "") for f in dump.get("functions", []))
    starts = [f[0] for f in functions]
    by_start = {f[0]: f for f in functions}
    unique = {}
    for segment, offset, size, name, flags in procs:
        if segment not in sections:
            continue
        start = image.base + sections[segment] + offset
        if start not in unique:
            unique[start] = (start, start + size, name, flags)
    items = sorted((it["address"], it["address"] + it["size"]) for it in dump.get("items", []))
    present = agree = undefined = 0
    missing, differ, holes = [], [], []
    for start in sorted(unique):
        _, pdb_end, name, flags = unique[start]
        runs = undefined_runs(items, image, start, pdb_end)
        if runs:
            n = sum(e - s for s, e in runs)
            undefined += n
            holes.append({"name": name, "pdb_start": start, "pdb_end": pdb_end, "undefined": n,
                          "first": runs[0][0]})
        entry = {"name": name, "pdb_start": start, "pdb_end": pdb_end, "noreturn": "noreturn" in flags}
        f = by_start.get(start)
        if f is None:
            i = bisect.bisect_right(starts, start) - 1
            if i >= 0 and functions[i][0] <= start < functions[i][1]:
                entry["covered_by"] = {"start": functions[i][0], "end": functions[i][1], "name": functions[i][2]}
            missing.append(entry)
            continue
        present += 1
        db_end = f[1]
        entry["db_end"] = db_end
        if db_end == pdb_end or all_padding(image, min(db_end, pdb_end), max(db_end, pdb_end)):
            agree += 1
        else:
            differ.append(entry)
    extra = [{"start": f[0], "end": f[1], "name": f[2]} for f in functions if f[0] not in unique]
    return {"pdb_functions": len(unique), "pdb_procedures": len(procs), "present": present, "not_in_pdb": extra,
            "ends_agree": agree, "undefined_bytes": undefined, "missing": missing, "differ": differ,
            "undefined": sorted(holes, key=lambda h: -h["undefined"])}


def print_report(r, limit):
    total = r["pdb_functions"]

    def pct(n):
        return f"{100.0 * n / total:.2f}%" if total else "-"
    print(f"PDB functions (distinct starts): {total} ({r['pdb_procedures']} procedure records)")
    print(f"present in the database:         {r['present']} ({pct(r['present'])})")
    print(f"ends agree with the PDB:         {r['ends_agree']} ({pct(r['ends_agree'])})")
    print(f"missing: {len(r['missing'])}, ends differ: {len(r['differ'])}")
    print(f"undefined bytes inside PDB functions (padding aside): {r['undefined_bytes']} "
          f"in {len(r['undefined'])} functions")
    print(f"PDB data symbols inside code: {len(r['data_in_code'])}")
    print(f"functions where the PDB has no procedure: {len(r['not_in_pdb'])}")
    if r["missing"]:
        print("\nmissing (name, pdb start-end, covered by):")
        for e in r["missing"][:limit]:
            cover = e.get("covered_by")
            where = f"{cover['name']} {cover['start']:#x}-{cover['end']:#x}" if cover else "-"
            print(f"  {e['name']}  {e['pdb_start']:#x}-{e['pdb_end']:#x}  {where}")
    if r["differ"]:
        print("\nends differ (name, pdb start-end, db end, db - pdb):")
        for e in r["differ"][:limit]:
            print(f"  {e['name']}  {e['pdb_start']:#x}-{e['pdb_end']:#x}  {e['db_end']:#x}  "
                  f"{e['db_end'] - e['pdb_end']:+d}{'  noreturn' if e['noreturn'] else ''}")
    if r["undefined"]:
        print("\nundefined bytes (name, pdb start-end, bytes, first undefined address):")
        for e in r["undefined"][:limit]:
            print(f"  {e['name']}  {e['pdb_start']:#x}-{e['pdb_end']:#x}  {e['undefined']}  {e['first']:#x}")
    if r["not_in_pdb"]:
        print("\nfunctions where the PDB has no procedure (name, start-end):")
        for e in r["not_in_pdb"][:limit]:
            print(f"  {e['name']}  {e['start']:#x}-{e['end']:#x}")
    if r["data_in_code"]:
        print("\nPDB data symbols inside code (name, address, code item):")
        for e in r["data_in_code"][:limit]:
            print(f"  {e['name'] or '(no name)'}  {e['address']:#x}  {e['code_item']:#x}")


def main():
    args = report_arguments(__doc__).parse_args()
    dump, _, image = read_dump(args)
    procs = pdb_procedures(args.pdbutil, args.pdb)
    sections = section_addresses(args.pdbutil, args.pdb)
    report = compare(dump, procs, sections, image)
    report["data_in_code"] = data_in_code(dump, pdb_data_symbols(args.pdbutil, args.pdb), sections, image)
    put_report(report, args, print_report)


if __name__ == "__main__":
    main()
