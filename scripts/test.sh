#!/usr/bin/env bash
# Builds and runs the tests: the normal build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for variant in normal sanitize; do
  dir=build/$variant
  san=OFF; [ "$variant" = sanitize ] && san=ON
  cmake -S . -B "$dir" -G Ninja -DZELK_SANITIZE=$san >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=allow_user_segv_handler=1:detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
