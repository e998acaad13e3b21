#!/usr/bin/env python3
"""Count the names of a zelk JSON dump that are not where the PDB puts them.

The PDB is read by llvm-pdbutil-14 (the procedures, their parameter records, data symbols,
function types and section headers). Two figures:

  misplaced parameter names  the names of a prototype applied at a PDB procedure's start that
                             are the name of another argument of that procedure. The PDB lists
                             the parameters in argument order (clang's S_LOCAL with the param
                             flag, Visual Studio's S_LOCAL or S_BPREL32/S_REGREL32 records); the
                             object pointer `this` and a hidden result pointer are no arguments.
                             A parameter the optimiser dropped from the list shows as a gap
                             between the stack places of the parameters around it, as wide as
                             the arguments between.
  unnamed addresses          the addresses of PDB procedures and named data symbols (module and
                             global streams) that bear no name in the dump.

    scripts/count_misplaced_names.py app.json app.pdb [--json] [--list N]

Exit code 0 (a report), 2 (bad input)."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_function_bounds import die, pdbutil, put_report, read_dump, report_arguments, section_addresses  # noqa: E402

RECORD = re.compile(r"^\s*\d+ \| (S_\w+) \[size = \d+\](?: `(.*)`)?(.*)$")
ADDR = re.compile(r"addr = (\d+):(\d+)")
PROC_TYPE = re.compile(r"type = `(0x[0-9A-Fa-f]+)")
LOCAL_FLAGS = re.compile(r"flags = (.*)$")
REGISTER_OFFSET = re.compile(r"register = (\w+), offset = (-?\d+)")
FULL_SCOPE = re.compile(r"offset = (-?\d+)")
FRAMEPOINTER_OFFSET = re.compile(r"offset = (-?\d+), range")
CLASSIC_OFFSET = re.compile(r"type = 0x[0-9A-Fa-f]+ \(.*\), offset = (-?\d+)")
REGREL = re.compile(r"register = (\w+), offset = (-?\d+)")
PARAM_FRAME = re.compile(r"param fp reg = (\w+)")
TYPE = re.compile(r"^\s*(0x[0-9A-Fa-f]+) \| (LF_\w+) \[size = \d+\]")
ARG = re.compile(r"^\s*(0x[0-9A-Fa-f]+)(?: \(.*\))?: `")
PARAM_LIST = re.compile(r"# args = \d+, param list = (0x[0-9A-Fa-f]+)")
SIZEOF = re.compile(r"sizeof (\d+)")
FORWARD = re.compile(r"forward ref \(-> (0x[0-9A-Fa-f]+)\)")
REFERENT = re.compile(r"referent = (0x[0-9A-Fa-f]+)")
POINTER_KIND = re.compile(r"kind = ptr(\d+)")
ARRAY_SIZE = re.compile(r"size: (\d+),")
IDENT = re.compile(r"[A-Za-z_$?@][\w$?@]*")

SCOPE_OPENERS = {"S_GPROC32", "S_LPROC32", "S_GPROC32_ID", "S_LPROC32_ID", "S_BLOCK32", "S_THUNK32",
                 "S_INLINESITE", "S_INLINESITE2", "S_SEPCODE"}
SCOPE_CLOSERS = {"S_END", "S_INLINESITE_END", "S_PROC_ID_END"}
PROCS = {"S_GPROC32", "S_LPROC32", "S_GPROC32_ID", "S_LPROC32_ID"}
DATA = {"S_GDATA32", "S_LDATA32"}
# The hidden pointer Visual Studio passes for a structure returned by value.
RESULT_POINTERS = {"$ReturnUdt", "__$ReturnUdt"}
KEYWORDS = {"void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "const",
            "volatile", "bool", "_BOOL", "__int8", "__int16", "__int32", "__int64", "__int128", "wchar_t",
            "struct", "union", "enum", "class", "__cdecl", "__stdcall", "__fastcall", "__thiscall",
            "__pascal", "__usercall", "__userpurge", "__near", "__far", "__unaligned", "__ptr32", "__ptr64",
            "__restrict", "_DWORD", "_WORD", "_BYTE", "_QWORD", "_TBYTE", "_OWORD", "__hidden", "__return_ptr"}
SIMPLE_SIZES = {0x08: 4, 0x10: 1, 0x11: 2, 0x12: 4, 0x13: 8, 0x14: 16, 0x20: 1, 0x21: 2, 0x22: 4, 0x23: 8,
                0x24: 16, 0x30: 1, 0x31: 2, 0x32: 4, 0x33: 8, 0x40: 4, 0x41: 8, 0x42: 10, 0x43: 16, 0x68: 1,
                0x69: 1, 0x70: 1, 0x71: 2, 0x72: 2, 0x73: 2, 0x74: 4, 0x75: 4, 0x76: 8, 0x77: 8, 0x78: 16,
                0x79: 16, 0x7A: 2, 0x7B: 4, 0x7C: 1}
SIMPLE_POINTER_SIZES = {1: 2, 2: 4, 3: 4, 4: 4, 5: 6, 6: 8}


class Types:
    """What the procedures' types say: each function type's argument types and their sizes."""

    def __init__(self, text):
        self.records = {}
        current = None
        for line in text.splitlines():
            m = TYPE.match(line)
            if m:
                current = [m.group(2), []]
                self.records[int(m.group(1), 16)] = current
            elif current is not None:
                current[1].append(line)

    def arguments(self, index):
        """The argument type indexes of a function type (the variadic marker left out), or None."""
        record = self.records.get(index)
        if not record or record[0] not in ("LF_PROCEDURE", "LF_MFUNCTION"):
            return None
        m = PARAM_LIST.search(" ".join(record[1]))
        arglist = self.records.get(int(m.group(1), 16)) if m else None
        if not arglist or arglist[0] != "LF_ARGLIST":
            return None
        args = [int(a.group(1), 16) for a in map(ARG.match, arglist[1]) if a]
        return [a for a in args if a != 0]

    def size(self, index, depth=0):
        """The byte size of a type, 0 when unknown."""
        if index < 0x1000:
            mode, kind = (index >> 8) & 0xF, index & 0xFF
            return SIMPLE_POINTER_SIZES.get(mode, 0) if mode else SIMPLE_SIZES.get(kind, 0)
        record = self.records.get(index)
        if not record or depth > 32:
            return 0
        kind, body = record[0], " ".join(record[1])
        if kind == "LF_POINTER":
            m = POINTER_KIND.search(body)
            return int(m.group(1)) // 8 if m else 4
        if kind == "LF_MODIFIER":
            m = REFERENT.search(body)
            return self.size(int(m.group(1), 16), depth + 1) if m else 0
        if kind in ("LF_STRUCTURE", "LF_CLASS", "LF_UNION", "LF_INTERFACE"):
            m = FORWARD.search(body)
            if m:
                return self.size(int(m.group(1), 16), depth + 1)
            m = SIZEOF.search(body)
            return int(m.group(1)) if m else 0
        if kind == "LF_ENUM":
            m = FORWARD.search(body)
            return self.size(int(m.group(1), 16), depth + 1) if m else 4
        if kind == "LF_ARRAY":
            m = ARRAY_SIZE.search(body)
            return int(m.group(1)) if m else 0
        return 0


def stack_slot(register, offset):
    """The offset into the stack arguments of a place at offset from a register, or None."""
    below_first = {"EBP": 8, "VFRAME": 4}.get(register)
    if below_first is None or offset < below_first:
        return None
    return offset - below_first


class Procedure:
    def __init__(self, name, segment, offset, type_index):
        self.name, self.segment, self.offset, self.type_index = name, segment, offset, type_index
        self.param_frame = "EBP"
        # [name, places]: places as (register or None for the parameter frame, offset)
        self.locals = []
        self.classic = []

    def parameters(self):
        """[(name, stack slot or None)] in list order, the object and result pointers left out."""
        found = []
        if self.locals:
            for name, places in self.locals:
                # The place over the whole scope first, else the first one on the stack.
                slots = [stack_slot(register or self.param_frame, offset)
                         for register, offset in sorted(places, key=lambda p: p[0] is not None)]
                found.append((name, next((s for s in slots if s is not None), None)))
        else:
            # Visual Studio's records alone: the parameters are those in the arguments' area.
            for name, register, offset in self.classic:
                slot = stack_slot(register, offset)
                if slot is not None:
                    found.append((name, slot))
        if found and found[0][0] == "this":
            found = found[1:]
        return [p for p in found if p[0] not in RESULT_POINTERS]


def symbol_records(text):
    """[(kind, name, details)] of a symbol dump, details the record's text after its name."""
    records = []
    for line in text.splitlines():
        m = RECORD.match(line)
        if m:
            records.append([m.group(1), m.group(2) or "", m.group(3)])
        elif records and line.startswith("    "):
            records[-1][2] += " " + line.strip()
    return records


def read_symbols(tool, pdb):
    """The procedures (with their parameter records) and the named data symbols."""
    procs, data = [], set()
    stack = []  # the open scopes: a procedure, or None for any other scope
    local = None  # the parameter record whose places follow
    for kind, name, details in symbol_records(pdbutil(tool, ["-symbols", "-globals"], pdb)):
        owner = stack[-1] if stack else None
        if kind in SCOPE_CLOSERS:
            if stack:
                stack.pop()
            local = None
            continue
        if kind in SCOPE_OPENERS:
            proc = None
            if kind in PROCS:
                am, tm = ADDR.search(details), PROC_TYPE.search(details)
                if am:
                    proc = Procedure(name, int(am.group(1)), int(am.group(2)),
                                     int(tm.group(1), 16) if tm else None)
                    procs.append(proc)
            stack.append(proc)
            local = None
            continue
        if kind in DATA:
            am = ADDR.search(details)
            if am and name:
                data.add((int(am.group(1)), int(am.group(2)), name))
            continue
        if kind == "S_FRAMEPROC":
            fm = PARAM_FRAME.search(details)
            if fm and owner is not None:
                owner.param_frame = fm.group(1)
            continue
        if kind.startswith("S_DEFRANGE"):
            if local is None:
                continue
            if kind == "S_DEFRANGE_REGISTER_REL":
                rm = REGISTER_OFFSET.search(details)
                if rm:
                    local[1].append((rm.group(1), int(rm.group(2))))
            elif kind == "S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE":
                fm = FULL_SCOPE.search(details)
                if fm:
                    local[1].append((None, int(fm.group(1))))
            elif kind == "S_DEFRANGE_FRAMEPOINTER_REL":
                fm = FRAMEPOINTER_OFFSET.search(details)
                if fm:
                    local[1].append((None, int(fm.group(1))))
            continue
        local = None
        if owner is None:
            continue
        if kind == "S_LOCAL":
            fm = LOCAL_FLAGS.search(details)
            if fm and "param" in fm.group(1).split(" | "):
                local = [name, []]
                owner.locals.append(local)
        elif kind == "S_BPREL32":
            cm = CLASSIC_OFFSET.search(details)
            if cm:
                owner.classic.append((name, "EBP", int(cm.group(1))))
        elif kind == "S_REGREL32":
            rm = REGREL.search(details)
            if rm:
                owner.classic.append((name, rm.group(1), int(rm.group(2))))
    return procs, sorted(data)


def argument_positions(params, sizes):
    """name -> the set of argument indexes the name belongs to, by list order and stack gaps."""
    positions = {}
    anchor = None  # (argument, slot) of the last parameter with a stack place
    next_arg = 0
    for name, slot in params:
        if next_arg >= len(sizes):
            break
        at = next_arg
        if slot is not None and anchor is not None and all(sizes[anchor[0]:next_arg]):
            reached = anchor[1] + sum((s + 3) & ~3 for s in sizes[anchor[0]:next_arg])
            b = next_arg
            while reached < slot and b < len(sizes) and sizes[b]:
                reached += (sizes[b] + 3) & ~3
                b += 1
            if reached == slot and b < len(sizes):
                at = b
        positions.setdefault(name, set()).add(at)
        if slot is not None:
            anchor = (at, slot)
        next_arg = at + 1
    return positions


def matching_paren(text, start):
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def split_top(text):
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "([<":
            depth += 1
        elif c in ")]>":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def declarator_name(arg):
    """The name an argument of a printed prototype bears, or None."""
    if arg == "...":
        return None
    if "(" in arg:
        inner = arg[arg.index("(") + 1:]
        close = matching_paren("(" + inner, 0)
        words = IDENT.findall(inner[:close - 1] if close > 0 else inner)
    else:
        words = IDENT.findall(re.sub(r"\[[^\]]*\]", "", arg))
    if not words or words[-1] in KEYWORDS:
        return None
    if len(words) >= 2 and words[-2] in ("struct", "union", "enum", "class"):
        return None
    return words[-1]


def prototype_names(name, declaration):
    """The argument names of a printed function prototype, None for each unnamed argument."""
    at = declaration.find(name + "(") if name else -1
    open_at = at + len(name) if at >= 0 else declaration.find("(")
    if open_at < 0:
        return None
    close = matching_paren(declaration, open_at)
    if close < 0:
        return None
    args = split_top(declaration[open_at + 1:close])
    if args == ["void"]:
        return []
    return [declarator_name(a) for a in args]


def count(dump, procs, data, sections, types):
    base = dump.get("database", {}).get("min_address")
    named = {n["address"] for n in dump.get("names", [])}
    image_base = None
    for seg in dump.get("nodes", []):
        if seg.get("name") == "$ PE header":
            for v in seg.get("values", []):
                if v.get("index") == 4294967294:
                    image_base = v.get("number")
    if image_base is None:
        image_base = base - min(sections.values()) if base is not None and sections else 0x400000

    def address(segment, offset):
        return image_base + sections[segment] + offset if segment in sections else None

    by_address = {}
    for p in procs:
        a = address(p.segment, p.offset)
        if a is not None:
            by_address.setdefault(a, []).append(p)
    unnamed = []
    for a, ps in sorted(by_address.items()):
        if a not in named:
            unnamed.append({"kind": "function", "name": ps[0].name, "address": a})
    for segment, offset, name in data:
        a = address(segment, offset)
        if a is not None and a not in named and a not in by_address:
            unnamed.append({"kind": "data", "name": name, "address": a})
    unnamed_addresses = {u["address"] for u in unnamed}

    misplaced, checked = [], 0
    for applied in dump.get("applied_types", []):
        if applied.get("node") or applied["target"] not in by_address:
            continue
        names = prototype_names(applied.get("name", ""), applied.get("declaration", ""))
        if names is None:
            continue
        checked += 1
        best = None
        for p in by_address[applied["target"]]:
            args = types.arguments(p.type_index) if p.type_index is not None else None
            if args is None:
                continue
            positions = argument_positions(p.parameters(), [types.size(t) for t in args])
            wrong = [(i, n, sorted(positions[n])) for i, n in enumerate(names)
                     if n is not None and n in positions and i not in positions[n]]
            if best is None or len(wrong) < len(best[1]):
                best = (p, wrong)
        if best and best[1]:
            misplaced.append({"function": best[0].name, "address": applied["target"],
                              "declaration": applied.get("declaration", ""),
                              "names": [{"argument": i, "name": n, "pdb_argument": at[0]} for i, n, at in best[1]]})
    return {"prototypes_checked": checked,
            "misplaced_names": sum(len(m["names"]) for m in misplaced),
            "functions_with_misplaced_names": len(misplaced),
            "unnamed_addresses": len(unnamed_addresses),
            "pdb_functions": len(by_address),
            "misplaced": misplaced, "unnamed": unnamed}


def print_report(r, limit):
    print(f"prototypes at PDB procedures checked: {r['prototypes_checked']}")
    print(f"parameter names at another argument:  {r['misplaced_names']} in "
          f"{r['functions_with_misplaced_names']} functions")
    print(f"PDB function and data addresses without a name: {r['unnamed_addresses']} "
          f"({r['pdb_functions']} function addresses)")
    if r["misplaced"]:
        print("\nmisplaced (function, address, argument: name (the PDB's argument)):")
        for m in r["misplaced"][:limit]:
            names = ", ".join(f"{n['argument']}: {n['name']} ({n['pdb_argument']})" for n in m["names"])
            print(f"  {m['function']}  {m['address']:#x}  {names}")
    if r["unnamed"]:
        print("\nwithout a name (kind, name, address):")
        for u in r["unnamed"][:limit]:
            print(f"  {u['kind']}  {u['name']}  {u['address']:#x}")


def main():
    args = report_arguments(__doc__, exe=False).parse_args()
    dump, _, _ = read_dump(args, with_image=False)
    sections = section_addresses(args.pdbutil, args.pdb)
    procs, data = read_symbols(args.pdbutil, args.pdb)
    types = Types(pdbutil(args.pdbutil, ["-types"], args.pdb))
    put_report(count(dump, procs, data, sections, types), args, print_report)


if __name__ == "__main__":
    main()
