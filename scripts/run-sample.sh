#!/usr/bin/env bash
# Builds the project and the sample program (tests/fixtures/sample: C compiled by clang-14
# and linked by lld-link-14 into a PE32 executable with its PDB), then runs zelk on it:
# the PDB plug-in imports the sample's debug information and the database is printed.
# Arguments go to zelk (e.g. --dump json -o sample.json, --no-dia, --script FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
dir=build/normal
cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "$(nproc)"
exec "$dir/bin/zelk" "$@" "$dir/fixtures/sample/sample.exe"
