#!/usr/bin/env bash
# Installs what is missing, builds the stand-in and the terminal robot, and runs the robot
# against the stand-in's demo scenario in a prepared working directory. Ctrl-C ends both:
# the robot logs out first, then the stand-in stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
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

# The robot's working directory: example plugins (enabled), a small keyword library,
# settings with group management on, and one group rule for the demo group.
run=$root/build-demo/demo-run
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

echo "== stand-in on 127.0.0.1:$port; the robot signs in (commands: status N, quit; Ctrl-C ends)"
cd "$run"
# The robot answers Ctrl-C itself (logout, exit 0); the script then stops the stand-in.
trap : INT
LANXI_PASSWORD=lanxi-demo "$root/build-demo/cli/lanxi-cli" --server "127.0.0.1:$port" --account 2483577968 || true
