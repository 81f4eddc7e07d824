#!/usr/bin/env bash
# Installs what is missing, builds the stand-in and the robot, and runs the robot against the
# stand-in's demo scenario in a prepared working directory: the desktop robot when a display
# is available, else (or with --terminal) the terminal robot. Ctrl-C ends the terminal robot
# and the stand-in (the robot logs out first); closing the main window ends the desktop one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
terminal=0
for arg in "$@"; do
  case "$arg" in
    --terminal) terminal=1 ;;
    *) echo "usage: scripts/demo.sh [--terminal]" >&2; exit 2 ;;
  esac
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || terminal=1
# Only what runs: the stand-in, the robot with its plugin helper, and the example plugins; the
# desktop robot (and Qt) only when it is the one to start.
targets=(lanxi-sim lanxi-cli lanxi-plugin-host example_clock example_reverse example_echo example_counter)
if [ "$terminal" = 1 ]; then
  scripts/deps.sh run
  ui=OFF
else
  scripts/deps.sh run-ui
  ui=ON
  targets+=(lanxi)
fi
# -O2: a demo's build is waited for, and -O3 makes the stand-in's JSON-heavy files about half as
# slow again to compile, for no gain a person talking to the robot could notice.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DLANXI_BUILD_TESTS=OFF -DLANXI_BUILD_BENCH=OFF -DLANXI_BUILD_UI="$ui" >/dev/null
cmake --build build-demo -j "$(nproc)" --target "${targets[@]}"
if [ ! -x build-demo/lanxi-sim ]; then
  echo "The stand-in is not built yet: nothing to run."
  exit 0
fi
if [ ! -x build-demo/cli/lanxi-cli ]; then
  echo "The terminal robot is not built yet; starting the stand-in alone (Ctrl-C ends it)."
  echo "The chat page: http://127.0.0.1:8321/_sim/chat"
  exec build-demo/lanxi-sim --demo
fi

# The robot's working directory: example plugins (enabled), a small keyword library,
# settings with group management on, and one group rule for the demo group.
run=$root/build-demo/demo-run
# The robot refuses a working folder, config/, plugin/ or plugin that others may write to: a
# umask of 002 would make them so.
umask 022
rm -rf "$run"
mkdir -p "$run/config" "$run/plugin"
cp scripts/demo/config/* "$run/config/"
if compgen -G "build-demo/examples/plugin/*.zrp.so" >/dev/null; then
  for plugin in build-demo/examples/plugin/*.zrp.so; do
    cp "$plugin" "$run/plugin/"
    printf 1 >"$run/plugin/$(basename "$plugin").ini"
  done
fi

# A free port on the loopback interface.
port=18600
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

# The stand-in runs in its own session so that Ctrl-C reaches only the robot, which then
# still has a server to log out from.
setsid build-demo/lanxi-sim --demo --port "$port" &
sim_pid=$!
stop_sim() { kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; }
trap stop_sim EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

cd "$run"
if [ "$terminal" = 0 ] && [ -x "$root/build-demo/ui/lanxi" ]; then
  echo "== stand-in on 127.0.0.1:$port; the desktop robot starts: log in with password lanxi-demo"
  echo "   talk to the robot yourself: open http://127.0.0.1:$port/_sim/chat in a browser"
  echo "   (the account is filled in; closing the main window or the login window ends it)"
  # The remembered account: the login window fills it in.
  mkdir -p 岚汐配置文件
  printf '\xba\xc5\xc2\xeb\xa3\xba2483577968\xbd\xe1\xca\xf8' >岚汐配置文件/qq.ini
  "$root/build-demo/ui/lanxi" --server "127.0.0.1:$port" || true
  exit 0
fi
echo "== stand-in on 127.0.0.1:$port; the robot signs in (commands: status N, quit; Ctrl-C ends)"
echo "== talk to the robot yourself: open http://127.0.0.1:$port/_sim/chat in a browser"
# The robot answers Ctrl-C itself (logout, exit 0); the script then stops the stand-in.
trap : INT
# The robot's web console on the next free port: its address and login token are printed
# with the robot's first lines.
console_port=$((port + 1))
while (exec 3<>"/dev/tcp/127.0.0.1/$console_port") 2>/dev/null; do console_port=$((console_port + 1)); done
LANXI_PASSWORD=lanxi-demo "$root/build-demo/cli/lanxi-cli" --server "127.0.0.1:$port" --account 2483577968 \
  --console "127.0.0.1:$console_port" || true
