#!/usr/bin/env bash
# Installs what is missing, builds the stand-in and the terminal robot, and runs the robot
# against the stand-in's demo scenario. Ctrl-C ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DLANXI_BUILD_TESTS=OFF -DLANXI_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)"
if [ ! -x build-demo/lanxi-sim ]; then
  echo "The stand-in is not built yet: nothing to run."
  exit 0
fi
if [ ! -x build-demo/cli/lanxi-cli ]; then
  echo "The terminal robot is not built yet; starting the stand-in alone (Ctrl-C ends it)."
  exec build-demo/lanxi-sim --demo
fi
