#!/usr/bin/env python3
"""Seeds for the fuzz targets: the fixture PDBs that fit -max_len, and from a few of them
variants with a few bytes changed where a structure the engine reads lies (the stream directory,
the DBI header, the TPI header, a type record, a C13 subsection).

Usage: fuzz/make_corpus.py BUILD_DIR OUT_DIR [MAX_LEN]
Every seed is written into OUT_DIR/pdb and OUT_DIR/import.
"""
import glob
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "hostile"))
from hostile_imports import Msf  # noqa: E402

LF_POINTER, LF_ENUM, LF_PROCEDURE = 0x1002, 0x1507, 0x1008


def variants(pdb):
    """(label, bytes) of the damaged variants of one PDB; a variant whose structure is absent is skipped."""
    def changed(change):
        b = bytearray(pdb)
        try:
            change(Msf(b))
        except (IndexError, TypeError, struct.error):
            return None
        return bytes(b)

    def dir_size(stream, value):
        return lambda m: m.set_stream_size(stream, value(m.dir_u32(4 + 4 * stream)))

    def dir_block(stream, index, value):  # one entry of a stream's block list
        def change(m):
            streams = m.dir_u32(0)
            at = 4 + 4 * streams
            for s in range(stream):
                at += 4 * len(m.blocks[s])
            struct.pack_into("<I", m.b, m.dir_offset(at + 4 * index), value)
        return change

    def dbg_stream_block(slot):  # the first block of a stream the DBI optional debug header names
        def change(m):
            header = 64 + sum(m.stream_u32(3, at) for at in (24, 28, 32, 36, 40, 52))
            stream = m.stream_u16(3, header + 2 * slot)
            if stream == 0xFFFF:
                raise IndexError("no such stream")
            dir_block(stream, 0, 0xFFFFFFFF)(m)
        return change

    def dbi(at, value):
        return lambda m: m.set_stream_u32(3, at, value(m.stream_u32(3, at)))

    def tpi(at, value):
        return lambda m: m.set_stream_u32(2, at, value(m.stream_u32(2, at)))

    def type_field(kind, offset, value):
        def change(m):
            index, payload = m.first_type(kind)
            m.set_stream_u32(2, payload + offset, value(index, m.stream_u32(2, payload + offset)))
        return change

    def c13(offset, value):  # a field of the first module's first C13 subsection
        def change(m):
            stream = m.first_module_stream()
            at = m.stream_u32(3, 64 + 36) + offset  # the symbols come first, SymByteSize long
            m.set_stream_u32(stream, at, value(m.stream_u32(stream, at)))
        return change

    cases = [
        ("dir-tpi-size-half", dir_size(2, lambda v: v // 2)),
        ("dir-dbi-size-plus", dir_size(3, lambda v: v + 4096)),
        ("dir-stream-count-less", lambda m: struct.pack_into("<I", m.b, m.dir_offset(0), m.dir_u32(0) - 3)),
        ("dir-tpi-block-past-end", dir_block(2, 0, len(pdb) // m_block(pdb) + 5)),
        ("dir-dbi-block-is-directory", dir_block(3, 0, struct.unpack_from("<I", pdb, 0x34)[0])),
        ("dir-dbi-block-none", dir_block(3, 0, 0xFFFFFFFF)),
        ("dir-section-headers-block-none", dbg_stream_block(5)),
        ("dir-new-fpo-block-none", dbg_stream_block(9)),
        ("dbi-modinfo-size-plus", dbi(24, lambda v: v + 8)),
        ("dbi-seccontr-size-odd", dbi(28, lambda v: v + 3)),
        ("dbi-fileinfo-size-zero", dbi(36, lambda v: 0)),
        ("dbi-symrecord-stream-bad", lambda m: m.set_stream_u32(3, 20, (m.stream_u32(3, 20) & 0xFFFF0000) | 0x7FFF)),
        ("tpi-header-size-plus", tpi(4, lambda v: v + 6)),
        ("tpi-begin-above-end", tpi(8, lambda v: v + 0x1000)),
        ("tpi-record-bytes-plus", tpi(16, lambda v: v + 100)),
        ("type-pointer-referent-far", type_field(LF_POINTER, 0, lambda i, v: 0x7FFFF)),
        ("type-procedure-args-self", type_field(LF_PROCEDURE, 8, lambda i, v: i)),
        ("type-enum-underlying-self", type_field(LF_ENUM, 4, lambda i, v: i)),
        ("type-procedure-return-self", type_field(LF_PROCEDURE, 0, lambda i, v: i)),
        ("type-record-length-long", type_field(LF_POINTER, -4, lambda i, v: (v & 0xFFFF0000) | 0x7FF0)),
        ("c13-kind-unknown", c13(0, lambda v: 0x77)),
        ("c13-length-huge", c13(4, lambda v: 0x7FFFFFF0)),
        ("c13-length-odd", c13(4, lambda v: v + 1)),
        ("c13-first-field-max", c13(8, lambda v: 0xFFFFFFFF)),
    ]
    for label, change in cases:
        b = changed(change)
        if b is not None and b != pdb:
            yield label, b


def m_block(pdb):
    return struct.unpack_from("<I", pdb, 0x20)[0]


def main():
    build, out = sys.argv[1], sys.argv[2]
    max_len = int(sys.argv[3]) if len(sys.argv) > 3 else 262144
    dirs = [os.path.join(out, "pdb"), os.path.join(out, "import")]
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    seeds = {}
    for path in sorted(glob.glob(os.path.join(build, "fixtures", "*", "*.pdb"))):
        if os.path.getsize(path) <= max_len:
            with open(path, "rb") as f:
                seeds[os.path.basename(path)[:-4]] = f.read()
    written = []
    for name, pdb in seeds.items():
        written.append((name, pdb))
        if name in ("sample", "pdb_cpp", "dia_lines"):
            written += [(name + "-" + label, b) for label, b in variants(pdb)]
    for name, b in written:
        for d in dirs:
            with open(os.path.join(d, name + ".pdb"), "wb") as f:
                f.write(b)
    print("%d seeds (%d fixture PDBs) in %s" % (len(written), len(seeds), " ".join(dirs)))


if __name__ == "__main__":
    main()
