#!/usr/bin/env bash
# Installs what is missing, builds the programs in the plain build folder (build/, shared with
# scripts/test.sh) and makes the Debian packages in build/packages/:
#   lanxi (desktop robot), lanxi-cli (terminal robot and user units), lanxi-sim (stand-in),
#   lanxi-plugin-host (the plugin helper both robots depend on),
#   lanxi-plugin-dev (plugin header, pkg-config file, example sources).
# Install them with  sudo apt install ./build/packages/lanxi_*.deb ./build/packages/lanxi-plugin-host_*.deb …
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the packages hold; the tests and benchmarks are left to scripts/test.sh.
targets=(lanxi-cli lanxi-sim lanxi-plugin-host lanxi_man_pages lanxi_package_docs)
cmake --build build --target help | grep -q '^lanxi: ' && targets+=(lanxi lanxi_icons)
cmake --build build -j "$(nproc)" --target "${targets[@]}"
(cd build && cpack -G DEB)
ls -1 "$PWD"/build/packages/*.deb
