#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and a
# short run of every fuzz target (clang), its regression inputs first. The format check comes
# first: it takes seconds; clang-tidy over the core follows the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format_check.sh
jobs=$(nproc)

run_suite() {  # build dir, sanitizer, ctest label filter
  local dir=$1 san=$2 label=$3
  echo "== build $dir (${san:-plain})"
  local extra=()
  [ "$san" = tsan ] && extra+=(-DLANXI_THREADED_TESTS_ONLY=ON)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLANXI_SANITIZE="$san" "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir (${san:-plain})"
  local args=(--test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 300)
  [ -n "$label" ] && args+=(-L "$label")
  if [ "$san" = tsan ]; then
    # ThreadSanitizer needs the classic address layout on kernels with high mmap entropy.
    setarch "$(uname -m)" -R ctest "${args[@]}"
  else
    ctest "${args[@]}"
  fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
run_suite build "" ""
# clang-tidy over the core, with the compile commands the plain build just wrote.
scripts/tidy.sh
run_suite build-asan asan-ubsan ""
run_suite build-tsan tsan ""
scripts/fuzz.sh
