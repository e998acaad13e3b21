#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (the project itself builds with g++; libFuzzer
# needs clang):
#
#   Both are built with AddressSanitizer and UBSan.
#
#   pdb_fuzzer     the PDB engine alone: the input opened as a PDB and everything the DIA face
#                  offers walked. The engine and the walk are compiled from source with the
#                  fuzzer's instrumentation; the win32 layer is taken as built.
#   import_fuzzer  the whole import: host database, plug-in, both roads (fuzz/import_fuzzer.cpp).
#                  The plug-in and the host stay as g++ built them (processor faults become
#                  exceptions only with g++'s -fnon-call-exceptions, and their translator is to
#                  be in place); the DIA and DbgHelp engines the plug-in loads are rebuilt with
#                  clang and the fuzzer's instrumentation, into BUILD_DIR/import-fuzz/lib beside
#                  links to the g++ libraries, so that the coverage is the engines'.
#
#   fuzz/build.sh BUILD_DIR          (a normal build, not the sanitizer one: its libraries go
#                                     into a process with clang's AddressSanitizer)
#   BUILD_DIR/bin/pdb_fuzzer -max_len=262144 CORPUS_DIR        (seed it with the fixture PDBs)
#   BUILD_DIR/import-fuzz/bin/import_fuzzer -max_len=262144 CORPUS_DIR
#       runs each input beside BUILD_DIR/fixtures/sample/sample.exe (ZELK_FUZZ_EXE names
#       another); ASAN_OPTIONS=allow_user_segv_handler=1 lets the translator see faults
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz/build.sh BUILD_DIR}
build=$(cd "$build" && pwd)
llvm_flags=$(llvm-config-14 --cxxflags | sed -e 's/-std=c++14//' -e 's/-fno-exceptions//')
llvm_libs="$(llvm-config-14 --ldflags) -lLLVM-14"
cxx="clang++-14 -std=c++20 -g -O1 -fno-omit-frame-pointer"
# undefined behaviour ends the input as a crash does, so that the fuzzer saves it
ub="-fsanitize=undefined -fno-sanitize-recover=undefined"
mkdir -p "$build/bin"
# the model's readers lie in folders of their own, each file named once across them
mapfile -t model_sources < <(find "$root/platform/pdb/model" -name '*.cpp' | sort)
$cxx -fsanitize=fuzzer,address $ub $llvm_flags \
  -I"$root/platform/pdb" -I"$root/platform/pdb/include" -I"$root/platform/win32/include" -I"$root/apps/pdb-inspect" \
  "${model_sources[@]}" "$root"/platform/pdb/dia/*.cpp "$root/apps/pdb-inspect/walk.cpp" \
  "$root/fuzz/pdb_fuzzer.cpp" \
  -L"$build/lib" -lzelk_win32 -Wl,-rpath,"$build/lib" $llvm_libs \
  -o "$build/bin/pdb_fuzzer"
echo "built $build/bin/pdb_fuzzer"

out=$build/import-fuzz
mkdir -p "$out/lib" "$out/bin" "$out/obj"
for lib in libzelk_win32.so libzelk_host.so pdb.so; do ln -sf "$build/lib/$lib" "$out/lib/$lib"; done
engine="$cxx -fPIC -fsanitize=fuzzer-no-link,address $ub -fvisibility=hidden -fvisibility-inlines-hidden $llvm_flags
  -I$root/platform/pdb -I$root/platform/pdb/include -I$root/platform/win32/include"
# the model once, shared by the three engines (each keeps its own hidden copy, as in the g++ build)
for src in "${model_sources[@]}"; do
  $engine -c "$src" -o "$out/obj/model_$(basename "$src" .cpp).o" &
done
wait
link="-shared -fsanitize=fuzzer-no-link,address $ub -L$out/lib -lzelk_win32 -Wl,--exclude-libs,ALL $llvm_libs"
$engine "$root"/platform/pdb/dia/*.cpp "$out"/obj/model_*.o $link -o "$out/lib/libzelk_dia.so"
handler=("$root"/platform/pdb/dbghelp/{handler,listing,module_load,session,symbol_info,symbol_path,type_info}.cpp)
for lib in dbghelp imagehlp; do
  $engine -DZELK_DBGHELP_BUILD "$root/platform/pdb/dbghelp/${lib}_exports.cpp" "${handler[@]}" "$out"/obj/model_*.o \
    $link -o "$out/lib/libzelk_$lib.so"
done
$cxx -fsanitize=fuzzer,address $ub -I"$root/platform/host/include" -I"$root/platform/win32/include" \
  -DZELK_FUZZ_DEFAULT_EXE="\"$build/fixtures/sample/sample.exe\"" -DZELK_FUZZ_DEFAULT_PLUGIN="\"$out/lib/pdb.so\"" \
  "$root/fuzz/import_fuzzer.cpp" -L"$out/lib" -lzelk_host -lzelk_win32 -ldl -Wl,-rpath,"$out/lib" \
  -o "$out/bin/import_fuzzer"
echo "built $out/bin/import_fuzzer"
