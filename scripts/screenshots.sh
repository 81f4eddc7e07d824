#!/usr/bin/env bash
# Builds the desktop robot and saves a picture of each of its windows under
# docs/screenshots/, driven against the stand-in on a virtual X server (xcb platform).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lanxi-screenshots
mkdir -p docs/screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/ui/lanxi-screenshots docs/screenshots
