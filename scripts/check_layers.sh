#!/usr/bin/env bash
# The core's folders are floors, lowest first: a file may include its own folder and the
# floors below it, never one above. Qt stays in the desktop front end.
set -euo pipefail
cd "$(dirname "$0")/.."
floors=(foundation platform settings login outgoing contacts plugins robot groups channel app)
rank() { local i; for i in "${!floors[@]}"; do [ "${floors[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
status=0
for dir in "${floors[@]}"; do
  own=$(rank "$dir")
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^"/]+)\/.*/\1/' <<<"$line")
    r=$(rank "$target")
    if [ "$r" -gt "$own" ] || { [ "$r" -lt 0 ] && [ "$target" != lanxi ]; }; then
      echo "upward include: $line"
      status=1
    fi
  done < <(grep -HnE '^#include "[^"/]+/' "$dir"/*.h "$dir"/*.cpp 2>/dev/null || true)
done
# Front ends reach the core through app/ only (and the foundation's plain types).
for dir in cli ui; do
  [ -d "$dir" ] || continue
  while IFS= read -r line; do
    target=$(sed -E 's/.*#include "([^"/]+)\/.*/\1/' <<<"$line")
    case "$target" in app|foundation|cli|ui|skin) ;; *) echo "front end past app/: $line"; status=1 ;; esac
  done < <(grep -rHnE '^#include "[^"/]+/' "$dir" --include='*.h' --include='*.cpp' || true)
done
if grep -rHnE '^#include <Q' "${floors[@]}" cli sim include 2>/dev/null; then
  echo "Qt outside the desktop front end"
  status=1
fi
[ $status -eq 0 ] && echo "layers: ok"
exit $status
