#!/usr/bin/env bash
# Builds and runs the tests: the normal build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for variant in normal sanitize; do
  dir=build/$variant
  san=OFF; fixtures=""
  # The sanitizer build tests the fixtures the normal build compiled.
  [ "$variant" = sanitize ] && san=ON fixtures="$PWD/build/normal/fixtures"
  # Line tables are all the test builds need of the debug information (stack traces, faults'
  # source lines), and they take a third less to compile than the full -g.
  cmake -S . -B "$dir" -G Ninja -DZELK_SANITIZE=$san -DZELK_FIXTURE_DIR="$fixtures" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=allow_user_segv_handler=1:detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
