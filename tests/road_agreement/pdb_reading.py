"""What llvm-pdbutil-14 reads in a PDB, for the differences that only the PDB can tell apart:
the lexical scopes of each function (the locals of its outermost scope and of nested blocks),
the functions the linker folded into one piece of code, the data symbols of each address, the
code labels, and the line records of every address."""
import re
import struct
import subprocess
from collections import defaultdict

RECORD = re.compile(r"^\s*\d+ \| (S_[A-Z0-9_]+) \[size = \d+\](?: `([^`]*)`)?")
ADDRESS = re.compile(r"addr = (\d{4}):(\d+)")  # both decimal
CODE_SIZE = re.compile(r"code size = (\d+)")
SECTION = re.compile(r"^\s*([0-9A-F]+) virtual address")
OPENS = {"S_GPROC32": "proc", "S_LPROC32": "proc", "S_GPROC32_ID": "proc", "S_LPROC32_ID": "proc",
         "S_THUNK32": "thunk", "S_BLOCK32": "block", "S_INLINESITE": "inline", "S_INLINESITE2": "inline"}
CLOSES = {"S_END", "S_PROC_ID_END", "S_INLINESITE_END"}
LOCALS = {"S_LOCAL", "S_BPREL32", "S_REGREL32", "S_REGISTER"}
DATA = {"S_LDATA32", "S_GDATA32"}


class Function:
    def __init__(self):
        self.names = set()   # the PDB functions at this address (more than one: folded code)
        self.size = 0
        self.outer = set()   # locals and parameters of the function's own scope
        self.nested = set()  # locals of the blocks nested in it


class PdbReading:
    def __init__(self):
        self.functions = defaultdict(Function)  # by address
        self.labels = defaultdict(set)  # address -> names of labels inside functions
        self.all_labels = defaultdict(set)  # address -> names of every label
        self.lines = defaultdict(set)  # address -> (source file in lower case, line) of its line records
        self.data = defaultdict(set)  # address -> names of the data symbols there (more than one: folded data)

    def folded_at(self, address):
        """The function whose code holds the address when the linker folded several PDB
        functions into that code, else None."""
        for start, f in self.functions.items():
            if start is not None and len(f.names) > 1 and start <= address < start + max(f.size, 1):
                return f
        return None


def image_base(exe):
    with open(exe, "rb") as f:
        head = f.read(0x400)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    return struct.unpack_from("<I", head, pe + 0x34)[0]


def pdbutil(pdb, *what):
    return subprocess.run(["llvm-pdbutil-14", "dump"] + list(what) + [pdb], check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode(errors="replace")


LINE_BLOCK = re.compile(r"^\s+(\d{4}):[0-9A-F]+-[0-9A-F]+, line/addr entries = \d+")
LINE_ENTRY = re.compile(r"(\d+) ([0-9A-F]{8})")


def read_lines(reading, text, address_of):
    source, section = None, None
    for line in text.splitlines():
        if not line.strip() or line.startswith("Mod ") or line.startswith("=") or line.strip() == "Lines":
            continue
        block = LINE_BLOCK.match(line)
        if block:
            section = int(block.group(1))
        elif not line.startswith(" "):
            source, section = line.split(" (MD5:")[0].split(" (SHA")[0].strip().lower(), None
        elif section is not None:
            for number, offset in LINE_ENTRY.findall(line):
                reading.lines[address_of(section, int(offset, 16))].add((source, int(number)))


def read_pdb(exe, pdb):
    base = image_base(exe)
    sections = [int(m.group(1), 16) for m in map(SECTION.match, pdbutil(pdb, "--section-headers").splitlines()) if m]

    def address(line):
        m = ADDRESS.search(line)
        if not m or not 1 <= int(m.group(1)) <= len(sections):
            return None
        return base + sections[int(m.group(1)) - 1] + int(m.group(2))

    reading = PdbReading()
    read_lines(reading, pdbutil(pdb, "-l"), lambda section, offset: base + sections[section - 1] + offset)
    scopes = []  # (kind, function address)
    pending = None  # a function whose address is on the next line
    for line in pdbutil(pdb, "--symbols").splitlines():
        m = RECORD.match(line)
        if not m:
            if pending and "addr = " in line:
                kind, name = pending
                at = address(line)
                if kind == "proc":
                    scopes[-1] = ("proc", at)
                    f = reading.functions[at]
                    f.names.add(name)
                    size = CODE_SIZE.search(line)
                    f.size = max(f.size, int(size.group(1)) if size else 0)
                elif kind == "data" and at is not None and name:
                    reading.data[at].add(name)
                pending = None
            continue
        kind, name = m.group(1), m.group(2)
        pending = None
        if kind in OPENS:
            owner = scopes[-1][1] if scopes else None
            scopes.append((OPENS[kind], owner))
            if OPENS[kind] == "proc":
                pending = ("proc", name)
        elif kind in DATA:
            pending = ("data", name)
        elif kind in CLOSES:
            if scopes:
                scopes.pop()
        elif kind == "S_LABEL32":
            at = address(line)
            if at is not None:
                reading.all_labels[at].add(name)
                if any(k == "proc" for k, _ in scopes):
                    reading.labels[at].add(name)
        elif kind in LOCALS and scopes and scopes[0][0] == "proc" and name is not None:
            function = reading.functions[scopes[-1][1]]
            if scopes[-1][0] == "proc":
                function.outer.add(name)
            elif scopes[-1][0] == "block":
                function.nested.add(name)
    return reading
