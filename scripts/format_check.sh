#!/usr/bin/env bash
# Fails when a line changed since the last release is not formatted as .clang-format says.
# Only changed lines are judged, so older code is reformatted when someone works on it, not
# in one sweeping commit. Prints the formatting that is wanted.
#
#   scripts/format_check.sh          # against the last release
#   scripts/format_check.sh COMMIT   # against another base
#
# The last release: the newest tag when the clone has tags, else the commit that put the top
# entry of packaging/changelog in place (that entry names the version being released).
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=$(command -v git-clang-format-14 || command -v git-clang-format || true)
if [ -z "$formatter" ] || ! command -v clang-format-14 >/dev/null; then
  echo "format check: clang-format-14 is missing (scripts/deps.sh installs it)" >&2
  exit 2
fi

base=${1:-}
if [ -z "$base" ]; then
  base=$(git describe --tags --abbrev=0 2>/dev/null || true)
fi
if [ -z "$base" ]; then
  top=$(head -n 1 packaging/changelog)
  # -S finds the commits that changed how often the line occurs; the oldest one added it.
  base=$(git log --format=%H -S"$top" -- packaging/changelog | tail -n 1)
  if [ -z "$base" ] && [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "format check: skipped: a shallow clone holds no release to compare with" >&2
    exit 0
  fi
  if [ -z "$base" ]; then
    echo "format check: no release tag and no commit adds \"$top\" to packaging/changelog" \
         "(a shallow clone?); give a base commit" >&2
    exit 2
  fi
fi
git rev-parse --verify --quiet "$base^{commit}" >/dev/null ||
  { echo "format check: $base is not a commit" >&2; exit 2; }

# Compares the work tree with the base; test fixtures keep their bytes as they are.
out=$("$formatter" --binary clang-format-14 --style file --extensions c,cpp,h --diff "$base" -- \
      ':(exclude)tests/fixtures' 2>&1) || true
if grep -q '^diff --git\|^+++ ' <<<"$out"; then
  echo "$out"
  echo "format check: lines changed since $(git rev-parse --short "$base") are not formatted;" \
       "apply the diff above (git clang-format-14 $base)" >&2
  exit 1
fi
echo "format check: lines changed since $(git rev-parse --short "$base") are formatted"
