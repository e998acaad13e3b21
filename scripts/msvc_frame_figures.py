#!/usr/bin/env python3
"""Figures of how far the zelk import of a program agrees with llvm-pdbutil-14's reading of its
PDB, on both roads (DIA, and DbgHelp with --no-dia): the EBP-relative variables (S_BPREL32)
placed as frame members, renamed twins, negative frames, structure sizes, and the functions,
globals and enums. With --causes N it lists the first N functions whose variables are not
placed, grouped by cause.

  scripts/msvc_frame_figures.py --zelk build/bin/zelk tests/fixtures/msvc/WriteZipToSetup.exe
"""
import argparse
import collections
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

IMAGE_BASE = 0x400000
HOST_FUNC_FRAME = 0x10
PROCS = ("S_GPROC32", "S_LPROC32", "S_GPROC32_ID", "S_LPROC32_ID")
# the records that describe a variable once, in the old form and in the new one
OLD_FORM = ("S_BPREL32", "S_REGREL32", "S_REGISTER")
NEW_FORM = ("S_LOCAL",)


class Proc:
    def __init__(self, name, rva, size, flags):
        self.name, self.rva, self.size, self.flags = name, rva, size, flags
        self.bprel = []  # (name, offset) of the S_BPREL32 of the function's own scope
        self.frame_registers = None  # (locals, parameters) of S_FRAMEPROC
        self.old_names = collections.Counter()
        self.new_names = collections.Counter()


class Pdb:
    """The facts of a PDB as llvm-pdbutil-14 prints them."""

    def __init__(self, path, pdbutil):
        def dump(*what):
            return subprocess.run([pdbutil, "dump", *what, path], capture_output=True, text=True,
                                  errors="replace").stdout

        # the section headers come last in a dump of everything: they are read first
        self.section_va = [int(m[1], 16) for m in re.finditer(r"(?m)^\s+([0-9A-F]+) virtual address",
                                                              dump("-section-headers"))]
        text = dump("-symbols", "-types", "-globals", "-publics")
        if not text or not self.section_va:
            sys.exit(f"{pdbutil} could not read {path}")
        self.procs = []
        self.data = []  # (name, rva, type text)
        self.publics = []  # (name, rva)
        self.udts = []  # (leaf, name, size)
        self.enums = []  # (name, field list)
        self.enumerators = collections.defaultdict(list)  # field list -> [(name, value)]
        self._parse(text.splitlines())

    def rva(self, section, offset):
        return self.section_va[section - 1] + offset if 1 <= section <= len(self.section_va) else None

    def _parse(self, lines):
        record = re.compile(r"^\s+(\d+) \| (S_\w+) \[size = \d+\]\s*(?:`(.*)`)?")
        type_record = re.compile(r"^\s+0x([0-9A-F]+) \| (LF_\w+) \[size = \d+\](?: `(.*)`)?\s*$")
        proc_addr = re.compile(r"end = (\d+), addr = (\d{4}):(\d+), code size = (\d+)")
        scope_end = re.compile(r"end = (\d+)")
        addr = re.compile(r"addr = (\d{4}):(\d+)")
        data_type = re.compile(r"type = 0x[0-9A-F]+ \((.*)\), addr = ")
        offset = re.compile(r"offset = (-?\d+)\s*$")
        fp_regs = re.compile(r"local fp reg = (\w+), param fp reg = (\w+)")
        section = ""
        previous = ""
        pending = None  # (kind, name, offset of the record)
        scopes = []  # (kind, end) of the open scopes, innermost last
        proc = None
        list_index = 0
        current = None
        for line in lines:
            if line.startswith("=====") and not line.strip("= "):
                section = previous.strip()
                pending, previous = None, ""
                continue
            previous = line
            if section in ("Symbols", "Global Symbols", "Public Symbols"):
                if line.startswith("Mod "):
                    scopes, proc, pending = [], None, None
                    continue
                m = record.match(line)
                if m:
                    at = int(m[1])
                    while scopes and at > scopes[-1][1]:
                        scopes.pop()
                    if not scopes:
                        proc = None
                    pending = (m[2], m[3] or "", at)
                    continue
                if not pending:
                    continue
                kind, name, _ = pending
                if section == "Symbols" and kind in PROCS and (m := proc_addr.search(line)):
                    proc = Proc(name, self.rva(int(m[2]), int(m[3])), int(m[4]), "")
                    self.procs.append(proc)
                    scopes = [(kind, int(m[1]))]
                    pending = ("flags", name, 0)
                elif kind == "flags":
                    if "flags = " in line:
                        proc.flags = line.split("flags = ", 1)[1]
                    pending = None
                elif section == "Symbols" and kind in ("S_BLOCK32", "S_INLINESITE", "S_THUNK32", "S_SEPCODE") and \
                        (m := scope_end.search(line)):
                    if scopes:
                        scopes.append((kind, int(m[1])))
                    pending = None
                elif section == "Symbols" and proc and kind == "S_FRAMEPROC" and (m := fp_regs.search(line)):
                    proc.frame_registers = (m[1], m[2])
                    pending = None
                elif section == "Symbols" and proc and kind in OLD_FORM + NEW_FORM:
                    # a variable of an inlined callee is the callee's
                    if any(k == "S_INLINESITE" for k, _ in scopes):
                        pending = None
                        continue
                    (proc.old_names if kind in OLD_FORM else proc.new_names)[name] += 1
                    # an inner block's variable is in scope in the block alone
                    in_block = any(k == "S_BLOCK32" for k, _ in scopes)
                    if kind == "S_BPREL32" and not in_block and (m := offset.search(line)):
                        proc.bprel.append((name, int(m[1])))
                    pending = None
                elif kind in ("S_GDATA32", "S_LDATA32") and section != "Public Symbols" and (m := addr.search(line)):
                    t = data_type.search(line)
                    self.data.append((name, self.rva(int(m[1]), int(m[2])), t[1] if t else ""))
                    pending = None
                elif kind == "S_PUB32" and (m := addr.search(line)):
                    self.publics.append((name, self.rva(int(m[1]), int(m[2]))))
                    pending = None
            elif section == "Types (TPI Stream)":
                m = type_record.match(line)
                if m:
                    index, leaf = int(m[1], 16), m[2]
                    list_index = index if leaf == "LF_FIELDLIST" else 0
                    current = [leaf, m[3] or "", None, False, 0] if leaf in (
                        "LF_STRUCTURE", "LF_CLASS", "LF_UNION", "LF_ENUM") else None
                    if current:
                        (self.enums if leaf == "LF_ENUM" else self.udts).append(current)
                    continue
                if list_index:
                    m = re.search(r"- LF_ENUMERATE \[(.*) = (-?\d+)\]", line)
                    if m:
                        self.enumerators[list_index].append((m[1], int(m[2])))
                    continue
                if current is None:
                    continue
                if (m := re.search(r"field list: 0x([0-9A-F]+)", line)):
                    current[4] = int(m[1], 16)
                if "forward ref" in line:
                    current[3] = True
                if (m := re.search(r"sizeof (\d+)", line)):
                    current[2] = int(m[1])
        self.udts = [(leaf, name, size) for leaf, name, size, forward, _ in self.udts if not forward]
        self.enums = [(name, fields) for _, name, _, forward, fields in self.enums if not forward]


NAME_CHARS = re.compile(r"[^0-9A-Za-z_$?@.:<>`'~\x80-\U0010FFFF]")


def host_name(pdb):
    """The name the host gives a PDB name."""
    name = NAME_CHARS.sub("_", pdb)[:511]
    return "_" + name[1:] if name[:1].isdigit() else name


def names_agree(db, pdb):
    """The host's name for a PDB name: what a name cannot hold becomes '_'; a decorated name
    holds the last part."""
    pdb = NAME_CHARS.sub("_", pdb)
    wide = next((i for i, c in enumerate(pdb) if ord(c) > 0x7F), None)
    if wide is not None:
        return db.startswith(pdb[:wide]) or db[1:].startswith(pdb[:wide])
    if db in (pdb, "_" + pdb):
        return True
    last = pdb.rsplit("::", 1)[-1]
    return db[:1] in ("?", "_") and last in db


def run_zelk(zelk, exe, extra, work):
    script = os.path.join(work, "empty.script")
    open(script, "w").close()
    out = os.path.join(work, "dump.json")
    r = subprocess.run([zelk, "--run", "0", "--script", script, "--dump", "json", "-o", out] + extra + [exe],
                       capture_output=True, text=True, errors="replace")
    if r.returncode != 0:
        sys.exit(f"zelk failed ({r.returncode}): {r.stderr}")
    with open(out) as f:
        return json.load(f)


TWIN = re.compile(r"^(.*)_(\d+)$")


def twins_of(frame, procs):
    """Members named <name>_<n> whose <name> the PDB holds as one variable in the function (in
    each of the functions folded at that address)."""
    held = lambda n: max((max(p.old_names[n], p.new_names[n]) for p in procs), default=0)  # noqa: E731
    out = []
    for m in frame["members"] if frame else []:
        t = TWIN.match(m["name"] or "")
        if t and int(t[2]) >= 2 and held(t[1]) == 1 and held(m["name"]) == 0:
            out.append(m["name"])
    return out


ANONYMOUS = ("__formal", "__unnamed")


def placed_as(name, offset, proc, members):
    """Whether a member at the variable's offset carries its name, or the unique form the import
    gives it: <name>$<id> for an anonymous name, <name>_<n> for a name that the function holds
    for more than one variable (nested blocks)."""
    want = host_name(name)
    for m, o in members:
        if o != offset:
            continue
        if m == want:
            return True
        if name in ANONYMOUS and re.fullmatch(re.escape(want) + r"\$[0-9a-f]{8}", m):
            return True
        if proc.old_names[name] > 1 and re.fullmatch(re.escape(want) + r"_\d+", m):
            return True
    return False


def negative(f):
    fr = f["frame"]
    if f["local_size"] >= 0x80000000:
        return True
    if fr and (fr["size"] >= 0x80000000 or any(
            not 0 <= m["offset"] + f["local_size"] < 0x80000000 or m["offset"] + f["local_size"] > fr["size"]
            for m in fr["members"])):
        return True
    return False


def figures(pdb, dump):
    """The figures (name -> number) and the disagreements behind them (name -> list)."""
    ea = lambda rva: None if rva is None else IMAGE_BASE + rva  # noqa: E731
    functions = {f["start"]: f for f in dump["functions"]}
    procs_at = collections.defaultdict(list)
    for p in pdb.procs:
        procs_at[ea(p.rva)].append(p)
    public_names = collections.defaultdict(set)
    for name, rva in pdb.publics:
        public_names[ea(rva)].add(name)
    fig, why = collections.OrderedDict(), collections.defaultdict(list)

    # EBP-relative variables of the functions alone at their address (identical-code folding
    # puts several at one) whose frame record says EBP holds the frame; a member's offset in the
    # dump counts from the frame pointer (the host's local_size)
    total = placed = every = every_placed = 0
    for p in pdb.procs:
        start = ea(p.rva)
        if not p.bprel or len(procs_at[start]) > 1 or len(public_names[start]) > 1:
            continue
        f = functions.get(start)
        members = {(m["name"], m["offset"]) for m in (f["frame"]["members"] if f and f["frame"] else [])}
        missed = [(n, o) for n, o in p.bprel if not placed_as(n, o, p, members)]
        every += len(p.bprel)
        every_placed += len(p.bprel) - len(missed)
        if p.frame_registers != ("EBP", "EBP"):
            continue  # hand-written code that never sets EBP
        total += len(p.bprel)
        placed += len(p.bprel) - len(missed)
        if missed:
            why["variables not placed"].append((start, p, f, missed))
    fig["S_BPREL32 placed (functions alone)"] = (every_placed, every)
    fig["S_BPREL32 placed (of those, EBP frames)"] = (placed, total)

    # twins and negative frames, over every function of the dump
    for f in dump["functions"]:
        t = twins_of(f["frame"], procs_at.get(f["start"], []))
        if t:
            why["renamed twins"].append((f["start"], f["name"], t))
        if negative(f):
            why["negative frames"].append((f["start"], f["name"], f["local_size"], f["frame"]["size"]))
    fig["functions with renamed twins"] = len(why["renamed twins"])
    fig["renamed twin members"] = sum(len(t) for _, _, t in why["renamed twins"])
    fig["negative frames"] = len(why["negative frames"])

    # structure sizes, by name (a name the PDB defines more than once agrees with any of them)
    sizes = collections.defaultdict(set)
    for st in dump["structures"]:
        if st["name"]:
            sizes[st["name"]].add(st["size"])
    pdb_sizes = collections.defaultdict(set)
    for _, name, size in pdb.udts:
        if name and "<unnamed" not in name and "<anonymous" not in name:
            pdb_sizes[host_name(name)].add(size)
    for name, expected in pdb_sizes.items():
        if name not in sizes:
            why["structures missing"].append(name)
        elif not sizes[name] & expected:
            why["structures of another size"].append(f"{name}: PDB {sorted(expected)}, zelk {sorted(sizes[name])}")
    fig["structures at the PDB's size"] = (len(pdb_sizes) - len(why["structures of another size"]) - len(
        why["structures missing"]), len(pdb_sizes))

    # A name stands at one address in the database: a name the PDB gives to several addresses
    # (statics of different modules) is not looked for.
    addresses_of = collections.defaultdict(set)
    for p in pdb.procs:
        addresses_of[host_name(p.name)].add(p.rva)
    for name, rva, _ in pdb.data:
        addresses_of[host_name(name)].add(rva)
    shared = lambda name: len(addresses_of[host_name(name)]) > 1  # noqa: E731

    # functions: start, end and name (the PDB's, or a public's at that address: folded
    # functions share one)
    for p in pdb.procs:
        start = ea(p.rva)
        f = functions.get(start)
        if not f:
            why["functions missing"].append(f"{start:08X} {p.name}")
        elif f["end"] != start + p.size:
            why["functions of another end"].append(f"{start:08X} {p.name}: PDB +{p.size}, zelk +{f['end'] - start}")
        elif not shared(p.name) and not (f["name"] and (any(names_agree(f["name"], q.name) for q in procs_at[start])
                                                      or f["name"] in public_names[start])):
            why["functions of another name"].append(f"{start:08X} {p.name}: zelk {f['name']}")
    fig["functions agreeing"] = (len(pdb.procs) - sum(
        len(why[k]) for k in ("functions missing", "functions of another end", "functions of another name")),
        len(pdb.procs))

    # globals: named and typed at their address
    names = collections.defaultdict(list)
    for n in dump["names"]:
        names[n["address"]].append(n["name"])
    applied = collections.defaultdict(list)
    for a in dump["applied_types"]:
        applied[a["target"]].append(a["declaration"] or "")
    seen = set()
    for name, rva, type_text in pdb.data:
        # nameless records and the linker's symbols outside the sections are left out
        if not name or rva is None or (name, rva) in seen:
            continue
        seen.add((name, rva))
        t = re.sub(r"\b(struct|union|class|enum|const|volatile) ", "", type_text)
        t = re.split(r"[*\[ <]|\.\.\.", t)[0]
        t = "short" if t == "wchar_t" else t  # the host's declarations print wchar_t as short
        at = ea(rva)
        if not shared(name) and not any(names_agree(n, name) or n in public_names[at] for n in names[at]):
            why["globals not named"].append(f"{at:08X} {name}")
        elif not any(t in d for d in applied[at]):
            why["globals not typed"].append(f"{at:08X} {name}: {type_text}")
    fig["globals agreeing"] = (len(seen) - len(why["globals not named"]) - len(why["globals not typed"]), len(seen))

    # enums: name and enumerator values. A constant name is one constant in the database: a
    # constant whose name another enum holds may be missing.
    dump_enums = collections.defaultdict(list)
    held = collections.Counter()
    for e in dump["enums"]:
        dump_enums[e["name"]].append({(c["name"], c["value"] & 0xFFFFFFFF) for c in e["constants"]})
        held.update(c["name"] for c in e["constants"])
    pdb_enums = collections.defaultdict(list)
    for name, fields in pdb.enums:
        if "<unnamed" not in name:
            pdb_enums[host_name(name)].append({(n, v & 0xFFFFFFFF) for n, v in pdb.enumerators[fields]})
    for name, definitions in pdb_enums.items():
        if not any(g <= x and all(held[n] for n, _ in x - g) for g in dump_enums.get(name, []) for x in definitions):
            why["enums disagreeing"].append(name)
    fig["enums agreeing"] = (len(pdb_enums) - len(why["enums disagreeing"]), len(pdb_enums))
    return fig, why


class Image:
    """The bytes of a PE file by address."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        count = struct.unpack_from("<H", self.data, pe + 6)[0]
        optional = struct.unpack_from("<H", self.data, pe + 20)[0]
        self.base = struct.unpack_from("<I", self.data, pe + 24 + 28)[0]
        self.sections = []
        for i in range(count):
            at = pe + 24 + optional + 40 * i
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append((va, max(vsize, raw_size), raw))

    def read(self, ea, n):
        rva = ea - self.base
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return self.data[raw + rva - va:raw + rva - va + n]
        return b""


def prologue_form(image, start, public_names):
    """What the function's first instructions are, by their bytes."""
    code = image.read(start, 16)
    call_target = lambda at: start + at + 5 + struct.unpack_from("<i", code, at + 1)[0]  # noqa: E731
    helper = lambda at: ", ".join(sorted(public_names.get(call_target(at), {"?"})))  # noqa: E731
    if code.startswith(b"\x8b\xff\x55\x8b\xec"):
        return "hot-patch mov edi,edi; push ebp; mov ebp,esp"
    if code.startswith(b"\x55\x8b\xec"):
        return "push ebp; mov ebp,esp"
    if code[:1] == b"\x6a" and code[2:3] == b"\x68" and code[7:8] == b"\xe8":
        return f"push imm8; push imm32; call {helper(7)}"
    if code[:1] == b"\x68" and code[5:6] == b"\x68" and code[10:11] == b"\xe8":
        return f"push imm32; push imm32; call {helper(10)}"
    if code[:1] == b"\xb8" and code[5:6] == b"\xe8":
        return f"mov eax, imm32; call {helper(5)}"
    if code[:1] == b"\xe9" or code[:2] == b"\xff\x25":
        return "jump (thunk)"
    return "other: " + code[:6].hex(" ")


def causes_of(why, image, public_names):
    """The functions with variables not placed, by cause, the largest group first."""
    negative_starts = {start for start, *_ in why["negative frames"]}
    twin_starts = {start for start, *_ in why["renamed twins"]}
    groups = collections.defaultdict(list)
    for start, p, f, missed in why["variables not placed"]:
        if not f:
            cause = "no function in the database"
        elif start in negative_starts:
            cause = "negative frame"
        elif not f["flags"] & HOST_FUNC_FRAME:
            cause = "no frame-pointer flag: " + prologue_form(image, start, public_names)
        elif start in twin_starts:
            cause = "renamed twin"
        else:
            cause = "other"
        groups[cause].append((start, p, f, missed))
    return sorted(groups.items(), key=lambda g: -len(g[1]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("exe")
    ap.add_argument("--zelk", required=True)
    ap.add_argument("--pdb", help="the PDB (default: beside the executable)")
    ap.add_argument("--pdbutil", default="llvm-pdbutil-14")
    ap.add_argument("--details", action="store_true", help="list the disagreements behind the figures")
    ap.add_argument("--causes", type=int, default=0, metavar="N",
                    help="list the first N functions of each cause of variables not placed")
    args = ap.parse_args()
    pdb = Pdb(args.pdb or os.path.splitext(args.exe)[0] + ".pdb", args.pdbutil)
    image = Image(args.exe)
    public_names = collections.defaultdict(set)
    for name, rva in pdb.publics:
        if rva is not None:
            public_names[IMAGE_BASE + rva].add(name)
    with tempfile.TemporaryDirectory() as work:
        for road, extra in (("DIA", []), ("DbgHelp", ["--no-dia"])):
            fig, why = figures(pdb, run_zelk(args.zelk, args.exe, extra, work))
            print(f"== {road} road")
            for k, v in fig.items():
                if isinstance(v, tuple):
                    v = f"{v[0]} of {v[1]} ({100.0 * v[0] / v[1] if v[1] else 100.0:.1f}%)"
                print(f"  {k:42} {v}")
            if args.details:
                for k, items in why.items():
                    if k == "variables not placed" or not items:
                        continue
                    print(f"  {k}:")
                    for item in items:
                        print(f"    {item}")
            if args.causes:
                print(f"  functions with variables not placed, by cause (the first {args.causes} of each):")
                for cause, items in causes_of(why, image, public_names):
                    print(f"    {cause}: {len(items)} functions, {sum(len(i[3]) for i in items)} variables")
                    for start, p, f, missed in items[:args.causes]:
                        frame = (f"flags 0x{f['flags']:X}, locals 0x{f['local_size']:X}, "
                                 f"saved 0x{f['saved_registers_size']:X}") if f else "-"
                        frame_members = f["frame"]["members"] if f and f["frame"] else []
                        got = sorted((m["name"], m["offset"]) for m in frame_members)
                        print(f"      {start:08X} {p.name} (PDB: {p.flags}; zelk: {frame})")
                        print(f"        PDB variables not placed {missed}")
                        print(f"        frame members {got}")


if __name__ == "__main__":
    main()
