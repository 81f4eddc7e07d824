#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and a
# short run of every fuzz target (clang), its regression inputs first. The format check comes
# first (after the packages): it takes seconds; clang-tidy over the core follows the plain
# build. The time of every stage is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each stage's wall time, printed at the end of the run (also when a stage fails).
stage_names=()
stage_times=()
report() {
  local status=$?
  if ((status != 0)) && [ -n "${current:-}" ]; then
    stage_names+=("$current (failed)")
    stage_times+=($((SECONDS - stage_start)))
  fi
  ((${#stage_names[@]})) || return 0
  echo "== stage times"
  local i total=0
  for i in "${!stage_names[@]}"; do
    printf '   %-13s %4d min %02d s\n' "${stage_names[$i]}" $((stage_times[i] / 60)) $((stage_times[i] % 60))
    total=$((total + stage_times[i]))
  done
  printf '   %-13s %4d min %02d s\n' total $((total / 60)) $((total % 60))
}
trap report EXIT
stage() {  # name, command...
  current=$1
  shift
  stage_start=$SECONDS
  "$@"
  stage_names+=("$current")
  stage_times+=($((SECONDS - stage_start)))
  current=
}

build_tree() {  # build dir, sanitizer
  local dir=$1 san=$2
  local extra=()
  # The plain build is held to no warnings at all; the sanitizer builds compile the same code.
  [ -z "$san" ] && extra+=(-DLANXI_WERROR=ON)
  [ "$san" = tsan ] && extra+=(-DLANXI_THREADED_TESTS_ONLY=ON)
  echo "== build $dir (${san:-plain})"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLANXI_SANITIZE="$san" "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_tests() {  # build dir, sanitizer
  local dir=$1 san=$2
  echo "== test $dir (${san:-plain})"
  local args=(--test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 300)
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
stage deps scripts/deps.sh test
stage "format check" scripts/format_check.sh
stage "plain build" build_tree build ""
stage "plain tests" run_tests build ""
# clang-tidy over the core, with the compile commands the plain build just wrote.
stage tidy scripts/tidy.sh
stage "asan build" build_tree build-asan asan-ubsan
stage "asan tests" run_tests build-asan asan-ubsan
stage "tsan build" build_tree build-tsan tsan
stage "tsan tests" run_tests build-tsan tsan
stage fuzz scripts/fuzz.sh
