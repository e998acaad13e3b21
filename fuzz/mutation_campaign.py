#!/usr/bin/env python3
"""A campaign of structured mutations through the whole import, as a user runs it: `zelk --run 0
--dump json` on an executable with its PDB beside it, through DIA (falling back to DbgHelp) and
with DIA unavailable (--no-dia), one of the two files mutated where a structure lies.

PDB mutations: the stream directory's block numbers, the DBI header and its substreams, the
TPI header, the type records of each leaf the engine resolves, the C13 subsections and the
symbol records of the module streams. Executable mutations: the file header, the optional
header, the data directories, the section headers, the import descriptors, the import lookup
tables and the import names.

Each run is put in one class:
  fine     exit 0 and the dump holds all the intact input's dump holds (in the areas below)
  partial  exit 4: imported in part, and said so
  refused  exit 2 or 3, with an error said on standard error
  silent   exit 0 but the dump lost parts of what the intact input's dump holds ("silent loss")
  crash    a signal, a sanitizer report, a processor fault the plug-in translated, or an exit
           code zelk does not give (1 included: no usage error is made here)
  hang     no end within the time bound
The areas compared (what the intact dump holds that the mutated one must too): segments, names,
functions, frame members, source files and lines, structures and their members, enums and their
constants, local types, applied types and comments, each by what names it (an address, a name),
not by every byte it holds.

Run it with zelk from the sanitizer build (ASan/UBSan), by hand; the same arguments give the
same mutations, so that two builds can be set side by side:

  fuzz/mutation_campaign.py --zelk build/sanitize/bin/zelk --seed build/normal/fixtures/pdb_cpp/pdb_cpp.exe
      [--seed EXE ...] [--pdb-mutations N] [--exe-mutations N] [--jobs N] [--timeout S]
      [--keep DIR] [--json FILE]

Every seed executable has its PDB beside it under the same stem. --pdb-mutations and
--exe-mutations say how many of each kind each seed gets (spread over their classes); --keep
DIR keeps the inputs of every run that crashed, hung or lost parts silently; --json writes each
run's class. Exits 1 when a run crashed, hung or lost parts silently, else 0.
"""
import argparse
import concurrent.futures
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "hostile"))
from hostile_imports import (INTERESTING, PROCEDURES, REPORTS, Msf, Pe, Seed, structured,  # noqa: E402
                             structured_classes)

CLASSES = ("fine", "partial", "refused", "silent", "crash", "hang")
PARTIAL, REFUSED = 4, (2, 3)
LEAK_CHECK_FAILED = "LeakSanitizer has encountered a fatal error"
SANITIZER_ENV = {"ASAN_OPTIONS": "allow_user_segv_handler=1:detect_leaks=1",
                 "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}


# --- the PDB's module streams: their symbol records -----------------------------------------

def module_symbols(pdb, rng):
    """One symbol record of a module stream damaged: its length, its kind, a field of a
    procedure (parent, end, next, length, offset, section), or a word inside it."""
    b = bytearray(pdb)
    m = Msf(b)
    modules = [x for x in m.modules() if x[0] != 0xFFFF and x[0] < len(m.blocks) and x[1] > 8]
    if not modules:
        return None
    stream, symbols, _ = rng.choice(modules)
    records, at = [], 4
    while at + 4 <= symbols and len(records) < 100000:
        length = m.stream_u16(stream, at)
        if length < 2:
            break
        records.append((at, length, m.stream_u16(stream, at + 2)))
        at += 2 + length
    if not records:
        return None
    procedures = [r for r in records if r[2] in PROCEDURES]
    at, length, kind = rng.choice(procedures) if procedures and rng.randrange(2) else rng.choice(records)
    choice = rng.randrange(4)
    if choice == 0:
        value = rng.choice([0, 1, 2, 3, length + 4, length - 4, 0xFFFF, symbols])
        m.set_stream_u16(stream, at, value & 0xFFFF)
        return "module stream %d record %#x at %d: length = %#x" % (stream, kind, at, value & 0xFFFF), b
    if choice == 1:
        value = rng.choice([0x0006, 0x1103, 0x1110, 0x1111, 0x114D, 0x114E, 0x113E, 0x1012, 0xFFFF, 0])
        m.set_stream_u16(stream, at + 2, value)
        return "module stream %d record %#x at %d: kind = %#x" % (stream, kind, at, value), b
    if choice == 2 and kind in PROCEDURES:
        name, field, size = rng.choice([("parent", 4, 4), ("end", 8, 4), ("next", 12, 4), ("length", 16, 4),
                                        ("offset", 32, 4), ("section", 36, 2)])
        value = rng.choice(list(INTERESTING) + [at, at + 2 + length, symbols, symbols + 4])
        value &= 0xFFFF if size == 2 else 0xFFFFFFFF
        (m.set_stream_u16 if size == 2 else m.set_stream_u32)(stream, at + field, value)
        return "module stream %d procedure at %d: %s = %#x" % (stream, at, name, value), b
    if length < 6:
        return None
    pos = at + 4 + rng.randrange(max(1, length - 5)) // 2 * 2
    value = rng.choice(INTERESTING)
    m.set_stream_u32(stream, pos, value) if pos + 4 <= at + 2 + length else m.set_stream_u16(stream, pos, value & 0xFFFF)
    return "module stream %d record %#x at %d: word at %d = %#x" % (stream, kind, at, pos - at, value), b


def pdb_classes():
    # the module streams hold the most kinds of record: they get three turns, the C13 two
    return structured_classes() + ["module symbols", "c13", "module symbols", "module symbols"]


def mutate_pdb(pdb, rng, klass):
    return module_symbols(pdb, rng) if klass == "module symbols" else structured(pdb, rng, klass)


# --- the executable's headers and import tables ---------------------------------------------

def import_descriptors(pe):
    """(file offset, lookup, stamp, chain, name, iat) of each import descriptor, and the
    directory's RVA; empty when there is no import table in the file."""
    rva = pe.u32(pe.optional + 96 + 8)
    at = pe.offset(pe.image_base + rva) if rva else None
    out = []
    while at is not None and at + 20 <= len(pe.b) and len(out) < 4096:
        fields = struct.unpack_from("<5I", pe.b, at)
        if not any(fields):
            break
        out.append((at,) + fields)
        at += 20
    return out, rva


def lookup_entries(pe, table):
    """File offsets of the entries of the lookup table at RVA table, up to its 0."""
    at = pe.offset(pe.image_base + table) if table else None
    out = []
    while at is not None and at + 4 <= len(pe.b) and pe.u32(at) and len(out) < 65536:
        out.append(at)
        at += 4
    return out


def mutate_exe(exe, rng, klass):
    """One mutation of the executable's headers or import tables; (what, bytes) or None."""
    b = bytearray(exe)
    pe = Pe(b)
    sections_end = max(va + vsize for _, _, va, vsize, *_ in pe.sections)
    if klass == "file header":
        name, at, size, values = rng.choice([
            ("NumberOfSections", pe.nt + 6, 2, [0, 1, len(pe.sections) - 1, len(pe.sections) + 1, 0xFFFF]),
            ("SizeOfOptionalHeader", pe.nt + 20, 2, [0, 0x60, 0x5F, 0xD8, 0xE8, 0xFFFF]),
            ("Characteristics", pe.nt + 22, 2, [0, 0x2000, 0xFFFF]),
            ("e_lfanew", 0x3C, 4, [0, pe.nt + 1, len(b), 0xFFFFFFFF]),
        ])
    elif klass == "optional header":
        name, field, size, values = rng.choice([
            ("AddressOfEntryPoint", 16, 4, [0, 1, 0xFFFFFFFF, sections_end, pe.text[2] - 1, pe.sections[-1][2]]),
            ("ImageBase", 28, 4, [0, 0x10000, 0x7FFF0000, 0xFFFF0000, 0xFFFFF000, pe.image_base + 1]),
            ("SectionAlignment", 32, 4, [0, 1, 3, 0x200, 0x80000000]),
            ("FileAlignment", 36, 4, [0, 1, 0x10000]),
            ("SizeOfImage", 56, 4, [0, 0x1000, sections_end - 1, pe.text[2], 0x7FFFFFFF, 0xFFFFFFFF]),
            ("SizeOfHeaders", 60, 4, [0, 0xFFFFFFFF, len(b)]),
            ("Subsystem", 68, 2, [0, 1, 0xFFFF]),
            ("NumberOfRvaAndSizes", 92, 4, [0, 1, 2, 6, 7, 0xFFFFFFFF]),
        ])
        at = pe.optional + field
    elif klass == "data directory":
        entry, part = rng.choice([(1, 0), (1, 4), (6, 0), (6, 4), (12, 0), (12, 4)])
        name = "%s %s" % ({1: "import", 6: "debug", 12: "import address"}[entry], ("RVA", "size")[part // 4])
        at, size = pe.optional + 96 + 8 * entry + part, 4
        old = pe.u32(at)
        values = [0, 1, old + 1, old - 20, old + 20, 0xFFFFFFFF, sections_end, pe.text[2]]
    elif klass == "section header":
        sat, sname, va, vsize, raw, raw_size, flags = rng.choice(pe.sections)
        field, offset, values = rng.choice([
            ("Name", 0, [0, 0x1B5B324A, 0xFFFFFFFF]),
            ("VirtualSize", 8, [0, 1, vsize - 1, raw_size * 2, 0x7FFFFFFF, 0xFFFFFFFF]),
            ("VirtualAddress", 12, [0, va + 1, va - 0x1000, 0xFFFFF000, pe.sections[0][2]]),
            ("SizeOfRawData", 16, [0, 1, raw_size // 2, raw_size + 0x1000, 0xFFFFFFFF]),
            ("PointerToRawData", 20, [0, 1, raw + 1, raw + 2, raw - 0x200, len(b) - 1, 0xFFFFFFFF]),
            ("Characteristics", 36, [0, flags ^ 0x20000020, 0xFFFFFFFF, 0xC0000040]),
        ])
        name, at, size = "section %s %s" % (sname, field), sat + offset, 4
    elif klass in ("import descriptor", "import lookup", "import name"):
        descriptors, directory = import_descriptors(pe)
        if not descriptors:
            return None
        n = rng.randrange(len(descriptors))
        dat, lookup, stamp, chain, dll_name, iat = descriptors[n]
        other = descriptors[rng.randrange(len(descriptors))]
        if klass == "import descriptor":
            field, offset = rng.choice([("OriginalFirstThunk", 0), ("TimeDateStamp", 4), ("ForwarderChain", 8),
                                        ("Name", 12), ("FirstThunk", 16)])
            name, at, size = "import descriptor %d %s" % (n, field), dat + offset, 4
            values = [0, 1, directory, directory + 20, other[1], other[5], lookup + 4, 0xFFFFFFFF, sections_end]
        else:
            table = lookup or iat
            entries = lookup_entries(pe, table)
            if not entries:
                return None
            k = rng.randrange(len(entries))
            if klass == "import lookup":
                name, at, size = "import descriptor %d lookup entry %d" % (n, k), entries[k], 4
                values = [0, 1, 0x80000000, 0x8000FFFF, 0x7FFFFFFF, 0xFFFFFFFF, directory, table, pe.u32(entries[k]) + 1,
                          pe.u32(entries[0]), sections_end]
            else:
                thunk = pe.u32(entries[k])
                where = pe.offset(pe.image_base + (dll_name if rng.randrange(3) == 0 else thunk + 2))
                if thunk & 0x80000000 or where is None:
                    return None
                end = b.find(b"\0", where)
                choice = rng.randrange(4)
                if choice == 0:
                    b[where] = 0
                    return "import name at file offset %#x emptied" % where, b
                if choice == 1 and end > where:
                    b[end] = ord("A")
                    return "import name at file offset %#x without its NUL" % where, b
                if choice == 2:
                    b[where] = rng.choice([0x1B, 0x07, 0xFF, 0x80])
                    return "import name at file offset %#x begins with %#x" % (where, b[where]), b
                b[where:end] = b"A" * (end - where)
                return "import name at file offset %#x of %d letters A" % (where, end - where), b
    else:
        raise ValueError(klass)
    value = rng.choice(values) & (0xFFFF if size == 2 else 0xFFFFFFFF)
    struct.pack_into("<H" if size == 2 else "<I", b, at, value)
    return "%s = %#x" % (name, value), b


EXE_CLASSES = ("file header", "optional header", "data directory", "section header", "import descriptor",
               "import lookup", "import name")


# --- runs and their classes -----------------------------------------------------------------

def parts(dump, image_base):
    """What the dump holds, area by area, by what names each entry; addresses as offsets from
    the image base, so that a rebased image loses nothing by moving."""
    functions = dump.get("functions", [])
    named = [s for s in dump.get("structures", []) if s.get("name")]
    rva = lambda address: (address - image_base) & 0xFFFFFFFF
    return {
        "segments": {(s["name"], rva(s["start"])) for s in dump.get("segments", [])},
        "names": {(rva(n["address"]), n["name"]) for n in dump.get("names", [])},
        "functions": {rva(f["start"]) for f in functions},
        "frame members": {(rva(f["start"]), m["name"]) for f in functions if isinstance(f.get("frame"), dict)
                          for m in f["frame"].get("members", [])},
        "source files": {f["file"] for f in dump.get("source_lines", {}).get("files", [])},
        "source lines": {(rva(x["address"]), x["line"]) for x in dump.get("source_lines", {}).get("lines", [])},
        "structures": {s["name"] for s in named},
        "members": {(s["name"], m["name"]) for s in named for m in s.get("members", [])},
        "enums": {e["name"] for e in dump.get("enums", [])},
        "constants": {(e["name"], c["name"]) for e in dump.get("enums", []) for c in e.get("constants", [])},
        "local types": {t["name"] for t in dump.get("local_types", {}).get("types", [])},
        # a target is an address or a node id; nodes are numbered from the top, addresses are
        # taken as offsets
        "applied types": {(rva(a["target"]) if a["target"] < 0xFF000000 else a["target"], a["name"])
                          for a in dump.get("applied_types", [])},
        "comments": {rva(c["address"]) for c in dump.get("comments", [])},
    }


def image_base(exe_path):
    with open(exe_path, "rb") as f:
        b = bytearray(f.read())
    try:
        return Pe(b).image_base
    except (struct.error, IndexError, StopIteration, ValueError):
        return 0


def lost(intact, got):
    """{area: how many of the intact dump's entries the other dump lacks}."""
    return {area: len(keys - got[area]) for area, keys in intact.items() if keys - got[area]}


class Run:
    def __init__(self, seed, road, klass, what, exe, label):
        self.seed, self.road, self.klass, self.what, self.exe, self.label = seed, road, klass, what, exe, label
        self.result, self.detail, self.said = None, "", False

    def argv(self, zelk, script):
        return [zelk, "--run", "0", "--script", script, "--dump", "json"] + (["--no-dia"] if self.road == "DbgHelp"
                                                                            else []) + [self.exe]


def execute(zelk, script, run, timeout):
    env = dict(os.environ, **{k: os.environ.get(k, v) for k, v in SANITIZER_ENV.items()})
    for _ in range(2):
        try:
            p = subprocess.run(run.argv(zelk, script), stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                               env=env)
        except subprocess.TimeoutExpired:
            return None, b"", ""
        err = p.stderr.decode(errors="replace")
        # LeakSanitizer's own tracer sometimes fails on a loaded machine: that says nothing of
        # the program, so the run is made once more
        if LEAK_CHECK_FAILED not in err:
            break
    return p.returncode, p.stdout, err


def classify(run, code, out, err, intact, timeout):
    if code is None:
        return "hang", "no end within %d s" % timeout
    for report in REPORTS:
        if report in err:
            return "crash", next(line for line in err.splitlines() if report in line)[:200]
    if code < 0:
        return "crash", "ended by signal %d" % -code
    if code == PARTIAL:
        return "partial", ""
    if code in REFUSED:
        if not err.strip():
            return "crash", "exit %d without a word" % code
        return "refused", err.strip().splitlines()[-1][:200]
    if code != 0:
        return "crash", "exit %d: %s" % (code, err.strip()[-200:])
    try:
        got = parts(json.loads(out), image_base(run.exe))
    except ValueError as e:
        return "crash", "exit 0 with a dump that is no JSON (%s)" % e
    missing = lost(intact, got)
    if missing:
        # the DbgHelp road's warning that DIA is unavailable says nothing of the input
        run.said = any("warning" in line and "CoCreateInstance" not in line for line in err.splitlines())
        return "silent", ", ".join("%s %d" % kv for kv in sorted(missing.items()))
    return "fine", ""


def place(work, label, seed, exe, pdb):
    d = os.path.join(work, label)
    os.makedirs(d, exist_ok=True)
    exe_path = os.path.join(d, seed.name + ".exe")
    with open(exe_path, "wb") as f:
        f.write(exe)
    with open(os.path.join(d, seed.name + ".pdb"), "wb") as f:
        f.write(pdb)
    return exe_path


def plan(work, seeds, pdb_mutations, exe_mutations, seed_value):
    """The runs of the campaign, both roads of each mutation, made the same on every call with
    the same seeds and counts."""
    runs = []
    for seed in seeds:
        for kind, count, classes, mutate in (("pdb", pdb_mutations, pdb_classes(), mutate_pdb),
                                             ("exe", exe_mutations, EXE_CLASSES, mutate_exe)):
            made = tries = 0
            while made < count and tries < count * 4:
                klass = classes[tries % len(classes)]
                rng = random.Random("%s %s %s %s %d" % (seed_value, seed.name, kind, klass, tries))
                tries += 1
                try:
                    mutation = mutate(seed.pdb if kind == "pdb" else seed.exe, rng, klass)
                except (IndexError, ValueError, struct.error, StopIteration, TypeError):
                    mutation = None  # the seed lacks the structure, or holds it where the aim misses
                if mutation is None:
                    continue
                what, b = mutation
                label = "%s-%s-%d" % (seed.name, kind, made)
                exe = place(work, label, seed, bytes(b) if kind == "exe" else seed.exe,
                            bytes(b) if kind == "pdb" else seed.pdb)
                for road in ("DIA", "DbgHelp"):
                    runs.append(Run(seed.name, road, "%s %s" % (kind, klass), what, exe, label))
                made += 1
    return runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zelk", required=True, help="zelk of the sanitizer build")
    parser.add_argument("--seed", action="append", required=True, help="an executable with its PDB beside it")
    parser.add_argument("--pdb-mutations", type=int, default=60, help="PDB mutations of each seed")
    parser.add_argument("--exe-mutations", type=int, default=40, help="executable mutations of each seed")
    parser.add_argument("--seed-value", default="1", help="what the mutations are drawn from")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=int, default=120, help="the bound of one run, in seconds")
    parser.add_argument("--keep", help="a directory to keep the inputs of crashes, hangs and silent losses in")
    parser.add_argument("--json", help="a file to write every run's class to")
    args = parser.parse_args()
    started = time.monotonic()
    seeds = [Seed(path) for path in args.seed]
    work = tempfile.mkdtemp(prefix="zelk-campaign-")
    try:
        script = os.path.join(work, "empty.script")
        open(script, "w").close()
        intact_runs = []
        for seed in seeds:
            exe = place(work, seed.name + "-intact", seed, seed.exe, seed.pdb)
            intact_runs += [Run(seed.name, road, "intact", "", exe, seed.name + "-intact") for road in ("DIA", "DbgHelp")]
        intact = {}
        for run in intact_runs:
            code, out, err = execute(args.zelk, script, run, args.timeout)
            if code != 0:
                print("the intact %s does not import through %s (exit %s): %s" % (run.seed, run.road, code, err[-300:]))
                return 2
            intact[(run.seed, run.road)] = parts(json.loads(out), image_base(run.exe))
        runs = plan(work, seeds, args.pdb_mutations, args.exe_mutations, args.seed_value)

        def one(run):
            code, out, err = execute(args.zelk, script, run, args.timeout)
            run.result, run.detail = classify(run, code, out, err, intact[(run.seed, run.road)], args.timeout)
            return run

        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            done = list(pool.map(one, runs))

        print("%d mutations x 2 roads over %s, %.0f s" % (len(done) // 2, ", ".join(s.name for s in seeds),
                                                         time.monotonic() - started))
        print("%-8s %s" % ("road", " ".join("%8s" % c for c in CLASSES)))
        for road in ("DIA", "DbgHelp"):
            counts = [sum(r.road == road and r.result == c for r in done) for c in CLASSES]
            print("%-8s %s" % (road, " ".join("%8d" % n for n in counts)))
        print("by class of mutation (both roads):")
        for klass in sorted({r.klass for r in done}):
            counts = {c: sum(r.klass == klass and r.result == c for r in done) for c in CLASSES}
            print("  %-22s %s" % (klass, ", ".join("%s %d" % (c, n) for c, n in counts.items() if n)))
        bad = [r for r in done if r.result in ("silent", "crash", "hang")]
        for r in sorted(bad, key=lambda r: (r.result, r.klass, r.label, r.road)):
            print("%s: %s (%s) %s: %s [%s]%s" % (r.result.upper(), r.label, r.road, r.klass, r.what, r.detail,
                                                 " (a warning was given)" if r.said else ""))
            if args.keep:
                kept = os.path.join(args.keep, r.label)
                if not os.path.exists(kept):
                    shutil.copytree(os.path.dirname(r.exe), kept)
        if args.json:
            with open(args.json, "w") as f:
                json.dump([{"seed": r.seed, "road": r.road, "class": r.klass, "mutation": r.what, "label": r.label,
                            "result": r.result, "detail": r.detail, "warned": r.said} for r in done], f, indent=1)
        return 1 if bad else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
