#!/usr/bin/env bash
# A real Koishi app drives the robot's OneBot endpoint over one way of talking.
#   run.sh MODE BUILD_DIR LANXI_CLI LANXI_SIM      (MODE: ws, ws-reverse or http)
# The app's packages are installed with `npm ci` from the committed lock file into
# BUILD_DIR/onebot-koishi (once per lock file, shared by the modes); the source tree is
# left alone. Exit 77 (skipped) only when the npm registry cannot be reached.
set -euo pipefail
mode=$1 build=$2 cli=$3 sim=$4
here=$(cd "$(dirname "$0")" && pwd)
dir=$build/onebot-koishi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node and npm are needed: scripts/deps.sh installs them" >&2
  exit 1
fi
mkdir -p "$dir"

install() {
  cmp -s "$here/package-lock.json" "$dir/installed-lock.json" && return 0
  rm -rf "$dir/node_modules" "$dir/installed-lock.json"
  cp "$here/package.json" "$here/package-lock.json" "$dir/"
  # No install scripts run: the app needs none, and the test runs no code it did not ask for.
  if ! (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --cache "$dir/npm-cache" \
          --fetch-timeout=30000 --fetch-retries=1) >"$dir/npm.log" 2>&1; then
    if ! (cd "$dir" && timeout 40 npm ping --fetch-timeout=30000 --fetch-retries=0) >>"$dir/npm.log" 2>&1; then
      echo "skipped: the npm registry cannot be reached, so Koishi cannot be installed (see $dir/npm.log)"
      return 77
    fi
    echo "npm ci failed:" >&2
    cat "$dir/npm.log" >&2
    return 1
  fi
  cp "$here/package-lock.json" "$dir/installed-lock.json"
}

# The modes may run at once: one installs, the others wait for it.
status=0
{
  flock 9
  install || status=$?
} 9>"$dir/install.lock"
((status == 0)) || exit "$status"

cp "$here/app.js" "$here/driver.js" "$dir/"
exec node "$dir/driver.js" --mode "$mode" --cli "$cli" --sim "$sim" --app "$dir"
