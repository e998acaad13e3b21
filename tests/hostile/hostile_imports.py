#!/usr/bin/env python3
"""Hostile inputs through the whole import, as a user runs it: `zelk --run 0` on an executable
with its PDB beside it, through DIA (falling back to DbgHelp) and with DIA unavailable.

Crafted cases first, each with what it must show: the PDB path an executable records naming a
device or a fifo, the executable itself being one, a PDB whose type references loop, one whose
module stream the directory sizes as missing, and a damaged PDB that is refused; then damage
made to measure in one structure each (see DAMAGE), with the exit code and the account each
must give, and the intact import's totals where the stream still holds everything, and damage
to the streams LLVM's readers read too far or stop in without a word (see STREAM_DAMAGE). Then seeded
mutations of the PDBs of two real executables (one clang-made, one Visual Studio-made). Every
run must end within the time bound, with exit 0 (4 for a damaged PDB said to be imported in
part) or an error said on stderr, and with no
sanitizer report, no fault the plug-in translated and swallowed ("EXCEPTION_...", "dirty
exception").

Then mutations of executables (their intact PDBs beside them) aimed at what the host reads of
the executable's bytes: jump tables (bounds, entries, index tables), SEH scope tables (the
table a prologue names, its records' fields), callee bodies (loops of calls, self and mutual
tail jumps, rings of calls, calls through cells), the padding between functions and at the
text's end, and the section headers.

Usage: hostile_imports.py --zelk ZELK --seed-exe EXE [--mutations N] [--structured N]
                          [--seed-exe EXE [--mutations N] [--structured N]]
                          [--exe-seed EXE ... --exe-mutations N] [--timeout SECONDS] [--jobs N]
Each seed executable has its PDB beside it under the same stem; --mutations after it says how
many random mutations of that PDB are run (none without), --structured how many aimed at each
class of structure: the stream directory's block numbers, the DBI header's substream sizes and
the substreams, the TPI header, the type records of each leaf the engine resolves (their type
references and lengths), and the C13 subsections of the module streams. Exit 1 with one line
per fault.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

REPORTS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "EXCEPTION_", "dirty exception",
           "Dirty exception")
DAMAGED = "The PDB is damaged"
# What a damaged PDB that lost part of what it holds is said to be, and the exit code of such
# an import: the database holds it in part. (One read as its streams hold it is whole.)
IN_PART = "what it holds was imported in part"
PARTIAL = 4
LEAK_CHECK_FAILED = "LeakSanitizer has encountered a fatal error"
INTERESTING = (0, 1, 2, 0x7F, 0x80, 0xFF, 0x1000, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
               0xFFFFFFFE, 0xFFFFFFFF)


class Msf:
    """The MSF stream directory of a PDB's bytes, to change a few bytes where the blocks put them."""

    def __init__(self, b):
        self.b = b
        self.block = self.u32(0x20)
        directory_bytes, block_map = self.u32(0x2C), self.u32(0x34)
        count = (directory_bytes + self.block - 1) // self.block
        self.directory = [self.u32(block_map * self.block + 4 * i) for i in range(count)]
        streams = self.dir_u32(0)
        at = 4 + 4 * streams
        self.blocks = []
        for s in range(streams):
            size = self.dir_u32(4 + 4 * s)
            n = 0 if size == 0xFFFFFFFF else (size + self.block - 1) // self.block
            self.blocks.append([self.dir_u32(at + 4 * i) for i in range(n)])
            at += 4 * n

    def u32(self, at):
        return struct.unpack_from("<I", self.b, at)[0]

    def dir_offset(self, at):
        return self.directory[at // self.block] * self.block + at % self.block

    def dir_u32(self, at):
        return self.u32(self.dir_offset(at))

    def stream_offset(self, stream, at):
        return self.blocks[stream][at // self.block] * self.block + at % self.block

    def stream_u16(self, stream, at):
        return self.b[self.stream_offset(stream, at)] | self.b[self.stream_offset(stream, at + 1)] << 8

    def stream_u32(self, stream, at):
        return self.stream_u16(stream, at) | self.stream_u16(stream, at + 2) << 16

    def set_stream_u32(self, stream, at, value):
        for i in range(4):
            self.b[self.stream_offset(stream, at + i)] = (value >> (8 * i)) & 0xFF

    def set_stream_size(self, stream, size):
        struct.pack_into("<I", self.b, self.dir_offset(4 + 4 * stream), size)

    def stream_size(self, stream):
        return self.dir_u32(4 + 4 * stream)

    def set_stream_u16(self, stream, at, value):
        for i in range(2):
            self.b[self.stream_offset(stream, at + i)] = (value >> (8 * i)) & 0xFF

    def set_stream_block(self, stream, n, block):
        """The directory's entry for the n-th block of the stream."""
        at = 4 + 4 * len(self.blocks) + 4 * sum(len(b) for b in self.blocks[:stream]) + 4 * n
        struct.pack_into("<I", self.b, self.dir_offset(at), block)

    def dbi_substream(self, n):
        """Where the n-th substream of the DBI stream starts (0 modules ... 3 file info ... 6 debug header)."""
        return 64 + sum(self.stream_u32(3, at) for at in (24, 28, 32, 36, 40, 52)[:n])

    def dbi_debug_entry(self, kind):
        return self.dbi_substream(6) + 2 * kind

    def first_module_c13(self):
        return self.stream_u32(3, 64 + 36) + self.stream_u32(3, 64 + 40)

    def first_module_record(self, kinds):
        return self.first_record(self.first_module_stream(), self.stream_u32(3, 64 + 36), kinds)

    def first_record(self, stream, end, kinds):
        """The offset of the first symbol record of one of kinds in a module stream's symbols."""
        at = 4
        while at + 4 <= end:
            if self.stream_u16(stream, at + 2) in kinds:
                return at
            at += 2 + self.stream_u16(stream, at)
        return None

    def first_module_stream(self):
        return self.stream_u16(3, 64 + 34)

    def dbi_substreams(self):
        """(name, offset, size) of each DBI substream, in the order they follow the header."""
        sizes = [("module info", 24), ("section contributions", 28), ("section map", 32), ("file info", 36),
                 ("type server map", 40), ("EC names", 52), ("optional debug header", 48)]
        at, out = 64, []
        for name, field in sizes:
            size = self.stream_u32(3, field)
            out.append((name, at, size))
            at += size
        return out

    def modules(self):
        """(stream, symbol bytes, C13 bytes) of each module record of the DBI stream."""
        _, at, size = self.dbi_substreams()[0]
        end, out = at + size, []
        while at + 64 < end:
            out.append((self.stream_u16(3, at + 34), self.stream_u32(3, at + 36), self.stream_u32(3, at + 44)))
            at += 64
            for _ in range(2):  # module name, object file name
                while self.b[self.stream_offset(3, at)] != 0:
                    at += 1
                at += 1
            at = (at + 3) & ~3
        return out

    def type_records(self):
        """(index, kind, offset of the record's length field) of each TPI record."""
        at, index, end = self.stream_u32(2, 4), self.stream_u32(2, 8), self.stream_u32(2, 12)
        size, out = self.stream_size(2), []
        while index < end and at + 4 <= size:
            length = self.stream_u16(2, at)
            out.append((index, self.stream_u16(2, at + 2), at))
            at += 2 + length
            index += 1
        return out

    def first_type(self, kind):
        at, index, end = self.stream_u32(2, 4), self.stream_u32(2, 8), self.stream_u32(2, 12)
        while index < end:
            length = self.stream_u16(2, at)
            if self.stream_u16(2, at + 2) == kind:
                return index, at + 4
            at += 2 + length
            index += 1
        return None


# Where a type record of each leaf the model resolves holds a type reference, as offsets into
# the record after its kind (a field list: the type of its first member).
TYPE_REFERENCES = {
    0x1001: ("LF_MODIFIER", (0,)), 0x1002: ("LF_POINTER", (0,)), 0x1008: ("LF_PROCEDURE", (0, 8)),
    0x1009: ("LF_MFUNCTION", (0, 4, 8, 16)), 0x1201: ("LF_ARGLIST", (4,)), 0x1203: ("LF_FIELDLIST", (4,)),
    0x1205: ("LF_BITFIELD", (0,)), 0x1206: ("LF_METHODLIST", (4,)), 0x1503: ("LF_ARRAY", (0, 4)),
    0x1504: ("LF_CLASS", (4, 8, 12)), 0x1505: ("LF_STRUCTURE", (4, 8, 12)), 0x1506: ("LF_UNION", (4,)),
    0x1507: ("LF_ENUM", (4, 8)),
}
TPI_HEADER = (("HeaderSize", 4), ("TypeIndexBegin", 8), ("TypeIndexEnd", 12), ("TypeRecordBytes", 16),
              ("HashKeySize", 24), ("NumHashBuckets", 28), ("HashValueBuffer", 32), ("IndexOffsetBuffer", 40),
              ("HashAdjBuffer", 48))
DBI_SIZES = (("ModInfoSize", 24), ("SectionContributionSize", 28), ("SectionMapSize", 32), ("SourceInfoSize", 36),
             ("TypeServerMapSize", 40), ("OptionalDbgHeaderSize", 48), ("ECSubstreamSize", 52))
C13_KINDS = {0xF1: "symbols", 0xF2: "lines", 0xF3: "string table", 0xF4: "file checksums", 0xF5: "frame data",
             0xF6: "inlinee lines"}


def structured(pdb, rng, klass):
    """One mutation of the given class of structure, aimed by the stream directory; returns
    (what was changed, the mutated bytes) or None when the PDB has no such structure."""
    b = bytearray(pdb)
    m = Msf(b)
    edge = rng.choice(INTERESTING)
    if klass == "directory":
        # a block number of a stream: past the file, another stream's, the superblock's
        stream = rng.choice([s for s in range(1, len(m.blocks)) if m.blocks[s]])
        i = rng.randrange(len(m.blocks[stream]))
        blocks = len(b) // m.block
        other = rng.choice([x for x in m.blocks[1:] if x])
        value = rng.choice([0xFFFFFFFF, blocks, blocks + 1, 0, 1, 0x7FFFFFFF, other[0]])
        at = 4 + 4 * len(m.blocks) + 4 * sum(len(x) for x in m.blocks[:stream]) + 4 * i
        struct.pack_into("<I", b, m.dir_offset(at), value)
        return "stream %d block %d = %#x" % (stream, i, value), b
    if klass == "dbi":
        kind = rng.randrange(4)
        if kind == 0:
            name, field = rng.choice(DBI_SIZES)
            m.set_stream_u32(3, field, edge)
            return "DBI %s = %#x" % (name, edge), b
        substreams = [x for x in m.dbi_substreams() if x[2] >= 4]
        name, at, size = rng.choice(substreams)
        if kind == 1 and name == "optional debug header":
            slot = rng.randrange(size // 2)
            value = rng.choice([0xFFFF, 0, 1, 2, 3, len(m.blocks), 0x7FFF])
            m.set_stream_u16(3, at + 2 * slot, value)
            return "DBI optional debug header stream %d = %#x" % (slot, value), b
        if kind == 2 and name in ("file info", "module info"):
            field = rng.choice((0, 2)) if name == "file info" else rng.choice((34, 36, 44, 48, 56, 60))
            value = rng.choice([0, 1, 0xFFFF, 0x7FFF]) if name == "file info" or field in (34, 48) else edge
            (m.set_stream_u16 if name == "file info" or field in (34, 48) else m.set_stream_u32)(3, at + field, value)
            return "DBI %s field %d = %#x" % (name, field, value), b
        pos = at + rng.randrange(max(1, size - 3)) // 4 * 4
        m.set_stream_u32(3, pos, edge)
        return "DBI %s word at %d = %#x" % (name, pos - at, edge), b
    if klass == "tpi":
        name, field = rng.choice(TPI_HEADER)
        value = edge
        if name == "TypeIndexEnd" and rng.randrange(2):
            value = m.stream_u32(2, 12) - 1 - rng.randrange(8)
        m.set_stream_u32(2, field, value)
        return "TPI %s = %#x" % (name, value), b
    if klass.startswith("type "):
        leaf = int(klass[5:], 16)
        records = [r for r in m.type_records() if r[1] == leaf]
        if not records:
            return None
        index, kind, at = rng.choice(records)
        name, offsets = TYPE_REFERENCES[leaf]
        length = m.stream_u16(2, at)
        offsets = [o for o in offsets if 4 + o + 4 <= 2 + length]
        choice = rng.randrange(4)
        if choice == 3 or not offsets:
            value = rng.choice([0, 2, 3, length + 0x100, 0xFFFF])
            m.set_stream_u16(2, at, value)
            return "%s type %#x length = %#x" % (name, index, value), b
        offset = rng.choice(offsets)
        value = rng.choice([index, index - 1, index + 1, 0, 0xFFF, m.stream_u32(2, 12), 0xFFFFFFFF, 0x80000000,
                            m.stream_u32(2, 8) + rng.randrange(max(1, index - m.stream_u32(2, 8)))])
        m.set_stream_u32(2, at + 4 + offset, value)
        return "%s type %#x reference at %d = %#x" % (name, index, offset, value), b
    if klass == "c13":
        modules = [x for x in m.modules() if x[0] != 0xFFFF and x[2] >= 8 and x[0] < len(m.blocks)]
        if not modules:
            return None
        stream, symbols, c13 = rng.choice(modules)
        at, end, sections = symbols, symbols + c13, []
        while at + 8 <= end:
            kind, length = m.stream_u32(stream, at), m.stream_u32(stream, at + 4)
            sections.append((at, kind, length))
            at += 8 + ((length + 3) & ~3)
        if not sections:
            return None
        at, kind, length = rng.choice(sections)
        what = C13_KINDS.get(kind & 0x7FFFFFFF, "%#x" % kind)
        choice = rng.randrange(3)
        if choice == 0:
            value = rng.choice([0, 1, 4, length - 4, length + 4, 0x7FFFFFFF, 0xFFFFFFFF])
            m.set_stream_u32(stream, at + 4, value & 0xFFFFFFFF)
            return "module stream %d C13 %s length = %#x" % (stream, what, value & 0xFFFFFFFF), b
        if choice == 1:
            value = rng.choice([0, 0xF2, 0xF4, 0xF3, 0x80000000 | kind, 0xFF])
            m.set_stream_u32(stream, at, value)
            return "module stream %d C13 %s kind = %#x" % (stream, what, value), b
        pos = at + 8 + rng.randrange(max(1, length - 3)) // 4 * 4
        m.set_stream_u32(stream, pos, edge)
        return "module stream %d C13 %s word at %d = %#x" % (stream, what, pos - at - 8, edge), b
    raise ValueError(klass)


def structured_classes():
    return ["directory", "dbi", "tpi", "c13"] + ["type %x" % leaf for leaf in sorted(TYPE_REFERENCES)]


def mutate(b, rng):
    """One of the kinds of damage the engine's own mutation test makes."""
    pick = lambda n: rng.randrange(n) if n else 0
    kind = rng.randrange(6)
    if kind == 0:  # a few flipped bytes
        for _ in range(1 + rng.randrange(8)):
            b[pick(len(b))] ^= 1 + rng.randrange(255)
    elif kind == 1:  # counts, sizes and indexes set to edge values
        for _ in range(1 + rng.randrange(4)):
            at = pick(len(b) // 4) * 4
            b[at:at + 4] = struct.pack("<I", rng.choice(INTERESTING))
    elif kind == 2:  # truncated
        del b[1 + pick(len(b) - 1):]
    elif kind == 3:  # one block copied over another
        blocks = len(b) // 4096
        if blocks > 1:
            src, dst = pick(blocks) * 4096, pick(blocks) * 4096
            b[dst:dst + 4096] = b[src:src + 4096]
    elif kind == 4:  # a run of zeros
        at = pick(len(b))
        n = min(len(b) - at, 16 + pick(240))
        b[at:at + n] = bytes(n)
    elif len(b) > 0x38:  # the stream directory hit
        block = struct.unpack_from("<I", b, 0x34)[0]
        at = block * 4096 + pick(64) * 4
        if at + 4 <= len(b):
            d = struct.unpack_from("<I", b, at)[0] * 4096 + pick(256) * 4
            if d + 4 <= len(b):
                b[d:d + 4] = struct.pack("<I", rng.choice(INTERESTING))


class Pe:
    """The sections of a PE32 file's bytes, to find and change what the host's readers of the
    executable's bytes read: jump tables, SEH scope tables, callee bodies, padding."""

    def __init__(self, b):
        self.b = b
        self.nt = struct.unpack_from("<I", b, 0x3C)[0]
        self.count_at = self.nt + 6
        optional_size = struct.unpack_from("<H", b, self.nt + 20)[0]
        self.optional = self.nt + 24
        self.image_base = struct.unpack_from("<I", b, self.optional + 28)[0]
        self.table = self.optional + optional_size
        self.sections = []
        for i in range(struct.unpack_from("<H", b, self.count_at)[0]):
            at = self.table + 40 * i
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", b, at + 8)
            flags = struct.unpack_from("<I", b, at + 36)[0]
            self.sections.append((at, b[at:at + 8].rstrip(b"\0").decode(errors="replace"), va, vsize, raw, raw_size, flags))
        self.text = next(x for x in self.sections if x[6] & 0x20000020)

    def offset(self, va):
        """The file offset of an address, None outside every section's bytes."""
        rva = va - self.image_base
        for _, _, start, vsize, raw, raw_size, _ in self.sections:
            if start <= rva < start + min(vsize or raw_size, raw_size):
                return raw + rva - start
        return None

    def va(self, offset):
        _, _, start, _, raw, _, _ = self.text
        return self.image_base + start + offset - raw

    def text_span(self):
        _, _, _, vsize, raw, raw_size, _ = self.text
        return raw, raw + min(vsize, raw_size)

    def u32(self, at):
        return struct.unpack_from("<I", self.b, at)[0]

    def set_u32(self, at, value):
        struct.pack_into("<I", self.b, at, value & 0xFFFFFFFF)

    def section(self, name):
        """The header offset of the section called NAME (bytes)."""
        return next(at for at, *_ in self.sections if self.b[at:at + 8].rstrip(b"\0") == name)

    def set_raw_size(self, name, size):
        struct.pack_into("<I", self.b, self.section(name) + 16, size)

    def raw_size(self, name):
        return struct.unpack_from("<I", self.b, self.section(name) + 16)[0]

    def set_size_of_image(self, size):
        struct.pack_into("<I", self.b, self.optional + 56, size)

    def has_imports(self):
        return struct.unpack_from("<I", self.b, self.optional + 96 + 8 + 4)[0] != 0  # the import directory's size

    def in_text(self, pattern):
        start, end = self.text_span()
        return [m for m in re.finditer(pattern, bytes(self.b[start:end]), re.S)], start

    def jump_tables(self):
        """(file offset of the load or jump, the table's address) of each [reg*4 + table]."""
        found, start = self.in_text(rb"(?:\x8B[\x04\x0C\x14\x1C\x24\x2C\x34\x3C]|\xFF\x24)[\x85\x8D\x95\x9D\xAD\xB5\xBD](....)")
        return [(start + m.start(), self.u32(start + m.start(1))) for m in found if self.offset(self.u32(start + m.start(1)))]

    def bound_before(self, at):
        """The file offset of the bound check's immediate (cmp/sub reg, imm8; ja/jae) before at."""
        window = bytes(self.b[max(0, at - 40):at])
        checks = list(re.finditer(rb"\x83[\xE8-\xEF\xF8-\xFF](.)(?:\x77|\x73|\x0F\x87|\x0F\x83)", window, re.S))
        return max(0, at - 40) + checks[-1].start(1) if checks else None

    def call_targets(self):
        """File offsets of the targets of near calls within the text, those called most first."""
        found, start = self.in_text(rb"\xE8(....)")
        low, high = self.text_span()
        counts = {}
        for m in found:
            target = start + m.end() + struct.unpack("<i", m.group(1))[0]
            if low <= target < high - 16:
                counts[target] = counts.get(target, 0) + 1
        return sorted(counts, key=lambda t: (-counts[t], t))

    def scope_tables(self):
        """File offsets of the immediate that names each SEH scope table a prologue pushes."""
        found, start = self.in_text(rb"\x68....\x64\xFF\x35\x00\x00\x00\x00")
        helpers = {start + m.start() for m in found}
        calls, _ = self.in_text(rb"(?:\x6A.|\x68....)\x68(....)\xE8(....)")
        out = [start + m.start(1) for m in calls if start + m.end() + struct.unpack("<i", m.group(2))[0] in helpers]
        frames, _ = self.in_text(rb"\x55\x8B\xEC\x6A[\xFE\xFF]\x68(....)\x68....\x64\xA1\x00\x00\x00\x00")
        return out + [start + m.start(1) for m in frames]


def put(b, at, data):
    b[at:at + len(data)] = data


def near(opcode, at, target):
    """A call or jump (E8, E9) at file offset at to the file offset target, as bytes."""
    return bytes([opcode]) + struct.pack("<i", target - (at + 5))


def exe_structured(exe, rng, klass):
    """One mutation of the executable of the given class; returns (what was changed, the mutated
    bytes) or None when the executable has no such structure."""
    b = bytearray(exe)
    pe = Pe(b)
    low, high = pe.text_span()
    text_va, text_end_va = pe.va(low), pe.va(high)
    if klass in ("jump bound", "jump entry", "index table"):
        tables = pe.jump_tables()
        if not tables:
            return None
        at, table = rng.choice(tables)
        if klass == "jump bound":
            bound = pe.bound_before(at)
            if bound is None:
                return None
            choice = rng.randrange(3)
            if choice == 0:
                value = rng.choice([0, 0x7F, 0x80, 0xFF, b[bound] + 1, b[bound] + 16])
                b[bound] = value & 0xFF
                return "jump table at %#x bound = %#x" % (pe.va(at), value & 0xFF), b
            jcc = bound + 1
            if choice == 1:  # ja <-> jae
                if b[jcc] in (0x77, 0x73):
                    b[jcc] ^= 0x77 ^ 0x73
                else:
                    b[jcc + 1] ^= 0x87 ^ 0x83
                return "jump table at %#x bound check's condition turned" % pe.va(at), b
            put(b, jcc, b"\x90" * (2 if b[jcc] in (0x77, 0x73) else 6))
            return "jump table at %#x without its bound check" % pe.va(at), b
        if klass == "jump entry":
            first = pe.offset(table)
            i = rng.randrange(6)
            if first is None or first + 4 * i + 4 > len(b):
                return None
            value = rng.choice([table, table + 4 * i, pe.va(at), pe.va(at) + 1, 0, 0xFFFFFFFF, text_end_va - 1,
                                text_end_va, text_va, pe.image_base, pe.u32(first) + 1])
            if rng.randrange(4) == 0:
                for k in range(8):
                    if first + 4 * k + 4 <= len(b):
                        pe.set_u32(first + 4 * k, value)
                return "jump table %#x: entries 0-7 = %#x" % (table, value), b
            pe.set_u32(first + 4 * i, value)
            return "jump table %#x entry %d = %#x" % (table, i, value), b
        found, start = pe.in_text(rb"\x0F\xB6[\x80-\xBF](....)")
        indexes = [pe.offset(pe.u32(start + m.start(1))) for m in found]
        indexes = [x for x in indexes if x is not None]
        if not indexes:
            return None
        first = rng.choice(indexes)
        value = rng.choice([0xFF, 0x80, 0x3F])
        n = rng.choice([1, 8, 64])
        put(b, first, bytes([value]) * min(n, len(b) - first))
        return "index table at file offset %#x: %d bytes = %#x" % (first, n, value), b
    if klass == "seh scope":
        named = pe.scope_tables()
        if not named:
            return None
        at = rng.choice(named)
        table = pe.u32(at)
        if rng.randrange(5) == 0:
            value = rng.choice([0, 0xFFFFFFF0, 0xFFFFFFFF, text_va, pe.va(at), table + 1, table - 16])
            pe.set_u32(at, value)
            return "SEH prologue at %#x names table %#x" % (pe.va(at), value), b
        first = pe.offset(table)
        if first is None:
            return None
        newer = rng.randrange(2)
        record = rng.randrange(4)
        field = rng.randrange(3)
        where = first + (16 if newer else 0) + 12 * record + 4 * field
        if where + 4 > len(b):
            return None
        start = pe.va(at - 8)
        value = rng.choice([record, record + 1, 0xFFFFFFFE, 0xFFFFFFFF, 0, 0x80000000, start, start + 1, text_end_va - 1,
                            text_end_va, table, pe.image_base])
        pe.set_u32(where, value)
        return "SEH scope table %#x record %d field %d (%s form) = %#x" % (
            table, record, field, "newer" if newer else "older", value), b
    if klass == "callee body":
        targets = pe.call_targets()[:64]
        if len(targets) < 2:
            return None
        t = rng.sample(targets, min(8, len(targets)))
        ring = len(t)
        kind = rng.randrange(7)
        if kind == 0:
            put(b, t[0], near(0xE8, t[0], t[0]) + b"\xEB\xF9")
            what = "a body that calls itself in a loop"
        elif kind == 1:
            put(b, t[0], rng.choice([b"\xEB\xFE", near(0xE9, t[0], t[0])]))
            what = "a body that jumps to itself"
        elif kind == 2:
            put(b, t[0], near(0xE9, t[0], t[1]))
            put(b, t[1], near(0xE9, t[1], t[0]))
            what = "two bodies that tail-jump to each other"
        elif kind == 3:
            for i in range(ring):
                put(b, t[i], near(0xE8, t[i], t[(i + 1) % ring]) + b"\xC3")
            what = "a ring of %d bodies each calling the next" % ring
        elif kind == 4:
            for i in range(ring):
                put(b, t[i], near(0xE9, t[i], t[(i + 1) % ring]))
            what = "a ring of %d bodies each tail-jumping to the next" % ring
        elif kind == 5:
            to = rng.choice([high - 1, high - 2, t[0] + 1, low])
            put(b, t[0], near(0xE8, t[0], to) + b"\xCC\xCC")
            what = "a body calling %#x, then int3" % pe.va(to)
        else:
            cell = rng.choice([pe.va(t[0]), 0xFFFFFFFC, 0, pe.va(t[1])])
            put(b, t[0], b"\xFF\x25" + struct.pack("<I", cell))
            put(b, t[1], b"\xFF\x15" + struct.pack("<I", cell) + b"\xEB\xF8")
            what = "bodies calling and jumping through the cell %#x" % cell
        return "%s at %#x" % (what, pe.va(t[0])), b
    if klass == "padding":
        found, start = pe.in_text(rb"\xCC{2,}")
        kind = rng.randrange(3)
        if kind < 2 and found:
            m = rng.choice(found)
            a, n = start + m.start(), m.end() - m.start()
            fill = rng.choice([b"\x8B\xFF", b"\x8D\x49\x00", b"\x8D\xA4\x24\x00\x00\x00\x00", b"\x90", b"\x0F\x1F\x00"])
            put(b, a, (fill * n)[:n] if kind == 0 else b"\xCC" + (fill * n)[:n - 1])
            return "padding at %#x (%d bytes) filled with %s" % (pe.va(a), n, fill.hex()), b
        tail = rng.choice([b"\x0F", b"\x8D", b"\x8D\x49", b"\xCC" * 15 + b"\x8D", b"\x90" * 16, b"\xCC" * 16])
        put(b, high - len(tail), tail)
        return "the text's last bytes = %s" % tail.hex(), b
    if klass == "section header":
        at, name, va, vsize, raw, raw_size, flags = rng.choice(pe.sections)
        field = rng.choice(["VirtualSize", "VirtualAddress", "SizeOfRawData", "PointerToRawData", "Characteristics",
                            "NumberOfSections", "SizeOfImage"])
        if field == "NumberOfSections":
            value = rng.choice([0, 1, len(pe.sections) + 1, 0xFFFF])
            struct.pack_into("<H", b, pe.count_at, value)
            return "NumberOfSections = %#x" % value, b
        if field == "SizeOfImage":
            value = rng.choice([0, 0x1000, va, 0xFFFFFFFF])
            pe.set_u32(pe.optional + 56, value)
            return "SizeOfImage = %#x" % value, b
        offset, values = {
            "VirtualSize": (8, [0, 1, raw_size - 1, raw_size * 2, 0x7FFFFFFF, 0xFFFFFFFF]),
            "VirtualAddress": (12, [0, va + 1, 0xFFFFF000, pe.sections[0][2], va - 0x1000]),
            "SizeOfRawData": (16, [0, 1, raw_size // 2, raw_size + 0x1000, 0xFFFFFFFF, len(b)]),
            "PointerToRawData": (20, [0, 1, raw + 1, len(b) - 1, len(b), 0xFFFFFFFF]),
            "Characteristics": (36, [0, flags ^ 0x20000020, 0xFFFFFFFF, 0x60000020]),
        }[field]
        value = rng.choice(values) & 0xFFFFFFFF
        pe.set_u32(at + offset, value)
        return "section %s %s = %#x" % (name, field, value), b
    raise ValueError(klass)


EXE_CLASSES = ("jump bound", "jump entry", "index table", "seh scope", "callee body", "padding", "section header")


def recorded_path_span(exe):
    """Where the CodeView record's PDB path is in an executable's bytes."""
    at = exe.find(b"RSDS")
    start = at + 24
    return start, exe.index(b"\0", start)


def with_recorded_path(exe, path):
    """The executable recording another PDB path (no longer than the one it has)."""
    exe = bytearray(exe)
    start, end = recorded_path_span(exe)
    data = path.encode()
    assert len(data) <= end - start, path
    exe[start:end] = data + bytes(end - start - len(data))
    return exe


class Seed:
    def __init__(self, exe_path):
        self.name = os.path.splitext(os.path.basename(exe_path))[0]
        with open(exe_path, "rb") as f:
            exe = self.raw_exe = f.read()
        with open(os.path.splitext(exe_path)[0] + ".pdb", "rb") as f:
            self.pdb = f.read()
        start, end = recorded_path_span(exe)
        recorded = exe[start:end].decode()
        # a local recorded path would lead DbgHelp to the intact PDB: a Windows one is never
        # opened as it stands, so only the PDB beside the executable is found
        self.exe = bytes(with_recorded_path(exe, "C:\\x\\" + re.split(r"[\\/]", recorded)[-1]))
        assert re.split(r"[\\/]", recorded)[-1].lower() == self.name.lower() + ".pdb", recorded


class Run:
    def __init__(self, name, argv, expect=(), exit_code=None):
        self.name, self.argv, self.expect, self.exit_code = name, argv, expect, exit_code


def place(work, label, seed, pdb, exe=None):
    d = os.path.join(work, label)
    os.makedirs(d, exist_ok=True)
    exe_path = os.path.join(d, seed.name + ".exe")
    with open(exe_path, "wb") as f:
        f.write(seed.exe if exe is None else exe)
    if pdb is not None:
        with open(os.path.join(d, seed.name + ".pdb"), "wb") as f:
            f.write(pdb)
    return exe_path


def both_roads(name, base, exe, dia_expect=(), dbghelp_expect=()):
    return [Run(name + " (DIA)", base + [exe], dia_expect), Run(name + " (DbgHelp)", base + ["--no-dia", exe], dbghelp_expect)]


def crafted_runs(work, base, seed):
    runs = []
    for device in ("/dev/zero", "/dev/urandom", os.path.join(work, "fifo.pdb")):
        # a PDB beside it that DIA refuses, so that DIA looks where the executable says
        exe = place(work, "records-" + os.path.basename(device), seed, b"not a PDB\n",
                    with_recorded_path(seed.raw_exe, device))
        runs.append(Run("the recorded PDB path names " + device, base + [exe], [device + ": not a regular file"]))
        runs.append(Run("the recorded PDB path names " + device + " (DbgHelp)", base + ["--no-dia", exe]))
    for device in ("/dev/zero", os.path.join(work, "fifo.exe")):
        runs.append(Run("FILE is " + device, base + [device], [device + ": not a regular file"], exit_code=2))

    looped = bytearray(seed.pdb)
    msf = Msf(looped)
    index, payload = msf.first_type(0x1002)  # LF_POINTER: its referent becomes itself
    msf.set_stream_u32(2, payload, index)
    said = ["[PDB] Total", "refers back to itself"]
    runs += both_roads("a pointer type that refers to itself", base, place(work, "loop", seed, bytes(looped)),
                       said, said)

    missing = bytearray(seed.pdb)
    msf = Msf(missing)
    msf.set_stream_size(msf.first_module_stream(), 0xFFFFFFFF)
    said = [DAMAGED, "damaged, left out: module ", "[PDB] Total"]
    for run in both_roads("a module stream sized as missing", base, place(work, "missing-module", seed, bytes(missing)),
                          said, said):
        run.exit_code = PARTIAL
        runs.append(run)

    pdb = os.path.join(work, "cut", seed.name + ".pdb")
    exe = place(work, "cut", seed, seed.pdb[:4096 + 100])
    runs += both_roads("a PDB cut after its header", base, exe, ["loadDataForExe error 806D00", "(" + pdb + ": "],
                       ["SymLoadModule64 error 0000000D (The data is invalid. " + pdb + ": "])
    return runs

# The output file and what the messages say of the files: -o over a place the run reads the
# PDB from (the symbol store's too) or over a fifo nobody reads, a full device; a PDB beside
# the executable that is no regular file; an executable whose section table changed beside an
# intact PDB; names holding control and non-UTF-8 bytes. Each run may carry the environment
# it needs (env) and a check of what it left (check: a fault or None).
RAW_BYTES = ("\x1b", "\ufffd")  # an escape, and a byte that is no UTF-8 as the test decodes it
SECTION_DIFFERS = "The executable's section table differs from the copy in its PDB: "


def store_key(exe):
    """The symbol store's directory for the build an executable's RSDS record names."""
    at = exe.find(b"RSDS")
    g, age = exe[at + 4:at + 20], struct.unpack_from("<I", exe, at + 20)[0]
    return "".join("%02X" % c for c in (g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6])) + g[8:].hex().upper() + \
        "%X" % age


def unchanged(path, held):
    def check(code, out, err):
        with open(path, "rb") as f:
            return None if f.read() == held else "overwrote " + path
    return check


def no_raw_bytes(code, out, err):
    raw = next((r for r in RAW_BYTES if r in err), None)
    return None if raw is None else "shows the byte %r as it is on standard error" % raw


def text_dump_shows(path, shown):
    """The text dump (written to path: its types' names would read as reports on standard
    output) holds shown, and no escape or byte that is no UTF-8 as it is."""
    def check(code, out, err):
        with open(path, "rb") as f:
            b = f.read()
        try:
            text = b.decode()
        except UnicodeDecodeError as e:
            return "the text dump holds a byte that is no UTF-8 at %d" % e.start
        if "\x1b" in text:
            return "the text dump holds an escape as it is"
        return None if shown in text else "the text dump does not show %r" % shown
    return check


def closing_says(text):
    def check(code, out, err):
        last = err.strip().splitlines()[-1] if err.strip() else ""
        return None if text in last else "the closing line %r does not say %r" % (last, text)
    return check


def renamed_section(exe, old, new):
    b = bytearray(exe)
    at = Pe(b).section(old)
    b[at:at + 8] = new.ljust(8, b"\0")
    return b


def moved_section(exe, name, field, delta):
    b = bytearray(exe)
    pe = Pe(b)
    at = pe.section(name) + {"VirtualSize": 8, "VirtualAddress": 12}[field]
    pe.set_u32(at, pe.u32(at) + delta)
    return b


def escaped_dll(exe, lookup_damaged):
    """KERNEL32.dll renamed with screen-clearing and colouring escapes and a 0xFF; its lookup
    table sent out of the file when lookup_damaged, so that the loader's error names it."""
    b = bytearray(exe)
    at = b.find(b"KERNEL32.dll\0")
    b[at:at + 12] = b"\x1b[2J\x1b[31m\xffxx"
    pe = Pe(b)
    directory = pe.offset(pe.image_base + pe.u32(pe.optional + 104))
    while lookup_damaged and pe.u32(directory + 12):
        if pe.offset(pe.image_base + pe.u32(directory + 12)) == at:
            pe.set_u32(directory, 0x7FFFFFF0)
        directory += 20
    return b


def output_and_message_runs(work, base, seeds):
    seed = seeds[0]
    dump = base[:-1] + ["json"]
    runs = []
    empty_store = os.path.join(work, "empty-store")
    os.makedirs(empty_store, exist_ok=True)
    quiet = {**os.environ, "ZELK_SYMBOL_STORE": empty_store}

    # -o naming the store's place for the executable's PDB, which holds a damaged copy
    store = os.path.join(work, "store")
    place_dir = os.path.join(store, seed.name + ".pdb", store_key(seed.exe))
    os.makedirs(place_dir)
    damaged = b"X" + seed.pdb[1:]
    stored = os.path.join(place_dir, seed.name + ".pdb")
    with open(stored, "wb") as f:
        f.write(damaged)
    exe = place(work, "store-only", seed, None)
    for run in both_roads("-o naming the damaged PDB in the symbol store", dump + ["-o", stored], exe,
                          ["is where the run looks for the PDB"], ["is where the run looks for the PDB"]):
        run.exit_code, run.env, run.check = 2, {**os.environ, "ZELK_SYMBOL_STORE": store}, unchanged(stored, damaged)
        runs.append(run)

    # -o naming a fifo nobody reads is refused at once; standard output and /dev/null take the dump
    fifo = os.path.join(work, "nobody-reads.fifo")
    os.mkfifo(fifo)
    exe = place(work, "outputs", seed, seed.pdb)
    for run in both_roads("-o naming a fifo nobody reads", dump + ["-o", fifo], exe,
                          ["is a fifo that nobody reads"], ["is a fifo that nobody reads"]):
        run.exit_code = 2
        runs.append(run)
    for target in ("-", "/dev/null"):
        for run in both_roads("-o " + target, dump + ["-o", target], exe):
            run.exit_code = 0
            runs.append(run)
    for run in both_roads("-o /dev/full", dump + ["-o", "/dev/full"], exe, ["write error (No space left on device)"],
                          ["write error (No space left on device)"]):
        run.exit_code, run.check = 2, closing_says("the dump was not written")
        runs.append(run)

    # a PDB beside the executable that is no regular file is refused by name, not taken for missing
    for kind, make, said in (("a fifo", os.mkfifo, "not a regular file"), ("a directory", os.mkdir, "not a regular file"),
                             ("a link to /dev/zero", lambda p: os.symlink("/dev/zero", p), "not a regular file"),
                             ("a link that loops", lambda p: os.symlink(os.path.basename(p), p),
                              "Too many levels of symbolic links")):
        exe = place(work, "beside-" + kind.replace(" ", "-").replace("/", "-"), seed, None)
        pdb = os.path.splitext(exe)[0] + ".pdb"
        make(pdb)
        for run in both_roads("the PDB beside the executable is " + kind, base, exe,
                              ["DIA: %s: %s" % (pdb, said), "DbgHelp: %s: %s" % (pdb, said)],
                              ["DbgHelp: %s: %s" % (pdb, said)]):
            run.exit_code, run.env = 3, quiet
            runs.append(run)

    # an executable whose section table changed beside its intact PDB: the executable is named
    for what, exe_bytes, said in (
            (".tls VirtualSize one less", moved_section(seed.exe, b".tls", "VirtualSize", -1), []),
            (".text VirtualAddress moved", moved_section(seed.exe, b".text", "VirtualAddress", 0x10),
             ["the executable is damaged: section 1 starts where no linker puts a section"])):
        exe = place(work, "sections-" + what.split()[0][1:], seed, seed.pdb, bytes(exe_bytes))
        expect = [SECTION_DIFFERS + exe] + said
        for run in both_roads("an executable with " + what, base, exe, expect, expect):
            run.exit_code = 0
            run.check = lambda code, out, err: "calls the PDB damaged" if DAMAGED in err else None
            runs.append(run)

    # names with control and non-UTF-8 bytes: escaped on standard error and in the text dump
    def text_dumps(what, label, seed, exe_bytes, shown):
        exe = place(work, label, seed, seed.pdb, bytes(exe_bytes))
        for road in ("DIA", "DbgHelp"):
            text = os.path.join(work, label, road + ".txt")
            run = Run("%s, in the text dump (%s)" % (what, road), base[:-1] + ["text", "-o", text] +
                      (["--no-dia"] if road == "DbgHelp" else []) + [exe], exit_code=0)
            run.check = text_dump_shows(text, shown)
            runs.append(run)

    text_dumps("a section name with escapes", "escaped-section", seed,
               renamed_section(seed.exe, b".rdata", b"\x1b[31m\xff\x01"), "\\x1b[31m\\xff\\x01")
    exe = place(work, "escaped-overlap", seed, seed.pdb,
                bytes(renamed_section(moved_section(seed.exe, b".text", "VirtualAddress", 0x1000), b".text",
                                      b"\x1b[2J\x1b[3")))
    runs.append(Run("a section name with escapes in the loader's error", base + [exe],
                    ['bad section table: sections "\\x1b[2J\\x1b[3"'], exit_code=2))
    runs[-1].check = no_raw_bytes
    msvc = next((s for s in seeds if b"KERNEL32.dll\0" in s.exe), None)
    if msvc:
        text_dumps("a DLL name with escapes", "escaped-dll", msvc, escaped_dll(msvc.exe, False),
                   "imported from \\x1b[2J\\x1b[31m\\xffxx")
        exe = place(work, "escaped-dll-error", msvc, msvc.pdb, bytes(escaped_dll(msvc.exe, True)))
        runs.append(Run("a DLL name with escapes in the loader's error", base + [exe],
                        ["bad import table: \\x1b[2J\\x1b[31m\\xffxx: "]))
        runs[-1].check = no_raw_bytes
    return runs


PROCEDURES = (0x1110, 0x110F, 0x1147, 0x1146)


def empty_named_streams(m):
    """The info stream's map of named streams keeps its room, with no entry present."""
    table = 28 + 4 + m.stream_u32(1, 28)
    m.set_stream_u32(1, table, 0)
    for w in range(m.stream_u32(1, table + 8)):
        m.set_stream_u32(1, table + 12 + 4 * w, 0)


# Damage made to measure, one structure each: (what, damage, exit code, what is said, whether the
# import must give the intact totals). A part that cannot be read is left out and named; a
# header the stream contradicts gives way to the stream.
DAMAGE = (
    ("an enum whose underlying type is itself",
     lambda m: m.set_stream_u32(2, m.first_type(0x1507)[1] + 4, m.first_type(0x1507)[0]), PARTIAL,
     [DAMAGED, "1 record of the types (they cannot be decoded)"], False),
    ("block 0xFFFFFFFF in the section header stream",
     lambda m: m.set_stream_block(m.stream_u16(3, m.dbi_debug_entry(5)), 0, 0xFFFFFFFF), PARTIAL,
     [DAMAGED, "left out: the addresses of symbols and lines (stream "], False),
    ("block 0xFFFFFFFF in the DBI stream", lambda m: m.set_stream_block(3, 0, 0xFFFFFFFF), 3,
     ["the DBI stream is damaged"], False),
    ("a DBI stream of size 0", lambda m: m.set_stream_size(3, 0), 3, ["the DBI stream is empty"], False),
    ("no section header stream", lambda m: m.set_stream_u16(3, m.dbi_debug_entry(5), 0xFFFF), PARTIAL,
     [DAMAGED, "(the DBI stream names no section header stream)"], False),
    ("a C13 subsection of length 0 first", lambda m: m.set_stream_u32(m.first_module_stream(), m.first_module_c13() + 4, 0),
     PARTIAL, [DAMAGED, " after a damaged subsection"], False),
    ("a structure whose size is an unknown numeric leaf",
     lambda m: m.set_stream_u16(2, m.first_type(0x1505)[1] + 16, 0x80FF), PARTIAL,
     [DAMAGED, "of the types (they cannot be decoded)"], False),
    ("a procedure of CodeSize 0xFFFFFFFF",
     lambda m: m.set_stream_u32(m.first_module_stream(), m.first_module_record(PROCEDURES) + 16, 0xFFFFFFFF), PARTIAL,
     [DAMAGED, "(they run past the end of their section)"], False),
    ("file info counting no modules", lambda m: m.set_stream_u16(3, m.dbi_substream(3), 0), 0,
     [DAMAGED, "(its file info counts 0)"], True),
    ("a TPI header ending its index range early", lambda m: m.set_stream_u32(2, 12, m.stream_u32(2, 12) - 5), 0,
     [DAMAGED, "type records the TPI stream holds (its header counts "], True),
    ("a named-stream map without /names", empty_named_streams, 0,
     [DAMAGED, "the string table found by its signature"], True),
)


def section_header_stream(m):
    return m.stream_u16(3, m.dbi_debug_entry(5))


def types_over_ids(m):
    """The TPI stream's blocks are the IPI stream's: it holds id records where types belong."""
    for n, block in enumerate(m.blocks[4][:len(m.blocks[2])]):
        m.set_stream_block(2, n, block)
    if len(m.blocks[4]) == len(m.blocks[2]):
        m.set_stream_size(2, m.stream_size(4))


def member_typed_by_its_field_list(m):
    """The first field list opening with a data member gives it the field list as its type."""
    for index, kind, at in m.type_records():
        if kind == 0x1203 and m.stream_u16(2, at + 4) == 0x150D:
            m.set_stream_u32(2, at + 8, index)
            return
    raise ValueError("no field list opening with a data member")


def structure_as_its_field_list(m):
    index, payload = m.first_type(0x1505)
    m.set_stream_u32(2, payload + 4, index)


# The section table, the kinds of type records and of what type references name: damage a PDB
# shows only beside its executable or in what its records name. The exit code is not checked
# (a partial import has its own); the account and the totals are.
SECTION_AND_KIND_DAMAGE = (
    ("the PDB's .text section at 0xFFFFF000",
     lambda m: m.set_stream_u32(section_header_stream(m), 12, 0xFFFFF000), None,
     [DAMAGED, "left out: the PDB's section table (1 of "], True),
    ("the section header stream's first block at block 0",
     lambda m: m.set_stream_block(section_header_stream(m), 0, 0), None,
     [DAMAGED, "left out: the PDB's section table ("], True),
    ("the TPI stream holding the IPI stream's id records", types_over_ids, None,
     [DAMAGED, " of the types (they are id records, which belong in the IPI stream)"], False),
    ("a data member whose type is a field list", member_typed_by_its_field_list, None,
     [DAMAGED, "of the types to records of a kind they cannot name"], False),
    ("a structure whose field list is itself", structure_as_its_field_list, None,
     [DAMAGED, "the references of 1 record of the types to records of a kind they cannot name"], False),
)


NOT_MADE = "of the PDB could not be made: the executable's file holds no code at"
# An executable that holds less than its PDB describes, beside the intact PDB: what cannot be
# made is said, what can be is made.
EXE_DAMAGE = (
    (".text with no raw bytes", lambda pe: pe.set_raw_size(b".text", 0),
     ["The executable is damaged: ", NOT_MADE, "imported in part", "(the executable is damaged)"]),
    (".text with 1 raw byte", lambda pe: pe.set_raw_size(b".text", 1),
     ["The executable is damaged: ", NOT_MADE, "(the executable is damaged)"]),
    (".text with half its raw bytes", lambda pe: pe.set_raw_size(b".text", pe.raw_size(b".text") // 2 & ~0x1FF),
     ["The executable is damaged: ", NOT_MADE, "(the executable is damaged)"]),
    ("SizeOfImage leaving no room for the imports", lambda pe: pe.set_size_of_image(0xFFFFF000),
     ["leaves no room for the imports after the image: they are placed after the last section"]),
)


def exe_damaged_runs(work, base, seed):
    runs = []
    for n, (what, damage, said) in enumerate(EXE_DAMAGE):
        exe = bytearray(seed.exe)
        if "imports" in what and not Pe(exe).has_imports():
            continue  # nothing to place
        damage(Pe(exe))
        exe_path = place(work, "exe-damage-%s-%d" % (seed.name, n), seed, seed.pdb, bytes(exe))
        runs += both_roads("%s (%s)" % (what, seed.name), base, exe_path, said, said)
    return runs


# Executable damage that loses nothing the host can read some other way, or whose loss is
# said: (what, damage (None when the executable lacks what it needs), exit code, what is said,
# whether the import gives the intact totals).
def first_procedure_offset(pe, m):
    """The file offset of the first bytes of the first procedure of the PDB's modules."""
    for stream, symbols, _ in m.modules():
        at = 4
        while stream != 0xFFFF and at + 4 <= symbols:
            if m.stream_u16(stream, at + 2) in PROCEDURES:
                offset, section = m.stream_u32(stream, at + 32), m.stream_u16(stream, at + 36)
                return pe.offset(pe.image_base + pe.sections[section - 1][2] + offset)
            at += 2 + m.stream_u16(stream, at)
    raise ValueError("no procedure")


def undecodable_first_procedure(pe, m):
    at = first_procedure_offset(pe, m)
    put(pe.b, at, b"\xFF\xFF")


def text_raw_moved(pe, m):
    at = pe.section(b".text")
    pe.set_u32(at + 20, pe.u32(at + 20) + 2)


def import_descriptors(pe):
    """The file offset of the import directory and its RVA."""
    rva = pe.u32(pe.optional + 96 + 8)
    return pe.offset(pe.image_base + rva), rva


def lookup_table_at_directory(pe, m, iat_too=False):
    at, rva = import_descriptors(pe)
    pe.set_u32(at, rva)
    if iat_too:
        pe.set_u32(at + 16, rva)


NO_INSTRUCTION = "of the PDB could not be made: no instruction can be made of the executable's bytes at "
EXE_LOSSES = (
    ("SizeOfImage below the end of the sections", lambda pe, m: pe.set_size_of_image(0x1000), 0,
     ["SizeOfImage 0x1000 ends before the sections do (at ", "the image is taken to end with them"], True),
    ("the first bytes of a PDB function undecodable", undecodable_first_procedure, PARTIAL,
     ["The executable is damaged: 1 function " + NO_INSTRUCTION + "its address", "(the executable is damaged)"], False),
    (".text's PointerToRawData moved by 2", text_raw_moved, PARTIAL,
     ["The executable is damaged: ", NO_INSTRUCTION, "(the executable is damaged)"], False),
    ("an import lookup table pointing at the import directory", lookup_table_at_directory, 0,
     ["lookup table at RVA ", " runs into the import directory: the import address table is read instead"], True),
    ("an import lookup and address table pointing at the import directory",
     lambda pe, m: lookup_table_at_directory(pe, m, True), 2, [" runs into the import directory"], False),
)


def exe_loss_runs(work, base, seed):
    runs = []
    for n, (what, damage, code, said, as_intact) in enumerate(EXE_LOSSES):
        exe = bytearray(seed.exe)
        if "import" in what and not Pe(exe).has_imports():
            continue  # no import table to damage
        damage(Pe(exe), Msf(bytearray(seed.pdb)))
        exe_path = place(work, "exe-loss-%s-%d" % (seed.name, n), seed, seed.pdb, bytes(exe))
        for run in both_roads("%s (%s)" % (what, seed.name), base, exe_path, said, said):
            run.exit_code = code
            if as_intact:
                run.totals_as = seed.name
            runs.append(run)
    return runs


# The same for the new frame data, which only Visual Studio's linker writes.
FRAME_DAMAGE = (
    ("block 0xFFFFFFFF in the new frame data",
     lambda m: m.set_stream_block(m.stream_u16(3, m.dbi_debug_entry(9)), 0, 0xFFFFFFFF), PARTIAL,
     [DAMAGED, "left out: the frame data (stream "], False),
)


def damaged_runs(work, base, seed, cases=DAMAGE):
    runs = []
    for n, (what, damage, code, said, as_intact) in enumerate(cases):
        b = bytearray(seed.pdb)
        m = Msf(b)
        if cases is FRAME_DAMAGE and m.stream_u16(3, m.dbi_debug_entry(9)) == 0xFFFF:
            continue  # no frame data to damage
        what = "%s (%s)" % (what, seed.name) if cases is FRAME_DAMAGE else what
        damage(m)
        # each table's runs in a folder of their own, named by its first case
        table = re.sub(r"\W+", "-", cases[0][0])[:24]
        label = "damage-%s-%d" % (seed.name, n) if cases is FRAME_DAMAGE else "damage-%s-%d" % (table, n)
        for run in both_roads(what, base, place(work, label, seed, bytes(b)), said, said):
            run.exit_code = code
            if as_intact:
                run.totals_as = seed.name
            runs.append(run)
    return runs


def empty_stream(m, stream, size=0):
    """The stream made one without blocks, of no bytes or sized as missing (0xFFFFFFFF); the
    directory is written anew without its blocks, so that the streams after it keep theirs."""
    words = [len(m.blocks)] + [size if s == stream else m.stream_size(s) for s in range(len(m.blocks))]
    for s, blocks in enumerate(m.blocks):
        if s != stream:
            words += blocks
    for i, word in enumerate(words):
        struct.pack_into("<I", m.b, m.dir_offset(4 * i), word)
    struct.pack_into("<I", m.b, 0x2C, 4 * len(words))


def first_module_checksums(m):
    """Where the payload of the first module's file checksums subsection starts in its stream."""
    stream, at = m.first_module_stream(), m.first_module_c13()
    end = at + m.stream_u32(3, 64 + 44)
    while at + 8 <= end:
        if m.stream_u32(stream, at) == 0xF4:
            return at + 8
        at += 8 + ((m.stream_u32(stream, at + 4) + 3) & ~3)
    raise ValueError("no file checksums")


def names_stream(m):
    return next(s for s in range(5, len(m.blocks))
                if m.blocks[s] and 12 <= m.stream_size(s) != 0xFFFFFFFF and m.stream_u32(s, 0) == 0xEFFEEFFE)


def last_type_cut(m):
    """The last type record runs past the stream, and the header counts the records before it."""
    at, index, end = m.stream_u32(2, 4), m.stream_u32(2, 8), m.stream_u32(2, 12) - 1
    while index < end:
        at += 2 + m.stream_u16(2, at)
        index += 1
    m.set_stream_u16(2, at, 0xFFF0)
    m.set_stream_u32(2, 12, index)


def checksum_past_subsection(m):
    at = first_module_checksums(m) + 4
    stream = m.first_module_stream()
    m.set_stream_u16(stream, at, (m.stream_u16(stream, at) & 0xFF00) | 0xFF)


def names_without_last_nul(m):
    stream = names_stream(m)
    m.b[m.stream_offset(stream, 12 + m.stream_u32(stream, 8) - 1)] = ord("x")


IN_PART = "imported in part through"
# Damage to the streams LLVM's readers would read too far or stop in without a word: (what,
# the seed it needs or None, damage, exit code or None, what is said). The exit code of a
# partial import is not asked for here; the closing line says it was partial.
STREAM_DAMAGE = (
    ("a new frame data stream of no bytes", "WriteZipToSetup", lambda m: empty_stream(m, m.stream_u16(3, m.dbi_debug_entry(9))),
     None, [DAMAGED, "left out: the frame data (stream ", IN_PART]),
    ("a new frame data stream sized as missing", "WriteZipToSetup",
     lambda m: empty_stream(m, m.stream_u16(3, m.dbi_debug_entry(9)), 0xFFFFFFFF), None,
     [DAMAGED, "left out: the frame data (stream ", IN_PART]),
    ("a section header stream sized as missing", None,
     lambda m: empty_stream(m, m.stream_u16(3, m.dbi_debug_entry(5)), 0xFFFFFFFF), None,
     [DAMAGED, "the addresses of symbols and lines (stream ", IN_PART]),
    ("a section header stream of no bytes", None, lambda m: empty_stream(m, m.stream_u16(3, m.dbi_debug_entry(5))),
     None, [DAMAGED, "the addresses of symbols and lines (stream ", IN_PART]),
    ("a superblock counting far more blocks than the file holds", None,
     lambda m: struct.pack_into("<I", m.b, 0x28, 0x8C00001A), 3, ["the superblock counts 2348810266 blocks"]),
    ("a C13 subsection running past its module stream", None,
     lambda m: m.set_stream_u32(m.first_module_stream(), m.first_module_c13() + 4, 0x7FFFFFFF), None,
     [DAMAGED, " after a damaged subsection", IN_PART]),
    ("a last type record cut, the TPI header counting it out", None, last_type_cut, None,
     [DAMAGED, "the types after a damaged record", IN_PART]),
    ("a checksum entry naming a file outside the string table", None,
     lambda m: m.set_stream_u32(m.first_module_stream(), first_module_checksums(m), 0x7FFFFFF0), None,
     [DAMAGED, "(its name is not in the string table)", IN_PART]),
    ("a checksum entry whose checksum runs past its subsection", None, checksum_past_subsection, None,
     [DAMAGED, "the checksum of ", IN_PART]),
    ("a string table without its last NUL", None, names_without_last_nul, None,
     [DAMAGED, "a name of the string table to the table's end (it has no NUL)"]),
    ("no symbol record stream", None, lambda m: m.set_stream_u16(3, 20, 0xFFFF), None,
     [DAMAGED, "the global symbols and publics (the DBI stream names no symbol record stream)", IN_PART]),
)


def stream_damage_runs(work, base, seeds):
    runs = []
    for n, (what, wanted, damage, code, said) in enumerate(STREAM_DAMAGE):
        seed = next((s for s in seeds if s.name == wanted), None) if wanted else seeds[0]
        if seed is None:
            continue
        b = bytearray(seed.pdb)
        damage(Msf(b))
        for run in both_roads("%s (%s)" % (what, seed.name), base, place(work, "stream-damage-%d" % n, seed, bytes(b)),
                              said, said):
            run.exit_code = code
            runs.append(run)
    return runs


# Losses the import made without a word, each now said: (what, the seed it needs or None, damage,
# exit code through DIA, through DbgHelp, what is said on both). A PDB without a DBI stream
# gives DIA no machine to check against, and the question declined ends that road before it
# writes; the DbgHelp road imports what there is.
def first_module_subsections(m):
    """(offset, kind, length) of each C13 subsection of the first module's stream."""
    stream, at = m.first_module_stream(), m.first_module_c13()
    end, out = at + m.stream_u32(3, 64 + 44), []
    while at + 8 <= end:
        out.append((at, m.stream_u32(stream, at), m.stream_u32(stream, at + 4)))
        at += 8 + ((out[-1][2] + 3) & ~3)
    return out


def checksums_of_another_kind(m):
    at = next(a for a, kind, _ in first_module_subsections(m) if kind == 0xF4)
    m.set_stream_u32(m.first_module_stream(), at, 0xF5)  # frame data


def checksums_swallowed(m):
    subsections = first_module_subsections(m)
    n = next(i for i, (_, kind, _) in enumerate(subsections) if kind == 0xF4 and i and subsections[i - 1][1] == 0xF2)
    at, _, length = subsections[n - 1]
    m.set_stream_u32(m.first_module_stream(), at + 4, length + 8 + subsections[n][2])


def first_line_block(m, field, change):
    """A field of the first lines subsection's header (its flags: 6) or of its first block (12 on)."""
    at = next(a for a, kind, _ in first_module_subsections(m) if kind == 0xF2) + 8 + field
    stream = m.first_module_stream()
    (m.set_stream_u16 if field == 6 else m.set_stream_u32)(stream, at, change(m.stream_u16(stream, at) if field == 6
                                                                          else m.stream_u32(stream, at)))


def udt_opening_with(m, member_leaf, leaves=(0x1504, 0x1505)):
    """(index, payload offset, field list record offset) of the first UDT whose field list opens with the leaf."""
    records = {index: (kind, at) for index, kind, at in m.type_records()}
    for index, kind, at in m.type_records():
        if kind in leaves:
            field_list = records.get(m.stream_u32(2, at + 4 + (8 if kind == 0x1507 else 4)))
            if field_list and field_list[0] == 0x1203 and m.stream_u16(2, field_list[1] + 4) == member_leaf:
                return index, at + 4, field_list[1]
    raise ValueError("no UDT opening with %#x" % member_leaf)


def first_member_typed(m, value):
    """The first data member of a structure gets the type index value(m, structure)."""
    index, _, field_list = udt_opening_with(m, 0x150D)
    m.set_stream_u32(2, field_list + 8, value(m, index))


def first_base_is_itself(m):
    index, _, field_list = udt_opening_with(m, 0x1400)
    m.set_stream_u32(2, field_list + 8, index)


def field_list_of_an_enum(m):
    _, payload, _ = udt_opening_with(m, 0x150D)
    enum, enum_payload, _ = udt_opening_with(m, 0x1502, (0x1507,))
    m.set_stream_u32(2, payload + 4, m.stream_u32(2, enum_payload + 8))


def member_modifier_of_itself(m):
    """The first data member of a structure is typed as a modifier no other record names (so that
    no walk over a pointer meets it first), which names itself."""
    types = bytes(m.b[m.stream_offset(2, i)] for i in range(m.stream_size(2)))
    modifier, at = next((index, at) for index, kind, at in m.type_records()
                        if kind == 0x1001 and struct.pack("<I", index) not in types)
    m.set_stream_u32(2, at + 4, modifier)
    first_member_typed(m, lambda m, udt: modifier)


def refers_to_itself(leaf):
    def damage(m):
        index, payload = m.first_type(leaf)
        m.set_stream_u32(2, payload, index)
    return damage


def module_record_section(kinds, at):
    def damage(m):
        stream = next(s for s, _, _ in m.modules() if s != 0xFFFF and first_record_in(m, s, kinds) is not None)
        m.set_stream_u16(stream, first_record_in(m, stream, kinds) + at, 0x40)
    return damage


def first_record_in(m, stream, kinds):
    return m.first_record(stream, next(size for s, size, _ in m.modules() if s == stream), kinds)


def public_section_past_table(m):
    stream, at = m.stream_u16(3, 20), 0
    while m.stream_u16(stream, at + 2) != 0x110E:  # S_PUB32
        at += 2 + m.stream_u16(stream, at)
    m.set_stream_u16(stream, at + 12, 0x40)


def directory_of(count):
    """The stream directory cut to its first streams, each keeping its blocks."""
    def damage(m):
        words = [count] + [m.stream_size(s) for s in range(count)] + [b for s in range(count) for b in m.blocks[s]]
        for i, word in enumerate(words):
            struct.pack_into("<I", m.b, m.dir_offset(4 * i), word)
        struct.pack_into("<I", m.b, 0x2C, 4 * len(words))
    return damage


def defrange_swallows_inline_end(m):
    """An S_DEFRANGE record grows over the S_INLINESITE_END after it."""
    for stream, size, _ in m.modules():
        at, before = 4, None
        while stream != 0xFFFF and at + 4 <= size:
            if m.stream_u16(stream, at + 2) == 0x114E and before and 0x113F <= m.stream_u16(stream, before + 2) <= 0x1145:
                m.set_stream_u16(stream, before, m.stream_u16(stream, before) + 2 + m.stream_u16(stream, at))
                return
            before, at = at, at + 2 + m.stream_u16(stream, at)
    raise ValueError("no S_DEFRANGE before an S_INLINESITE_END")


NO_FILE_CHECKSUMS = "(it has no file checksums subsection)"
DAMAGED_BLOCK = "after a damaged block of lines"
LOOPING = "the references to 1 type that refers back to itself"
UNTYPED = "1 member of the types (their type indexes name no type)"
UNPLACED = "1 symbol (their section numbers are past the section table)"
NO_DBI = "the symbols, lines and frames (the stream directory holds no DBI stream)"
SILENT_LOSSES = (
    ("a file checksums subsection of another kind", None, checksums_of_another_kind, PARTIAL, PARTIAL, [NO_FILE_CHECKSUMS]),
    ("a lines subsection swallowing the file checksums after it", None, checksums_swallowed, PARTIAL, PARTIAL,
     [NO_FILE_CHECKSUMS, DAMAGED_BLOCK]),
    ("a line block counting an entry more than it holds", None, lambda m: first_line_block(m, 12 + 4, lambda n: n + 1),
     PARTIAL, PARTIAL, [DAMAGED_BLOCK]),
    ("a lines subsection claiming columns it has not", None, lambda m: first_line_block(m, 6, lambda f: f | 1),
     PARTIAL, PARTIAL, [DAMAGED_BLOCK]),
    ("a structure holding itself by value", None, lambda m: first_member_typed(m, lambda m, udt: udt), PARTIAL, PARTIAL,
     [LOOPING]),
    ("a class that is its own base", None, first_base_is_itself, PARTIAL, PARTIAL, [LOOPING]),
    ("a structure whose field list is an enumeration's", None, field_list_of_an_enum, PARTIAL, PARTIAL,
     ["the references of 1 record of the types to records of a kind they cannot name"]),
    ("a member's modifier of itself", None, member_modifier_of_itself, PARTIAL, PARTIAL, [LOOPING]),
    ("a bit field of itself", None, refers_to_itself(0x1205), PARTIAL, PARTIAL, [LOOPING]),
    ("a member type index past the TPI's end", None, lambda m: first_member_typed(m, lambda m, udt: m.stream_u32(2, 12) + 5),
     PARTIAL, PARTIAL, [UNTYPED]),
    ("a member type index 0", None, lambda m: first_member_typed(m, lambda m, udt: 0), PARTIAL, PARTIAL, [UNTYPED]),
    ("a member type index of no simple kind", None, lambda m: first_member_typed(m, lambda m, udt: 0x00FE), PARTIAL, PARTIAL,
     [UNTYPED]),
    ("a procedure in a section past the section table", None, module_record_section(PROCEDURES, 36), PARTIAL, PARTIAL,
     [UNPLACED]),
    ("a thunk in a section past the section table", "WriteZipToSetup", module_record_section((0x1102,), 20), PARTIAL,
     PARTIAL, [UNPLACED]),
    ("a public in a section past the section table", None, public_section_past_table, PARTIAL, PARTIAL, [UNPLACED]),
    ("a symbol record stream of no bytes that the globals and publics index", None,
     lambda m: empty_stream(m, m.stream_u16(3, 20)), PARTIAL, PARTIAL,
     ["the global symbols and publics (their stream is empty)"]),
    ("a stream directory ending before the DBI stream", None, directory_of(3), 3, PARTIAL, [NO_DBI]),
    ("a stream directory ending before the TPI stream", None, directory_of(2), 3, PARTIAL, [NO_DBI]),
    ("an S_DEFRANGE swallowing the S_INLINESITE_END after it", "WriteZipToSetup", defrange_swallows_inline_end, PARTIAL,
     PARTIAL, ["the end of a scope of module ", "(a procedure begins, or the module ends, while it is open)"]),
)


def silent_loss_runs(work, base, seeds):
    runs = []
    for n, (what, wanted, damage, dia_code, dbghelp_code, said) in enumerate(SILENT_LOSSES):
        seed = next((s for s in seeds if s.name == wanted), None) if wanted else seeds[0]
        if seed is None:
            continue
        b = bytearray(seed.pdb)
        damage(Msf(b))
        exe = place(work, "silent-loss-%d" % n, seed, bytes(b))
        for run, code in zip(both_roads("%s (%s)" % (what, seed.name), base, exe), (dia_code, dbghelp_code)):
            run.exit_code = code
            run.expect = said + ([DAMAGED, IN_PART] if code == PARTIAL else ["not imported: DIA: "])
            runs.append(run)
    return runs


# Deep and wide scopes, and the source files a PDB names: a PDB made to measure by adding
# records to the last procedure of the first module (a stream rewritten at the file's end),
# or by renaming one of its source files.
def stream_bytes(m, stream):
    return bytes(m.b[m.stream_offset(stream, i)] for i in range(m.stream_size(stream)))


def with_stream(pdb, stream, data):
    """The PDB with stream's bytes replaced: new blocks after the file's end, a new directory."""
    b = bytearray(pdb)
    m = Msf(b)
    bs, count = m.block, len(b) // m.block

    def new_blocks(n):
        nonlocal count
        out = []
        while len(out) < n:
            if count % bs not in (1, 2):  # the free block maps' places
                out.append(count)
            count += 1
        return out

    def write(blocks, payload):
        for i, block in enumerate(blocks):
            piece = payload[i * bs:(i + 1) * bs]
            at = block * bs
            if len(b) < at + bs:
                b.extend(bytes(at + bs - len(b)))
            b[at:at + len(piece)] = piece

    blocks = [list(x) for x in m.blocks]
    sizes = [m.stream_size(i) for i in range(len(blocks))]
    blocks[stream] = new_blocks((len(data) + bs - 1) // bs)
    sizes[stream] = len(data)
    write(blocks[stream], data)
    directory = struct.pack("<I", len(blocks)) + struct.pack("<%dI" % len(sizes), *sizes)
    directory += b"".join(struct.pack("<%dI" % len(x), *x) for x in blocks)
    directory_blocks = new_blocks((len(directory) + bs - 1) // bs)
    write(directory_blocks, directory)
    block_map = new_blocks(1)
    write(block_map, struct.pack("<%dI" % len(directory_blocks), *directory_blocks))
    del b[count * bs:]
    b.extend(bytes(count * bs - len(b)))
    struct.pack_into("<III", b, 0x28, count, len(directory), 0)
    struct.pack_into("<I", b, 0x34, block_map[0])
    return bytes(b)


def symbol_record(kind, payload):
    """A module symbol record, its length padded to 4 bytes."""
    payload += bytes(-(len(payload) + 4) % 4)
    return struct.pack("<HH", len(payload) + 2, kind) + payload


def grown_last_procedure(pdb, records):
    """The PDB with records(offset, procedure) before the S_END of the first module's last
    procedure; records gets the offset it starts at and the procedure's (offset, segment,
    code offset, code size) and returns the bytes."""
    b = bytearray(pdb)
    m = Msf(b)
    stream, symbols = m.first_module_stream(), m.stream_u32(3, 64 + 36)
    data = bytearray(stream_bytes(m, stream))
    at, last = 4, None
    while at + 4 <= symbols:
        if struct.unpack_from("<H", data, at + 2)[0] in PROCEDURES:
            last = at
        at += 2 + struct.unpack_from("<H", data, at)[0]
    end = struct.unpack_from("<I", data, last + 8)[0]  # the procedure's S_END
    code_size, code_offset, segment = struct.unpack_from("<I", data, last + 16)[0], \
        struct.unpack_from("<I", data, last + 32)[0], struct.unpack_from("<H", data, last + 36)[0]
    added = records(end, (last, segment, code_offset, code_size))
    data[end:end] = added
    struct.pack_into("<I", data, last + 8, end + len(added))
    m.set_stream_u32(3, 64 + 36, symbols + len(added))
    return with_stream(bytes(b), stream, bytes(data))


def nested_blocks(depth):
    def records(at, procedure):
        parent, segment, code_offset, code_size = procedure
        opened, out = [], bytearray()
        for _ in range(depth):
            opened.append(at + len(out))
            out += symbol_record(0x1103, struct.pack("<IIIIH", parent, 0, code_size, code_offset, segment) + b"\0")
            parent = opened[-1]
        for start in reversed(opened):  # each S_BLOCK32 gets its S_END
            struct.pack_into("<I", out, start - at + 8, at + len(out))
            out += symbol_record(0x0006, b"")
        return bytes(out)
    return records


def many_locals(count):
    def records(at, procedure):
        # S_REGREL32 off EBP (22), int
        return b"".join(symbol_record(0x1111, struct.pack("<iIH", -4 * (i + 1), 0x74, 22) + b"v%d\0" % i)
                        for i in range(count))
    return records


def renamed_source_file(pdb, name, kind=None):
    """The PDB with the first module's first source file renamed in /names (to a name no
    longer), and its checksum kind set to kind (0 none) when given."""
    b = bytearray(pdb)
    m = Msf(b)
    stream, at = m.first_module_stream(), first_module_checksums(m)
    names, offset = names_stream(m), 12 + m.stream_u32(m.first_module_stream(), at)
    old = 0
    while m.b[m.stream_offset(names, offset + old)] != 0:
        old += 1
    data = name.encode() + b"\0"
    assert len(data) <= old + 1, name
    for i, byte in enumerate(data):
        m.b[m.stream_offset(names, offset + i)] = byte
    if kind is not None:
        m.b[m.stream_offset(stream, at + 5)] = kind
    return bytes(b)


def source_file_name(pdb):
    m = Msf(bytearray(pdb))
    names, offset = names_stream(m), 12 + m.stream_u32(m.first_module_stream(), first_module_checksums(m))
    out = bytearray()
    while m.b[m.stream_offset(names, offset + len(out))] != 0:
        out.append(m.b[m.stream_offset(names, offset + len(out))])
    return out.decode()


# The stack a deep walk must not need: the nesting the engine keeps (4,096 levels) at 1 KB a
# level overflowed a 4 MB one.
SMALL_STACK = 4 * 1024 * 1024


def scope_and_source_runs(work, base, seed):
    runs = []
    small_stack = ["prlimit", "--stack=%d" % SMALL_STACK] + base
    said = ["[PDB] Total"]
    for depth in (4100, 20000):
        exe = place(work, "nested-%d" % depth, seed, grown_last_procedure(seed.pdb, nested_blocks(depth)))
        runs += both_roads("%d nested blocks in one procedure" % depth, small_stack, exe, said, said)
    exe = place(work, "many-locals", seed, grown_last_procedure(seed.pdb, many_locals(160000)))
    runs += both_roads("160,000 locals in one procedure", base, exe, said, said)

    # A source file that never ends, one too large to read, and files the PDB has no business
    # showing: the text of a file is taken only when a checksum vouches for it or the file lies
    # under ZELK_SOURCE_ROOT, where it really lies.
    text_dump = [a if a != "none" else "text" for a in base]
    withheld = ": no text imported (no checksum in the PDB matches it and it does not lie under ZELK_SOURCE_ROOT)"
    exe = place(work, "pagemap", seed, renamed_source_file(seed.pdb, "/proc/self/pagemap"))
    runs += both_roads("a source file that reads forever", base, exe, ["/proc/self/pagemap MD5 mismatch: "],
                       ["/proc/self/pagemap" + withheld])
    big = os.path.join(work, "big.c")
    with open(big, "wb") as f:
        f.truncate((256 << 20) + 1)  # sparse: no room taken
    tail = source_file_name(seed.pdb)
    if len(big) <= len(tail):
        said = [big + " is larger than 256 MiB: it is not read"]
        runs += both_roads("a source file over 256 MiB", base, place(work, "big", seed, renamed_source_file(seed.pdb, big)),
                           said, said)
    said = ["/etc/passwd" + withheld]
    for run in both_roads("a source file outside the root, no checksum", text_dump,
                          place(work, "passwd", seed, renamed_source_file(seed.pdb, "/etc/passwd", kind=0)), said, said):
        run.never = ["root:x:0:"]
        runs.append(run)
    root = os.path.join(work, "source-root")
    os.makedirs(os.path.join(root, "src"))
    os.symlink("/etc/passwd", os.path.join(root, "src", "rt.c"))
    said = ["C:\\src\\rt.c" + withheld]
    for run in both_roads("a link in the source root that leads out of it", ["env", "ZELK_SOURCE_ROOT=" + root] + text_dump,
                          place(work, "root-link", seed, renamed_source_file(seed.pdb, "C:\\src\\rt.c", kind=0)),
                          said, said):
        run.never = ["root:x:0:"]
        runs.append(run)
    return runs


# Faults of the PDB engine that a mutation here finds and that are mended apart from this
# test: each is shown as KNOWN instead of failing the run, until its mend lands and the
# entry goes. Keyed by the start of the run's name.
KNOWN_FAULTS = {
}


def known_fault(name):
    return next((why for start, why in KNOWN_FAULTS.items() if name.startswith(start)), None)


def totals(text):
    return [line for line in text.splitlines() if line.startswith("[PDB] Total")]


def execute(run, timeout):
    started = time.monotonic()
    for attempt in range(2):
        try:
            p = subprocess.run(run.argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                               env=getattr(run, "env", None))
        except subprocess.TimeoutExpired:
            return run, None, "", "", time.monotonic() - started
        err = p.stderr.decode(errors="replace")
        # LeakSanitizer's own tracer sometimes fails ("Tracer caught signal"), here on a loaded
        # machine: that says nothing of the program, so the run is made once more
        if LEAK_CHECK_FAILED not in err:
            break
    return run, p.returncode, p.stdout.decode(errors="replace"), err, time.monotonic() - started


def fault_of(run, code, out, err, timeout):
    if code is None:
        return "did not end within %d s" % timeout
    if LEAK_CHECK_FAILED in err and "Tracer caught signal" in err:
        # the run itself ended; only the leak check at its exit could not be made
        err = err[:err.index("Tracer caught signal")]
        code = 0 if code == 1 else code
    for report in REPORTS:
        if report in out or report in err:
            line = next(l for l in (out + "\n" + err).splitlines() if report in l)
            return "reported: " + line[:300]
    if code < 0:
        return "ended by signal %d" % -code
    if IN_PART in err and code != PARTIAL:
        return "says the PDB was imported in part but exits %d, not %d" % (code, PARTIAL)
    if run.exit_code is not None and code != run.exit_code:
        return "exit %d, not %d: %s" % (code, run.exit_code, err.strip()[-300:])
    if code != 0 and (code == 1 or not err.strip()):
        return "exit %d without a clear error: %s" % (code, err.strip()[-300:])
    for text in run.expect:
        if text not in out and text not in err:
            return "does not say %r" % text
    for text in getattr(run, "never", ()):
        if text in out or text in err:
            return "shows %r" % text
    return run.check(code, out, err) if hasattr(run, "check") else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelk", required=True)
    parser.add_argument("--seed-exe", action="append", required=True)
    parser.add_argument("--mutations", type=int, action="append", default=[], help="mutations of the seed before")
    parser.add_argument("--structured", type=int, action="append", default=[],
                        help="mutations of each class of structure of the seed before")
    parser.add_argument("--exe-seed", action="append", default=[],
                        help="an executable (its PDB beside it) whose own bytes are mutated")
    parser.add_argument("--exe-mutations", type=int, default=0,
                        help="mutations of each class of the executables' structures (EXE_CLASSES)")
    parser.add_argument("--timeout", type=int, default=120, help="the bound of one run, in seconds")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    seeds = [Seed(e) for e in args.seed_exe]
    work = tempfile.mkdtemp(prefix="zelk-hostile-")
    started = time.monotonic()
    try:
        script = os.path.join(work, "empty.script")
        open(script, "w").close()
        os.mkfifo(os.path.join(work, "fifo.pdb"))
        os.mkfifo(os.path.join(work, "fifo.exe"))
        base = [args.zelk, "--run", "0", "--script", script, "--dump", "none"]
        runs = crafted_runs(work, base, seeds[0]) + damaged_runs(work, base, seeds[0])
        runs += damaged_runs(work, base, seeds[0], SECTION_AND_KIND_DAMAGE)
        for seed in seeds:
            runs += damaged_runs(work, base, seed, FRAME_DAMAGE)
            runs += exe_damaged_runs(work, base, seed)
            runs += exe_loss_runs(work, base, seed)
        runs += stream_damage_runs(work, base, seeds)
        runs += silent_loss_runs(work, base, seeds)
        runs += scope_and_source_runs(work, base, seeds[0])
        runs += output_and_message_runs(work, base, seeds)
        intact = {}
        mutated = []
        for n, seed in enumerate(seeds):
            runs += both_roads(seed.name + " intact", base, place(work, seed.name + "-intact", seed, seed.pdb))
            for i in range(args.mutations[n] if n < len(args.mutations) else 0):
                rng = random.Random(n * 100000 + i)
                b = bytearray(seed.pdb)
                for _ in range(1 + rng.randrange(3)):
                    if b:
                        mutate(b, rng)
                label = "%s-%d" % (seed.name, i)
                for run in both_roads("%s mutation %d" % (seed.name, i), base, place(work, label, seed, bytes(b))):
                    run.seed = seed.name
                    mutated.append(run)
            for klass in structured_classes():
                for i in range(args.structured[n] if n < len(args.structured) else 0):
                    rng = random.Random("%s %s %d" % (seed.name, klass, i))
                    made = structured(seed.pdb, rng, klass)
                    if made is None:
                        break
                    what, b = made
                    label = "%s-%s-%d" % (seed.name, klass.replace(" ", "-"), i)
                    name = "%s %s %d (%s)" % (seed.name, klass, i, what)
                    for run in both_roads(name, base, place(work, label, seed, bytes(b))):
                        run.seed = seed.name
                        run.klass = klass
                        mutated.append(run)
        for seed in (Seed(e) for e in args.exe_seed):
            for klass in EXE_CLASSES:
                for i in range(args.exe_mutations):
                    made = exe_structured(seed.exe, random.Random("%s exe %s %d" % (seed.name, klass, i)), klass)
                    if made is None:
                        break
                    what, b = made
                    label = "%s-exe-%s-%d" % (seed.name, klass.replace(" ", "-"), i)
                    for run in both_roads("%s %s %d (%s)" % (seed.name, klass, i, what), base,
                                          place(work, label, seed, seed.pdb, bytes(b))):
                        run.exe_klass = klass
                        runs.append(run)
        faults, known = [], []
        results = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for run, code, out, err, seconds in pool.map(lambda r: execute(r, args.timeout), runs + mutated):
                fault = fault_of(run, code, out, err, args.timeout)
                if fault and known_fault(run.name):
                    known.append("%s: %s (%s)" % (run.name, fault, known_fault(run.name)))
                elif fault:
                    faults.append("%s: %s" % (run.name, fault))
                if run.name.endswith(" intact (DIA)") or run.name.endswith(" intact (DbgHelp)"):
                    intact[run.name.replace(" intact", "")] = totals(out + "\n" + err)
                results.append((run, code, out, err, seconds))
        for run, code, out, err, seconds in results:
            if hasattr(run, "totals_as"):
                road = run.totals_as + (" (DIA)" if "--no-dia" not in run.argv else " (DbgHelp)")
                if totals(out + "\n" + err) != intact.get(road):
                    faults.append("%s: imports %s, the intact PDB %s" % (run.name, totals(out + "\n" + err), intact.get(road)))
        # how the mutated imports compare with the intact ones: a figure, not a verdict
        imported = refused = silent = said = 0
        silent_runs = []
        for run, code, out, err, seconds in results:
            if not hasattr(run, "seed"):
                continue
            road = run.seed + (" (DIA)" if "--no-dia" not in run.argv else " (DbgHelp)")
            got = totals(out + "\n" + err)  # the message window is echoed on standard error
            if code not in (0, PARTIAL) or not got:
                refused += 1
                continue
            imported += 1
            if got != intact.get(road):
                if DAMAGED in err:
                    said += 1
                elif "Warning" not in err and "error" not in err:
                    silent += 1
                    silent_runs.append(run.name)
        print("hostile imports: %d crafted runs, %d mutations x 2 roads (%d imported: %d with other totals said to be "
              "damaged, %d with other totals and no warning; %d refused or ended early), %.0f s"
              % (len(runs), len(mutated) // 2, imported, said, silent, refused, time.monotonic() - started))
        classes = sorted({r[0].klass for r in results if hasattr(r[0], "klass")})
        if classes:
            print("structured mutations: %d runs over %s" % (sum(hasattr(r[0], "klass") for r in results),
                                                          ", ".join(classes)))
        exe_classes = sorted({r[0].exe_klass for r in results if hasattr(r[0], "exe_klass")})
        if exe_classes:
            print("executable mutations: %d runs over %s" % (sum(hasattr(r[0], "exe_klass") for r in results),
                                                           ", ".join(exe_classes)))
        slowest = max(results, key=lambda r: r[4]) if results else None
        if slowest:
            print("slowest run: %.1f s (%s)" % (slowest[4], slowest[0].name))
        for name in silent_runs:
            print("other totals, no warning: " + name)
        for fault in known:
            print("KNOWN " + fault)
        for fault in faults:
            print("FAULT " + fault)
        return 1 if faults else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
