#!/usr/bin/env bash
# The layer check against a copy of the tree: clean it passes; each include planted below
# must make it fail, naming the planted line and why.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
check=$source_root/scripts/check_layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source folders only: the build folders and the history are not read by the check.
mkdir "$work/tree"
for dir in "$source_root"/*/; do
  name=$(basename "$dir")
  case "$name" in build*) continue ;; esac
  cp -r "$dir" "$work/tree/$name"
done

failures=0
if ! out=$("$check" "$work/tree" 2>&1); then
  echo "the clean copy fails:"; echo "$out"; exit 1
fi

# file to plant | its line | what the check must say
cases=(
  'foundation/planted.cpp|#include <app/robot_app.h>|upward include (foundation/ is below app/)'
  'login/planted.cpp|    #  include "channel/router.h"|upward include (login/ is below channel/)'
  'foundation/deeper/planted.h|#include "robot/responder.h"|upward include (foundation/ is below robot/)'
  'robot/planted.cpp|#include "../app/robot_app.h"|upward include (robot/ is below app/)'
  'settings/planted.cpp|#if 0\n#include "groups/rules.h"\n#endif|upward include (settings/ is below groups/)'
  'channel/planted.cpp|#include <QObject>|Qt outside the desktop'
  'skin/planted.cpp|#include "app/robot_app.h"|skin/ may not include app/'
  'skin/planted.cpp|#include "channel/router.h"|skin/ may not include channel/'
  'plugin_host/planted.cpp|#include <QString>|Qt outside the desktop'
  'plugin_host/planted.cpp|#include <QtCore/QString>|Qt outside the desktop'
  'plugin_host/planted.cpp|#include "app/launch.h"|plugin_host/ may not include app/'
  'plugin_host/planted.cpp|#include <robot/responder.h>|plugin_host/ may not include robot/'
  'cli/planted.cpp|#include "login/session.h"|cli/ may not include login/'
  'ui/planted.cpp|#include <channel/router.h>|ui/ may not include channel/'
  'ui/planted.cpp|#include "sim/server.h"|ui/ may not include sim/'
  'sim/planted.cpp|#include "foundation/text.h"|sim/ may not include foundation/'
  'examples/planted.c|#include "foundation/text.h"|examples/ may not include foundation/'
  'include/lanxi/planted.h|#include "plugins/host.h"|include/ may not include plugins/'
  'fuzz/planted.cpp|#include "ui/desktop.h"|fuzz/ may not include ui/'
  'tests/planted.cpp|#include "bench/whatever.h"|tests/ may not include bench/'
  'tools/planted.cpp|#include "login/session.h"|tools/ may not include login/'
  'newfolder/planted.cpp|#include <string>|newfolder/: a folder with sources that the layer table does not list'
  'robot/planted.cpp|#include "../../outside.h"|climbs out of the tree'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file text expected <<<"$entry"
  mkdir -p "$work/tree/$(dirname "$file")"
  printf '%b\n' "$text" >"$work/tree/$file"
  if out=$("$check" "$work/tree" 2>&1); then
    echo "not caught: $file: $text"; failures=$((failures + 1))
  else
    # The report names the planted file (or its folder) with the expected reason.
    hit=$(grep -F -- "$expected" <<<"$out" | head -1 || true)
    if [[ $hit == "$file:"* || $hit == "${file%%/*}/:"* ]]; then
      echo "$hit"
    else
      echo "caught with another reason: $file: $text"; echo "$out"; failures=$((failures + 1))
    fi
  fi
  rm -f "$work/tree/$file"
  [ "$file" != newfolder/planted.cpp ] || rm -rf "$work/tree/newfolder"
  rmdir "$work/tree/foundation/deeper" 2>/dev/null || true
done

if [ "$failures" -ne 0 ]; then
  echo "$failures planted include(s) not caught as they should be"
  exit 1
fi
echo "layers self-test: all ${#cases[@]} planted includes caught"
