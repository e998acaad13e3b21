#!/usr/bin/env python3
"""scripts/count_misplaced_names.py: the prototypes it reads, the argument each PDB parameter
belongs to, and its figures for the parameter_order fixture imported on both roads (none, and
the names it finds when two are swapped).

    count_misplaced_names_test.py --zelk ZELK --fixtures FIXTURE_DIR"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import count_misplaced_names as script  # noqa: E402

ZELK = None
FIXTURES = None


class PrototypeNames(unittest.TestCase):
    def test_names_of_printed_prototypes(self):
        cases = [
            ("f", "int __cdecl f(int a, char *b)", ["a", "b"]),
            ("f", "void __cdecl f(void)", []),
            ("f", "int __cdecl f(int, const char *)", [None, None]),
            ("f", "int __cdecl f(struct pair *, int n, ...)", [None, "n", None]),
            ("f", "int __cdecl f(int (__cdecl *cb)(int x), int n)", ["cb", "n"]),
            ("f", "int __cdecl f(int a[3], enum Signs)", ["a", None]),
            # The comma of a template argument list separates no arguments.
            ("?g@@Z", "struct P<char,X> *__thiscall ?g@@Z(struct P<char,X> *other)", ["other"]),
            # A result that is a pointer to a function: the arguments after the name.
            ("h", "int (__cdecl *__cdecl h(int a))(char)", ["a"]),
        ]
        for name, declaration, names in cases:
            self.assertEqual(script.prototype_names(name, declaration), names, declaration)


class ArgumentPositions(unittest.TestCase):
    def test_order_and_gaps(self):
        cases = [
            # hKey, lpSubKey, (ulOptions dropped), samDesired, phkResult at EBP+8 ... +24.
            ([("k", 0), ("s", 4), ("a", 12), ("r", 16)], [4] * 5, {"k": 0, "s": 1, "a": 3, "r": 4}),
            # The first two in registers, the third on the stack: by order.
            ([("a", None), ("b", None), ("c", 0)], [4] * 3, {"a": 0, "b": 1, "c": 2}),
            # this or a result pointer in the first slot: the places count from each other.
            ([("a", 4), ("b", 8)], [4, 4], {"a": 0, "b": 1}),
            # A wide argument takes two slots.
            ([("a", 0), ("c", 12)], [8, 4, 4], {"a": 0, "c": 2}),
        ]
        for params, sizes, expected in cases:
            positions = script.argument_positions(params, sizes)
            self.assertEqual({n: min(p) for n, p in positions.items()}, expected, params)

    def test_object_and_result_pointers_are_no_arguments(self):
        p = script.Procedure("m", 1, 0, None)
        p.locals = [["this", [("VFRAME", 4)]], ["$ReturnUdt", [("VFRAME", 8)]], ["a", [("VFRAME", 12)]]]
        self.assertEqual(p.parameters(), [("a", 8)])


def import_dump(program, road_args, path):
    exe = os.path.join(FIXTURES, program, program + ".exe")
    r = subprocess.run([ZELK, *road_args, "--dump", "json", "-o", path, exe], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise AssertionError(f"zelk {road_args} {exe}: {r.returncode}\n{r.stderr}")
    with open(path) as f:
        return json.load(f)


class FixtureFigures(unittest.TestCase):
    def test_parameter_order_on_both_roads(self):
        pdb = os.path.join(FIXTURES, "parameter_order", "parameter_order.pdb")
        sections = script.section_addresses("llvm-pdbutil-14", pdb)
        procs, data = script.read_symbols("llvm-pdbutil-14", pdb)
        types = script.Types(script.pdbutil("llvm-pdbutil-14", ["-types"], pdb))
        with tempfile.TemporaryDirectory() as tmp:
            for road in ([], ["--no-dia"]):
                dump = import_dump("parameter_order", road, os.path.join(tmp, "dump.json"))
                report = script.count(dump, procs, data, sections, types)
                self.assertGreaterEqual(report["prototypes_checked"], 4, road)
                self.assertEqual(report["misplaced_names"], 0, report["misplaced"])
                self.assertEqual(report["unnamed_addresses"], 0, report["unnamed"])

                # Two names swapped, and one address's name gone: both show.
                for applied in dump["applied_types"]:
                    applied["declaration"] = applied["declaration"].replace("int done, int all",
                                                                            "int all, int done")
                gone = next(a["target"] for a in dump["applied_types"] if "int all, int done" in a["declaration"])
                dump["names"] = [n for n in dump["names"] if n["address"] != gone]
                report = script.count(dump, procs, data, sections, types)
                self.assertEqual(report["misplaced_names"], 2, road)
                self.assertEqual(report["functions_with_misplaced_names"], 1, road)
                self.assertEqual([u["address"] for u in report["unnamed"]], [gone], road)


def main():
    global ZELK, FIXTURES
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zelk", required=True)
    ap.add_argument("--fixtures", required=True)
    args, rest = ap.parse_known_args()
    ZELK, FIXTURES = args.zelk, args.fixtures
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
