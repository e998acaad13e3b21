#!/usr/bin/env python3
"""Fails when a source includes a file of a layer it may not see, or an include names more
than one file.

The layers, lowest first (each sees itself and what it lists, and what those see):
  platform/win32
  platform/host/include               win32          (the public host API, declarations only)
  platform/host/src/format            host/include   (formatter, shown text, JSON writer)
  platform/host/src/core              format         (address space and its stores)
  platform/host/src/database          core           (the database aggregate, its entry points)
  platform/host/src/pe                database       (the PE loader)
  platform/host/src/names             database
  platform/host/src/types             database
  platform/host/src/lines             database       (source lines)
  platform/host/src/ui                format         (front ends, dispatcher, interrupts)
  platform/host/src/code              names, types, lines, ui   (analysis, function maker)
  platform/host/src/dump              code
  platform/pdb/model/base             (the model's vocabulary: symbols, ids, damage)
  platform/pdb/model/msf              model/base     (the MSF container and its stream views)
  platform/pdb/model/info, dbi, types model/msf      (the info stream, the DBI stream, TPI/IPI)
  platform/pdb/model/symbols          model/dbi, model/types   (records shared by the next two)
  platform/pdb/model/modules          model/symbols, model/info
  platform/pdb/model/globals          model/symbols
  platform/pdb/model/lines            model/modules
  platform/pdb/model/frames           model/dbi, model/info
  platform/pdb/model                  model/lines, model/globals, model/frames, win32
  platform/pdb/include                win32          (the DIA and DbgHelp interfaces)
  platform/pdb/dia, platform/pdb/dbghelp   model, pdb/include
  plugin/glue                         host/include, pdb/include
  dbwrite                             glue
  chooser                             dbwrite
  dia/state                           glue           (loader state both back-ends share)
  dia, dbghelp                        chooser, dia/state
  plugin/entry                        dia, dbghelp
  plugin/export                       entry
  apps/zelk                           host/include
  apps/pdb-inspect                    pdb/dia, pdb/dbghelp
Tests, benchmarks and fuzz targets may include any layer. A source under platform/host/ outside
the host's layers is a fault.

Usage: check_layers.py [SOURCE_ROOT]; exit 1 with one line per fault.
"""
import os
import re
import sys

SEES = {
    "platform/win32": [],
    "platform/host/include": ["platform/win32"],
    "platform/host/src/format": ["platform/host/include", "platform/win32"],
    "platform/host/src/core": ["platform/host/src/format"],
    "platform/host/src/database": ["platform/host/src/core"],
    "platform/host/src/pe": ["platform/host/src/database"],
    "platform/host/src/names": ["platform/host/src/database"],
    "platform/host/src/types": ["platform/host/src/database"],
    "platform/host/src/lines": ["platform/host/src/database"],
    "platform/host/src/ui": ["platform/host/src/format"],
    "platform/host/src/code": ["platform/host/src/names", "platform/host/src/types", "platform/host/src/lines",
                               "platform/host/src/ui"],
    "platform/host/src/dump": ["platform/host/src/code"],
    "platform/pdb/model/base": [],
    "platform/pdb/model/msf": ["platform/pdb/model/base"],
    "platform/pdb/model/info": ["platform/pdb/model/msf"],
    "platform/pdb/model/dbi": ["platform/pdb/model/msf"],
    "platform/pdb/model/types": ["platform/pdb/model/msf"],
    "platform/pdb/model/symbols": ["platform/pdb/model/dbi", "platform/pdb/model/types"],
    "platform/pdb/model/modules": ["platform/pdb/model/symbols", "platform/pdb/model/info"],
    "platform/pdb/model/globals": ["platform/pdb/model/symbols"],
    "platform/pdb/model/lines": ["platform/pdb/model/modules"],
    "platform/pdb/model/frames": ["platform/pdb/model/dbi", "platform/pdb/model/info"],
    "platform/pdb/model": ["platform/pdb/model/lines", "platform/pdb/model/globals", "platform/pdb/model/frames",
                           "platform/win32"],
    "platform/pdb/include": ["platform/win32"],
    "platform/pdb/dia": ["platform/pdb/model", "platform/pdb/include"],
    "platform/pdb/dbghelp": ["platform/pdb/model", "platform/pdb/include"],
    "plugin/glue": ["platform/host/include", "platform/pdb/include"],
    "dbwrite": ["plugin/glue"],
    "chooser": ["dbwrite"],
    "dia/state": ["plugin/glue"],
    "dia": ["chooser", "dia/state"],
    "dbghelp": ["chooser", "dia/state"],
    "plugin/entry": ["dia", "dbghelp"],
    "plugin/export": ["plugin/entry"],
    "apps/zelk": ["platform/host/include"],
    "apps/pdb-inspect": ["platform/pdb/dia", "platform/pdb/dbghelp"],
}

# Every source of the host lies in one of its layers.
HOST = "platform/host"

# Where a quoted include is looked for, besides the including file's own directory.
INCLUDE_ROOTS = [".", "platform/host/include", "platform/win32/include", "platform/pdb/include"]
PRIVATE_ROOTS = {"platform/host": ["platform/host/src"], "platform/pdb": ["platform/pdb"]}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = (".h", ".cpp", ".c")


def layer_of(path):
    """The longest layer prefix of a path relative to the root; None outside every layer."""
    best = None
    for layer in SEES:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def visible(layer):
    seen, todo = set(), [layer]
    while todo:
        here = todo.pop()
        if here in seen:
            continue
        seen.add(here)
        todo.extend(SEES[here])
    return seen


def roots_for(path):
    roots = [os.path.dirname(path)] + INCLUDE_ROOTS
    for prefix, extra in PRIVATE_ROOTS.items():
        if path.startswith(prefix + "/"):
            roots += extra
    return roots


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for layer in SEES:
        for directory, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                own = layer_of(path)
                if own != layer:
                    continue  # a nested layer of its own, checked there
                with open(os.path.join(root, path), errors="replace") as f:
                    text = f.read()
                for line, match in ((text.count("\n", 0, m.start()) + 1, m) for m in INCLUDE.finditer(text)):
                    included = match.group(1)
                    found = sorted({os.path.normpath(os.path.join(r, included)) for r in roots_for(path)
                                    if os.path.isfile(os.path.join(root, r, included))})
                    if len(found) > 1:
                        faults.append(f"{path}:{line}: \"{included}\" names {len(found)} files: {', '.join(found)}")
                    for target in found:
                        target_layer = layer_of(target)
                        if target_layer is not None and target_layer not in visible(own):
                            faults.append(f"{path}:{line}: {own} includes {target} of {target_layer}")
    for directory, _, files in os.walk(os.path.join(root, HOST)):
        for name in sorted(files):
            path = os.path.relpath(os.path.join(directory, name), root)
            if name.endswith(SOURCE) and layer_of(path) is None:
                faults.append(f"{path}: in none of the host's layers")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
