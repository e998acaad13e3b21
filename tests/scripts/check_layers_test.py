#!/usr/bin/env python3
"""scripts/check_layers.py on a tiny source tree of the host's layers and the PDB model's readers: it passes on includes
that run down and fails, naming the file, on one that runs up or sideways, on a private
header reached from the public API, and on a source in a folder no layer lists."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")
SRC = "platform/host/src"

# Downward only: the tree every case starts from.
CLEAN = {
    f"{SRC}/format/json_writer.h": "",
    f"{SRC}/core/area.h": '#include "format/json_writer.h"\n',
    f"{SRC}/types/structures.h": '#include "core/area.h"\n',
    f"{SRC}/code/stack_analysis.h": '#include "types/structures.h"\n#include "zelk/host_code.h"\n',
    f"{SRC}/dump/dump.cpp": '#include "code/stack_analysis.h"\n',
    "platform/host/include/zelk/host_code.h": "",
    "platform/pdb/model/msf/msf_file.h": "",
    "platform/pdb/model/dbi/dbi_reader.h": '#include "model/msf/msf_file.h"\n',
}


def check(extra):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**CLEAN, **extra}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return run.returncode, run.stdout


class HostLayers(unittest.TestCase):
    def test_downward_includes_pass(self):
        self.assertEqual(check({}), (0, ""))

    def test_faults_name_the_file(self):
        cases = [
            # A lower layer including a higher one.
            ({f"{SRC}/core/area.h": '#include "format/json_writer.h"\n#include "code/stack_analysis.h"\n'},
             f"{SRC}/core/area.h:2: {SRC}/core includes {SRC}/code/stack_analysis.h of {SRC}/code"),
            # Sideways: the UI does not see the types.
            ({f"{SRC}/ui/front_end.h": '#include "types/structures.h"\n'},
             f"{SRC}/ui/front_end.h:1: {SRC}/ui includes {SRC}/types/structures.h of {SRC}/types"),
            # The public API declares; it never reaches into a layer.
            ({"platform/host/include/zelk/host_code.h": '#include "core/area.h"\n'},
             f"platform/host/include/zelk/host_code.h:1: platform/host/include includes {SRC}/core/area.h"
             f" of {SRC}/core"),
            ({f"{SRC}/misc/helper.cpp": ""}, f"{SRC}/misc/helper.cpp: in none of the host's layers"),
            # The PDB model's readers: the MSF container sees no stream reader above it.
            ({"platform/pdb/model/msf/msf_file.h": '#include "model/dbi/dbi_reader.h"\n'},
             "platform/pdb/model/msf/msf_file.h:1: platform/pdb/model/msf includes platform/pdb/model/dbi/dbi_reader.h"
             " of platform/pdb/model/dbi"),
        ]
        for extra, fault in cases:
            self.assertEqual(check(extra), (1, fault + "\n"), fault)


if __name__ == "__main__":
    unittest.main()
