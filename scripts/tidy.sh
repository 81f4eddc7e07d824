#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the robot's core, the sources of lanxi_core, with the
# compile commands of build/ (cmake writes them there: CMAKE_EXPORT_COMPILE_COMMANDS).
# Exits non-zero on any finding. About 3 minutes of processor time for the whole core; the
# test command runs it after the plain build.
#
#   scripts/tidy.sh                  # the whole core
#   scripts/tidy.sh robot/*.cpp      # some files
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tidy=$(command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ] || ! command -v clang-tidy-14 >/dev/null; then
  echo "tidy: clang-tidy-14 is missing (scripts/deps.sh installs it)" >&2
  exit 2
fi
if [ ! -f build/compile_commands.json ]; then
  echo "tidy: build/compile_commands.json is missing; configure build/ first:" \
       "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo" >&2
  exit 2
fi

core_dirs=(foundation platform settings login outgoing contacts plugins robot groups channel app)
if (($#)); then
  files=("$@")
else
  files=()
  for dir in "${core_dirs[@]}"; do files+=("$dir"/*.cpp); done
fi

# clang has no GBK execution character set: the commands are given to it without gcc's
# charset options, and LANXI_TIDY turns off the check that literals are GBK.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - build/compile_commands.json "$work/compile_commands.json" <<'PY'
import json, sys
commands = json.load(open(sys.argv[1]))
for entry in commands:
    args = entry.get("command", "").split()
    args = [a for a in args if not a.startswith(("-finput-charset=", "-fexec-charset="))]
    entry["command"] = " ".join(args + ["-DLANXI_TIDY"])
json.dump(commands, open(sys.argv[2], "w"))
PY

patterns=()
for f in "${files[@]}"; do patterns+=("$root/$f"); done
log="$work/tidy.log"
"$tidy" -clang-tidy-binary clang-tidy-14 -p "$work" -quiet -j "$(nproc)" "${patterns[@]}" >"$log" 2>&1 || true
# Findings only, without the colours and the notes that follow them.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u >"$work/found" || true
if [ -s "$work/found" ]; then
  cat "$work/found"
  echo "tidy: $(wc -l <"$work/found") finding(s)" >&2
  exit 1
fi
echo "tidy: no findings in ${#files[@]} file(s)"
