#!/usr/bin/env bash
# Installs the Debian packages a command needs, and only those missing.
#
#   scripts/deps.sh run        building and running the terminal robot, its plugins and the
#                              stand-in (scripts/demo.sh --terminal)
#   scripts/deps.sh run-ui     the same and the desktop robot (scripts/demo.sh with a display)
#   scripts/deps.sh test       everything the tests, the checks and the benchmarks use as well
#                              (scripts/test.sh); the default
set -euo pipefail
what=${1:-test}
run=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev libpcre2-dev libopencc-dev opencc
  libxcb1-dev libsecret-1-dev
  libcpp-httplib-dev nlohmann-json3-dev libpng-dev
  # the network front ends' server layer (Boost.Beast and Asio)
  libboost-dev
)
ui=(
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev fonts-noto-cjk fonts-droid-fallback
)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-utils xauth libx11-dev libxtst6
  clang-14 libclang-rt-14-dev
  # scripts/format_check.sh and scripts/tidy.sh
  clang-format-14 clang-tidy-14
  # the Debian packages and their checks: dependencies, icons, validators, man pages, units
  dpkg-dev librsvg2-bin desktop-file-utils appstream groff-base curl systemd lintian
  # bench/callgrind_channel.sh
  valgrind
  # the browser tests of the console and the stand-in's chat page (CTest label browser)
  chromium chromium-driver python3-selenium
)
case "$what" in
  run) packages=("${run[@]}") ;;
  run-ui) packages=("${run[@]}" "${ui[@]}") ;;
  test) packages=("${run[@]}" "${ui[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|run-ui|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The OneBot test's Koishi app runs on node and is installed with npm; a node that came from
# elsewhere with its own npm is kept.
if [ "$what" = test ] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
