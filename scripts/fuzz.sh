#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each one.
#
#   scripts/fuzz.sh          every target briefly (a bounded number of runs), as the test command does
#   scripts/fuzz.sh HOURS    the given hours shared out among the targets, one at a time
#   scripts/fuzz.sh HOURS NAME...   only the named targets (poll, check, login, ...)
#
# Seeds: fuzz/seeds/NAME/, the project's fixtures and the service samples (LANXI_SAMPLES, by
# default shared/webqq-samples beside the repository). Inputs found to grow coverage are kept in
# build-fuzz/corpus/NAME/; an input that crashes is written to build-fuzz/findings/NAME/. Once
# fixed, such an input goes into fuzz/regressions/NAME/, which every run replays first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
hours=${1:-}
[ $# -gt 0 ] && shift
build=build-fuzz

if [ -z "${LANXI_SAMPLES:-}" ]; then
  common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo "$root/.git")
  LANXI_SAMPLES=$(dirname "$(dirname "$common")")/shared/webqq-samples
fi

echo "== build $build (clang, libFuzzer)"
# A cache made by another compiler or without the option would be re-run without it.
if [ -f "$build/CMakeCache.txt" ] && ! { grep -q '^LANXI_FUZZ:BOOL=ON' "$build/CMakeCache.txt" &&
     grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$build/CMakeCache.txt"; }; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLANXI_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(nproc)"

# Seed files of each target, as globs below the fixtures and the samples.
declare -A seeds=(
  [poll]="tests/fixtures/webqq/poll2-* SAMPLES/poll2-*"
  [check]="tests/fixtures/login/login-check-* SAMPLES/login-check-*"
  [login]="tests/fixtures/login/login-login-* tests/fixtures/login/headers-* SAMPLES/login-login-* SAMPLES/headers-*"
  [channel_login]="tests/fixtures/login/login-channel_login2-* SAMPLES/login-channel_login2-* SAMPLES/retcode-*"
  [contacts]="tests/fixtures/webqq/contact-* SAMPLES/contact-*"
  [unicode_escapes]="tests/fixtures/webqq/poll2-* SAMPLES/poll2-*message* SAMPLES/contact-*"
  # Both ends speak the one frame format: each direction starts from the other's seeds too.
  [helper_requests]="fuzz/seeds/helper_answers/*"
  [helper_answers]="fuzz/seeds/helper_requests/*"
  # A request carries a message value; a message value is JSON like a request.
  [onebot_request]="fuzz/seeds/onebot_message/*"
  [onebot_message]="fuzz/seeds/onebot_request/*"
)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# Without HOURS: a bounded number of runs per target, a time cap as a safety net.
runs=(-runs=20000 -max_total_time=10)
if [ -n "$hours" ]; then
  per=$(awk -v h="$hours" -v n="${#targets[@]}" 'BEGIN { printf "%d", h * 3600 / n }')
  runs=(-max_total_time="$per")
  echo "== ${#targets[@]} targets, $per s each"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for name in "${targets[@]}"; do
  program=$build/fuzz/fuzz_$name
  [ -x "$program" ] || { echo "no fuzz target $name"; exit 2; }
  corpus=$build/corpus/$name findings=$build/findings/$name
  mkdir -p "$corpus" "$findings" "fuzz/regressions/$name"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  for pattern in ${seeds[$name]:-}; do
    pattern=${pattern/SAMPLES/$LANXI_SAMPLES}
    for file in $pattern; do [ -f "$file" ] && cp -n "$file" "$corpus"/; done
  done
  # The OneBot endpoint takes bodies and frames up to 1 MiB: long enough to nest far deeper
  # than any stack holds, so its targets get inputs of that length.
  length=65536
  case $name in onebot_*) length=1048576 ;; esac
  args=("${runs[@]}" -max_len=$length -timeout=10 -rss_limit_mb=1024 -print_final_stats=0
        -artifact_prefix="$findings/")
  [ -f "fuzz/dict/$name.dict" ] && args+=(-dict="fuzz/dict/$name.dict")
  echo "== fuzz $name"
  # The regressions are replayed first (every corpus file is run before any mutation).
  if ! "$program" "${args[@]}" "$corpus" "fuzz/regressions/$name" >"$build/fuzz-$name.log" 2>&1; then
    tail -n 40 "$build/fuzz-$name.log"
    failed+=("$name")
    continue
  fi
  grep -E "^Done [0-9]+ runs" "$build/fuzz-$name.log" | tail -n 1 || true
done
if ((${#failed[@]})); then
  echo "fuzz findings in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
