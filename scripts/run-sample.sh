#!/usr/bin/env bash
# Builds zelk, the PDB plug-in and the sample program (tests/fixtures/sample: C compiled by
# clang-14 and linked by lld-link-14 into a PE32 executable with its PDB), then runs zelk on
# it: the plug-in imports the sample's debug information and the database is printed.
# Arguments go to zelk (e.g. --dump json -o sample.json, --no-dia, --script FILE); paths in
# them are taken from the current directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=$root/build/normal
cmake -S "$root" -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "$(nproc)" --target zelk pdb_plugin fixtures
exec "$dir/bin/zelk" "$@" "$dir/fixtures/sample/sample.exe"
