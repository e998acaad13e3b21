#!/usr/bin/env python3
"""The two roads build one database: `zelk --run 0` through DIA and through DbgHelp
(`--no-dia`) on the same program, their JSON dumps compared area by area.

Every difference must be one of the differences the two roads make by design (BY_DESIGN), or
a known fault of one road that awaits its mend (PENDING_MENDS);
anything else fails the test, printed with both roads' values. Records are paired by what
stays the same on both roads (addresses, names, offsets); the host's ids, which follow the
order in which things were made, are replaced by what they name.

Usage: road_agreement.py --zelk ZELK --program EXE [--program EXE ...] [--jobs N]
                         [--keep DIR | --dumps DIR] [--examples N]
Each program's PDB lies beside it. --keep writes both dumps of every program into DIR;
--dumps compares the dumps an earlier --keep wrote there instead of running zelk.
Exit 1 when a difference is left unexplained.
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

from differences import BY_DESIGN, PENDING_MENDS, RENAMINGS, MISSING
from pdb_reading import read_pdb

ROADS = (("DIA", []), ("DbgHelp", ["--no-dia"]))
FIRST_NODE_ID = 0xFF000000


# --- running both roads -----------------------------------------------------------------------

def dump_path(out_dir, exe, road):
    return os.path.join(out_dir, "%s.%s.json" % (os.path.basename(exe), road))


def read_dump(path):
    with open(path) as f:
        return json.load(f)


def run_road(zelk, exe, road, extra, out_dir):
    out = dump_path(out_dir, exe, road)
    env = dict(os.environ, TMPDIR=out_dir)
    env.pop("ZELK_SOURCE_ROOT", None)
    done = subprocess.run([zelk, "--run", "0", "--dump", "json", "-o", out] + extra + [exe],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          env=env, timeout=600)
    last = done.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
    if done.returncode != 0 or ("imported through " + road) not in last[0]:
        raise RuntimeError("%s (%s): exit %d: %s" % (exe, road, done.returncode, last[0]))
    return read_dump(out)


# --- ids: the host numbers what it makes in the order it makes it -----------------------------

def id_labels(dump):
    """Label of every id a dump holds, by what it names."""
    labels = {}
    for s in dump["structures"]:
        labels[s["id"]] = "struct " + s["name"]
        for m in s["members"]:
            labels[m["id"]] = "member %s.%s" % (s["name"], m["name"])
    for e in dump["enums"]:
        labels[e["id"]] = "enum " + e["name"]
        for c in e["constants"]:
            labels[c["id"]] = "constant %s.%s" % (e["name"], c["name"])
    for f in dump["functions"]:
        frame = f.get("frame")
        if frame:
            labels[frame["id"]] = "frame %#x" % f["start"]
            for m in frame["members"]:
                labels[m["id"]] = "frame %#x%+d" % (f["start"], m["offset"])
    for n in dump["nodes"]:
        if n["id"] not in labels and "name" in n:
            labels[n["id"]] = "node " + n["name"]
    return labels


def label_hex(text, labels):
    """A byte text whose first four bytes, an id (the structure or enum of an operand, the
    owner of a node), replaced by its label."""
    parts = text.split() if text else []
    if len(parts) >= 4 and parts[3] == "FF":
        value = int(parts[3] + parts[2] + parts[1] + parts[0], 16)
        if value in labels:
            return " ".join(["<%s>" % labels[value]] + parts[4:])
    return text


def label_id(value, labels):
    if isinstance(value, int) and value >= FIRST_NODE_ID:
        return "<%s>" % labels.get(value, "unnamed node")
    return value


# --- renamings: one road's names as the other road gives them ---------------------------------

HEX_TEXT = re.compile(r"^[0-9A-F]{2}( [0-9A-F]{2})*$")


def name_bytes(name):
    """A name as a type string holds it: its length in the host's dt encoding, then the name."""
    n = len(name)
    head = bytes([n + 1]) if n < 0x7F else bytes([0x80 | ((n - 0x7F) & 0x7F), ((n - 0x7F) >> 7) + 1])
    return head + name.encode("latin-1", "replace")


def rename(dump, renamed):
    """The dump with every name of `renamed` replaced, in texts and in type strings."""
    if not renamed:
        return dump
    words = re.compile("|".join(re.escape(k) for k in sorted(renamed, key=len, reverse=True)))
    encoded = {name_bytes(k): name_bytes(v) for k, v in renamed.items()}
    marks = {k.split("::")[-1] for k in renamed}
    byte_marks = {" ".join("%02X" % b for b in m.encode()) for m in marks}

    def text(value):
        if HEX_TEXT.match(value):
            if not any(m in value for m in byte_marks):
                return value
            raw = bytes.fromhex(value)
            for old, new in encoded.items():
                raw = raw.replace(old, new)
            return " ".join("%02X" % b for b in raw)
        if "__unnamed$" not in value:
            return value
        return words.sub(lambda m: renamed[m.group(0)], value)

    def walk(value):
        if isinstance(value, str):
            return text(value)
        if isinstance(value, list):
            return [walk(v) for v in value]
        if isinstance(value, dict):
            return {k: walk(v) for k, v in value.items()}
        return value

    return walk(dump)


# --- facts: each area as {key: record} ---------------------------------------------------------

def plain(record, drop=()):
    return {k: v for k, v in record.items() if k not in drop and k != "id"}


def facts(dump):
    """Each area of a dump as a map from a key both roads share to a record of plain fields."""
    labels = id_labels(dump)
    area = defaultdict(dict)

    def put(name, key, record):
        while key in area[name]:  # two records under one key: keep both
            key = key + ("again",)
        area[name][key] = record

    def member_record(m):
        r = plain(m)
        if "operand_info" in r:
            r["operand_info"] = label_hex(r["operand_info"], labels)
        return r

    put("database", ("format",), {"format": dump["format"]})
    put("database", ("database",), plain(dump["database"], ("entry_points",)))
    for e in dump["database"]["entry_points"]:
        put("entry_points", (e["address"],), plain(e))
    for s in dump["segments"]:
        put("segments", (s["start"],), plain(s))
    for n in dump["names"]:
        put("names", (n["address"],), plain(n))
    for i in dump["items"]:
        r = plain(i)
        if "opinfo0" in r:
            r["opinfo0"] = label_hex(r["opinfo0"], labels)
        put("items", (i["address"],), r)
    for f in dump["functions"]:
        start = f["start"]
        put("functions", (start,), plain(f, ("frame", "sp_changes")))
        for c in f["sp_changes"]:
            put("sp_changes", (start, c["address"]), plain(c))
        frame = f.get("frame")
        put("frames", (start,), None if frame is None else plain(frame, ("members", "name")))
        for m in frame["members"] if frame else ():
            put("frame_members", (start, m["offset"]), member_record(m))
    for x in dump["xrefs"]:
        put("xrefs", (x["from"], x["to"], x["type"]), plain(x))
    for c in dump["comments"]:
        put("comments", (c["address"],), plain(c))
    for s in dump["source_lines"]["files"]:
        put("source_files", (s["start"],), plain(s))
    for s in dump["source_lines"]["lines"]:
        put("source_lines", (s["address"],), plain(s))
    for s in dump["structures"]:
        put("structures", (s["name"],), plain(s, ("members",)))
        for m in s["members"]:
            put("members", (s["name"], m["name"]), member_record(m))
    for e in dump["enums"]:
        put("enums", (e["name"],), plain(e, ("constants",)))
        for c in e["constants"]:
            put("constants", (e["name"], c["name"]), plain(c))
    for lib in dump["local_types"]["libraries"]:
        put("type_libraries", (lib,), {})
    for t in dump["local_types"]["types"]:
        put("local_types", (t["name"],), plain(t, ("ordinal",)))
    for t in dump["applied_types"]:
        put("applied_types", (label_id(t["target"], labels) if t["node"] else t["target"], t["node"]),
            plain(t, ("target",)))
    for n in dump["nodes"]:
        node = label_id(n["id"], labels)
        r = plain(n, ("values",))
        if "value" in r:
            r["value"] = label_hex(r["value"], labels)
        put("nodes", (node,), r)
        for v in n.get("values", ()):
            r = plain(v, ("tag", "index"))
            if "bytes" in r:
                r["bytes"] = label_hex(r["bytes"], labels)
            if "number" in r:
                r["number"] = label_id(r["number"], labels)
            put("node_values", (node, v["tag"], v["index"]), r)
    return area


# --- differences ------------------------------------------------------------------------------

class Difference:
    """One field of one record that the roads give differently (field None: the record is on
    one road only). `dia` and `dbghelp` are the two values (MISSING where a road has none);
    `dia_record`, `dbghelp_record` the whole records; `views` both roads' facts."""

    __slots__ = ("program", "area", "key", "field", "dia", "dbghelp", "dia_record", "dbghelp_record",
                 "views", "pdb")

    def __init__(self, program, area, key, field, dia, dbghelp, dia_record, dbghelp_record, views, pdb):
        self.program, self.area, self.key, self.field = program, area, key, field
        self.dia, self.dbghelp = dia, dbghelp
        self.dia_record, self.dbghelp_record = dia_record, dbghelp_record
        self.views, self.pdb = views, pdb

    def explained(self, area, key):
        """Whether the record-level difference of another area at a key is explained."""
        a = self.views["DIA"].get(area, {}).get(key, MISSING)
        b = self.views["DbgHelp"].get(area, {}).get(key, MISSING)
        if a == b:
            return False
        if a is MISSING or b is MISSING:
            return explain(Difference(self.program, area, key, None, a, b, a, b, self.views, self.pdb)) is not None
        fields = [f for f in set(a) | set(b) if a.get(f, MISSING) != b.get(f, MISSING)]
        return all(explain(Difference(self.program, area, key, f, a.get(f, MISSING), b.get(f, MISSING), a, b,
                                      self.views, self.pdb)) for f in fields)

    def show(self):
        key = ", ".join("%#x" % k if isinstance(k, int) and k > 0xFFFF else str(k) for k in self.key)
        where = "%s [%s]%s" % (self.area, key, "" if self.field is None else " ." + self.field)
        return "%s: %s\n      DIA:     %s\n      DbgHelp: %s" % (
            self.program, where, shown(self.dia), shown(self.dbghelp))


def shown(value):
    if value is MISSING:
        return "(none)"
    text = json.dumps(value, sort_keys=True)
    return text if len(text) <= 600 else text[:600] + "..."


def differences(program, views, objects, pdb):
    """Every field that differs. A node that stands for a structure, member, enum, constant or
    frame which one road alone has is that object's difference, counted with it."""
    dia, dbghelp = views["DIA"], views["DbgHelp"]
    one_road_only = objects["DIA"] ^ objects["DbgHelp"]
    for area in sorted(set(dia) | set(dbghelp)):
        a, b = dia.get(area, {}), dbghelp.get(area, {})
        for key in sorted(set(a) | set(b), key=repr):
            ra, rb = a.get(key, MISSING), b.get(key, MISSING)
            if ra == rb:
                continue
            if area in ("nodes", "node_values") and key[0] in one_road_only:
                continue
            if ra is MISSING or rb is MISSING or ra is None or rb is None:
                yield Difference(program, area, key, None, ra, rb, ra, rb, views, pdb)
                continue
            for field in sorted(set(ra) | set(rb)):
                va, vb = ra.get(field, MISSING), rb.get(field, MISSING)
                if va != vb:
                    yield Difference(program, area, key, field, va, vb, ra, rb, views, pdb)


def explain(difference):
    for rule in PENDING_MENDS + BY_DESIGN:
        if difference.area in rule.areas and rule.test(difference):
            return rule
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zelk", required=True)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep")
    parser.add_argument("--dumps")
    parser.add_argument("--examples", type=int, default=5)
    args = parser.parse_args()

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        readings = dict(zip(args.program, pool.map(lambda exe: read_pdb(exe, os.path.splitext(exe)[0] + ".pdb"),
                                                   args.program)))
    if args.dumps:
        dumps = {(exe, road): read_dump(dump_path(args.dumps, exe, road))
                 for exe in args.program for road, _ in ROADS}
    else:
        with tempfile.TemporaryDirectory(prefix="road-agreement-") as scratch:
            out_dir = args.keep or scratch
            os.makedirs(out_dir, exist_ok=True)
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                runs = {(exe, road): pool.submit(run_road, args.zelk, exe, road, extra, out_dir)
                        for exe in args.program for road, extra in ROADS}
                dumps = {key: run.result() for key, run in runs.items()}

    used = Counter()
    faults = defaultdict(list)
    for exe in args.program:
        program = os.path.basename(exe)
        for renaming in RENAMINGS:
            renamed = renaming.names(dumps[(exe, "DIA")], dumps[(exe, "DbgHelp")])
            dumps[(exe, renaming.road)] = rename(dumps[(exe, renaming.road)], renamed)
            used[renaming.name] += len(renamed)
        views = {road: facts(dumps[(exe, road)]) for road, _ in ROADS}
        objects = {road: {"<%s>" % label for label in id_labels(dumps[(exe, road)]).values()
                          if not label.startswith("node ")} for road, _ in ROADS}
        for difference in differences(program, views, objects, readings[exe]):
            rule = explain(difference)
            if rule:
                used[rule.name] += 1
            else:
                faults[(program, difference.area)].append(difference)

    for rule in RENAMINGS + BY_DESIGN + PENDING_MENDS:
        print("%-8s %6d  %s" % ("pending" if rule in PENDING_MENDS else "design", used[rule.name], rule.name))
    unused = [rule.name for rule in RENAMINGS + BY_DESIGN + PENDING_MENDS if not used[rule.name]]
    if unused:
        print("entries that explain nothing on these programs: " + "; ".join(unused))
    if not faults:
        print("the roads agree on %d programs, but for the differences listed" % len(args.program))
        return 0
    total = sum(len(v) for v in faults.values())
    print("%d differences no entry explains:" % total)
    for (program, area), found in sorted(faults.items()):
        print("  %s %s: %d" % (program, area, len(found)))
        for difference in found[:args.examples]:
            print("    " + difference.show())
    return 1


if __name__ == "__main__":
    sys.exit(main())
