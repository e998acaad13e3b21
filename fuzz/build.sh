#!/usr/bin/env bash
# Builds the libFuzzer target of the PDB engine with clang-14 (the project itself builds with
# g++; libFuzzer needs clang). The engine and the walk are compiled from source with the
# fuzzer's instrumentation; the win32 layer is taken as built.
#
#   fuzz/build.sh BUILD_DIR          (BUILD_DIR holds lib/libzelk_win32.so)
#   BUILD_DIR/bin/pdb_fuzzer -max_len=262144 CORPUS_DIR   (seed it with the fixture PDBs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz/build.sh BUILD_DIR}
build=$(cd "$build" && pwd)
llvm_flags=$(llvm-config-14 --cxxflags | sed -e 's/-std=c++14//' -e 's/-fno-exceptions//')
mkdir -p "$build/bin"
clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address -fno-omit-frame-pointer \
  $llvm_flags \
  -I"$root/platform/pdb" -I"$root/platform/pdb/include" -I"$root/platform/win32/include" -I"$root/apps/pdb-inspect" \
  "$root"/platform/pdb/model/*.cpp "$root"/platform/pdb/dia/*.cpp "$root/apps/pdb-inspect/walk.cpp" \
  "$root/fuzz/pdb_fuzzer.cpp" \
  -L"$build/lib" -lzelk_win32 -Wl,-rpath,"$build/lib" $(llvm-config-14 --ldflags) -lLLVM-14 \
  -o "$build/bin/pdb_fuzzer"
echo "built $build/bin/pdb_fuzzer"
