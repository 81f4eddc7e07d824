#!/usr/bin/env bash
# Instructions per friend message, the robot's whole path against the plain libcurl client
# (and the plain client whose handles share one cookie jar and address cache), counted by
# callgrind over the measured part of one bench_channel round of 2,000 messages: every thread
# of the client, from the first poll to the last answer accepted, the main thread's waiting
# (a question to the stand-in every 5 ms) on both sides. The stand-in is a forked child and is
# not counted. Needs valgrind; takes a few minutes.
#
#   bench/callgrind_channel.sh [build/bench/bench_channel]
set -euo pipefail

program=${1:-build/bench/bench_channel}
[ -x "$program" ] || { echo "no $program: build the target bench_channel first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.%p" "$program" 1 shared \
    >"$out/run.txt" 2>"$out/valgrind.txt"; then
  cat "$out/run.txt" "$out/valgrind.txt" >&2
  echo "bench_channel failed under callgrind" >&2
  exit 1
fi
messages=$(sed -n 's/.* \([0-9]*\) messages each.*/\1/p' "$out/run.txt")

# Each measured part is one dump, named by its trigger; its "totals:" line holds the count.
count() {
  local file
  file=$(grep -l "^desc: Trigger: Client Request: $1\$" "$out"/callgrind.* || true)
  [ -n "$file" ] && sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$file"
}
robot=$(count "robot")
plain=$(count "plain libcurl")
shared=$(count "plain libcurl, one share")
if [ -z "$messages" ] || [ -z "$robot" ] || [ -z "$plain" ] || [ -z "$shared" ]; then
  echo "a measured part is missing from the callgrind output" >&2
  exit 1
fi
awk -v n="$messages" -v r="$robot" -v p="$plain" -v s="$shared" 'BEGIN {
  printf "instructions per friend message (callgrind, %d messages, every client thread):\n", n
  printf "  robot                                  %9.0f\n", r / n
  printf "  plain libcurl                          %9.0f   robot/plain %.2f\n", p / n, r / p
  printf "  plain libcurl, handles sharing a jar   %9.0f   robot/that %.2f, that/plain %.2f\n", s / n, r / s, s / p
}'
