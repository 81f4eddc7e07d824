#!/usr/bin/env bash
# The Debian packages, made with cpack from a plain build folder and checked without being
# installed: their contents and dependencies; the programs run from an extracted root; the
# copyright file and changelog of each; lintian, the desktop entry, AppStream record, user
# units and manual pages validated (where the tools exist); a plugin built from the extracted
# kit with pkg-config alone, answering a message through the packaged robot signed in to the
# packaged stand-in on 127.0.0.1.
#   tests/packages/check.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: check.sh BUILD_DIR}" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lanxi-packages.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
have() { command -v "$1" >/dev/null 2>&1; }

# --- build the packages into the temporary folder (the build folder's own stay as they are)
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb() { compgen -G "$work/debs/$1_*.deb" | head -n1; }
for package in lanxi lanxi-cli lanxi-sim lanxi-plugin-dev; do
  [ -n "$(deb "$package")" ] || { echo "FAIL: no package $package"; exit 1; }
done

# --- contents and control fields
contents() { dpkg-deb -c "$(deb "$1")"; }
expect_files() {  # package, paths
  local package=$1 listing
  shift
  listing=$(contents "$package" | awk '{print $6}')
  for path in "$@"; do
    grep -qxF "./$path" <<<"$listing" || fail "$package lacks /$path"
  done
}
expect_files lanxi usr/bin/lanxi usr/share/applications/io.sourceforge.lanxi.desktop \
  usr/share/metainfo/io.sourceforge.lanxi.metainfo.xml usr/share/icons/hicolor/scalable/apps/lanxi.svg \
  usr/share/man/man1/lanxi.1.gz
for size in 16 22 24 32 48 64 128 256; do
  expect_files lanxi "usr/share/icons/hicolor/${size}x${size}/apps/lanxi.png"
done
expect_files lanxi-cli usr/bin/lanxi-cli usr/lib/systemd/user/lanxi.service \
  usr/lib/systemd/user/lanxi-cli@.service usr/share/man/man1/lanxi-cli.1.gz
expect_files lanxi-sim usr/bin/lanxi-sim usr/share/man/man1/lanxi-sim.1.gz
expect_files lanxi-plugin-host usr/libexec/lanxi/lanxi-plugin-host
expect_files lanxi-plugin-dev usr/include/lanxi/plugin.h usr/share/pkgconfig/lanxi-plugin.pc \
  usr/share/doc/lanxi-plugin-dev/examples/clock.c usr/share/doc/lanxi-plugin-dev/examples/Makefile
for package in lanxi lanxi-cli lanxi-sim lanxi-plugin-dev lanxi-plugin-host; do
  listing=$(contents "$package")
  # Owned by root, below /usr, and no library of its own: everything shared comes from Debian.
  awk '$2 != "root/root"' <<<"$listing" | grep . && fail "$package has files not owned by root"
  awk '{print $6}' <<<"$listing" | grep -v '^\./usr/' | grep -vx '\./' && fail "$package installs outside /usr"
  awk '{print $6}' <<<"$listing" | grep -E '\.so(\.|$)|^\./usr/local/' && fail "$package bundles a library"
done
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
expect_depends() {  # package, dependencies that must be declared
  local package=$1 depends
  shift
  depends=$(field "$package" Depends)
  for name in "$@"; do
    grep -qE "(^|, )$name( |,|$)" <<<"$depends" || fail "$package does not depend on $name: $depends"
  done
}
expect_depends lanxi-cli lanxi-plugin-host libc6 libcurl4 libssl3 libpcre2-8-0 libopencc1.1 libxcb1
expect_depends lanxi lanxi-plugin-host libqt6widgets6 libqt6svg6 libcurl4 libopencc1.1
expect_depends lanxi-sim libcpp-httplib0.11 libpng16-16
[ "$(field lanxi-plugin-dev Architecture)" = all ] || fail "lanxi-plugin-dev is not Architecture: all"

# --- the programs from an extracted root
root=$work/root
for package in lanxi lanxi-cli lanxi-sim lanxi-plugin-dev lanxi-plugin-host; do dpkg-deb -x "$(deb "$package")" "$root"; done
for program in bin/lanxi bin/lanxi-cli bin/lanxi-sim libexec/lanxi/lanxi-plugin-host; do
  missing=$(ldd "$root/usr/$program" | grep 'not found')
  [ -z "$missing" ] || fail "$program: $missing"
done
out=$(cd "$work" && env -u LANXI_PASSWORD "$root/usr/bin/lanxi-cli" --help 2>&1)
[ $? -eq 0 ] && grep -q -- '--workdir DIR' <<<"$out" || fail "lanxi-cli --help: $out"
out=$(cd "$work" && "$root/usr/bin/lanxi-sim" --help 2>&1)
[ $? -eq 0 ] && grep -q 'Usage: lanxi-sim' <<<"$out" || fail "lanxi-sim --help: $out"
out=$(cd "$work" && QT_QPA_PLATFORM=offscreen "$root/usr/bin/lanxi" --help 2>&1)
[ $? -eq 0 ] && grep -q -- '--workdir' <<<"$out" || fail "lanxi --help: $out"
[ ! -e "$work/config" ] && [ ! -e "$work/plugin" ] || fail "--help made a working folder"

# --- what Debian asks of each package: its licence, its changelog, and lintian's word
# The numbered lines of the notes the main window shows, without their numbers.
notes=$(sed -n '/kReleaseNotes = /,/);/p' "$source/ui/main_window.cpp" | grep -o '[0-9]、[^\\"]*' | sed 's/^[0-9]、//')
[ -n "$notes" ] || fail "no release notes found in ui/main_window.cpp"
for package in lanxi lanxi-cli lanxi-sim lanxi-plugin-dev lanxi-plugin-host; do
  doc=$root/usr/share/doc/$package
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" 2>/dev/null ||
    fail "$package has no machine-readable copyright file"
  # The latest entry is the package's own version and lists the notes the main window shows.
  latest=$(zcat "$doc/changelog.Debian.gz" 2>/dev/null | sed '/^ -- /q')
  version=$(sed -n '1s/^lanxi (\([^)]*\)).*/\1/p' <<<"$latest")
  [ "$version" = "$(field "$package" Version)" ] ||
    fail "$package is $(field "$package" Version), its changelog's latest entry '${version:-none}'"
  while read -r note; do
    grep -qF -- "$note" <<<"$latest" || fail "$package: the changelog's latest entry lacks the release note $note"
  done <<<"$notes"
done
if have lintian; then
  # Warnings fail too: one that does not apply is overridden inside the package, with its reason.
  out=$(lintian --fail-on error,warning "$work"/debs/*.deb 2>&1) || fail "lintian: $out"
else
  echo "skip: lintian not installed"
fi

# --- desktop entry, AppStream record, icons
if have desktop-file-validate; then
  out=$(desktop-file-validate "$root/usr/share/applications/io.sourceforge.lanxi.desktop" 2>&1) && [ -z "$out" ] ||
    fail "desktop-file-validate: $out"
else
  echo "skip: desktop-file-validate not installed"
fi
grep -qx 'Name\[zh_CN\]=岚汐' "$root/usr/share/applications/io.sourceforge.lanxi.desktop" || fail "no Chinese name"
if have appstreamcli; then
  out=$(appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/io.sourceforge.lanxi.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
else
  echo "skip: appstreamcli not installed"
fi
for shot in $(grep -o '<image>[^<]*</image>' "$root/usr/share/metainfo/io.sourceforge.lanxi.metainfo.xml" |
              sed 's|</image>||; s|.*/||'); do
  [ -f "$source/docs/screenshots/$shot" ] || fail "metainfo names $shot, not in docs/screenshots"
done
for size in 16 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/lanxi.png"
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$w $h" = "$size $size" ] || fail "icon ${size}x${size} is ${w}x${h}"
done

# --- user units (systemd-analyze checks that ExecStart's program exists: it names the
# extracted one in a copy)
units="$root/usr/lib/systemd/user"
for unit in lanxi.service lanxi-cli@.service; do
  grep -q '^RestartPreventExitStatus=1 2$' "$units/$unit" || fail "$unit restarts a refused sign-in"
  grep -q -- '--password-file' "$units/$unit" || fail "$unit does not read a password file"
  grep -qiE 'LANXI_PASSWORD=|^Environment=.*pass' "$units/$unit" && fail "$unit holds a password"
done
if have systemd-analyze; then
  mkdir -p "$work/units" "$work/runtime"
  chmod 700 "$work/runtime"
  for unit in lanxi.service lanxi-cli@.service; do
    sed "s|/usr/bin/|$root/usr/bin/|" "$units/$unit" >"$work/units/$unit"
  done
  cp "$work/units/lanxi-cli@.service" "$work/units/lanxi-cli@123456789.service"
  # verify reports problems as output and still exits 0 for some: any output fails.
  out=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$root/usr/share/man systemd-analyze verify --user \
        "$work/units/lanxi.service" "$work/units/lanxi-cli@.service" "$work/units/lanxi-cli@123456789.service" 2>&1)
  [ $? -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "skip: systemd-analyze not installed"
fi

# --- manual pages
for page in lanxi lanxi-cli lanxi-sim; do
  out=$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -k -man -Tutf8 -ww -z 2>&1)
  [ -z "$out" ] || fail "$page.1: $out"
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.SH EXIT STATUS' || fail "$page.1 has no exit status"
done

# --- a plugin from the kit with pkg-config alone, then through the packaged robot
export PKG_CONFIG_PATH=$root/usr/share/pkgconfig
cflags=$(pkg-config --define-prefix --cflags lanxi-plugin) || fail "pkg-config lanxi-plugin"
grep -qF -- "-I$root/usr/include" <<<"$cflags" || fail "pkg-config --cflags: $cflags"
cp -r "$root/usr/share/doc/lanxi-plugin-dev/examples" "$work/kit"
make -s -C "$work/kit" PKG_CONFIG="pkg-config --define-prefix" >"$work/make.log" 2>&1 || fail "examples: $(cat "$work/make.log")"
cat >"$work/kit/hello.c" <<'C'
#include "lanxi/plugin.h"
const char* info(void) { return "问候,1.0,我,打个招呼,你好, , "; }
const char* plugmain(const char* argument) { (void)argument; return "你好呀，我是岚汐"; }
C
# shellcheck disable=SC2086  # the flags are words
gcc -shared -fPIC -fvisibility=hidden $cflags -o "$work/kit/hello.zrp.so" "$work/kit/hello.c" || fail "gcc hello.c"
nm -D --defined-only "$work/kit/clock.zrp.so" | grep -qw plugmain || fail "clock.zrp.so exports no plugmain"

# The robot chooses the per-user folder ($XDG_DATA_HOME/lanxi) when started where there is
# no config/; the plugin is put there, enabled, before its first start.
data=$work/data
mkdir -p "$data/lanxi/plugin" "$work/home"
cp "$work/kit/clock.zrp.so" "$work/kit/hello.zrp.so" "$data/lanxi/plugin/"
printf 1 >"$data/lanxi/plugin/clock.zrp.so.ini"
printf 1 >"$data/lanxi/plugin/hello.zrp.so.ini"
"$root/usr/bin/lanxi-sim" --port 0 --quiet >"$work/sim.out" 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  fail "lanxi-sim did not start: $(cat "$work/sim.out")"
else
  mkfifo "$work/robot.in"
  (cd "$work/home" && HOME=$work/home XDG_DATA_HOME=$data LANXI_PASSWORD=lanxi-demo \
     "$root/usr/bin/lanxi-cli" --server "127.0.0.1:$port" --account 2483577968 \
     <"$work/robot.in" >"$work/robot.out" 2>&1; echo $? >"$work/robot.rc") &
  pids+=($!)
  exec 7>"$work/robot.in"
  for _ in $(seq 200); do grep -q '开启成功' "$work/robot.out" && break; sleep 0.1; done
  grep -q '开启成功' "$work/robot.out" || fail "lanxi-cli did not sign in: $(cat "$work/robot.out")"
  # One message for the example built with its Makefile, one for the plugin built with
  # pkg-config alone.
  for ask in '现在几点了？报时|现在是' '你好|你好呀，我是岚汐'; do
    curl -s -m 5 -d '{"account":"2483577968","kind":"message","uin":"2741929222","content":["'"${ask%%|*}"'"]}' \
      "http://127.0.0.1:$port/_sim/events" >/dev/null || fail "event not injected"
    for _ in $(seq 100); do
      curl -s -m 5 "http://127.0.0.1:$port/_sim/sends" | grep -qF "${ask#*|}" && break
      sleep 0.1
    done
    curl -s -m 5 "http://127.0.0.1:$port/_sim/sends" | grep -qF "${ask#*|}" ||
      fail "the kit's plugin did not answer ${ask%%|*}: $(cat "$work/robot.out")"
  done
  echo quit >&7
  exec 7>&-
  for _ in $(seq 100); do [ -s "$work/robot.rc" ] && break; sleep 0.1; done
  [ "$(cat "$work/robot.rc" 2>/dev/null)" = 0 ] || fail "lanxi-cli quit with $(cat "$work/robot.rc" 2>/dev/null)"
  # Its first start made the per-user folder, private, with the default settings files.
  for file in config/zrset.ini config/system.ini config/reply.ini config/group.ini 岚汐配置文件/qq.ini; do
    [ -f "$data/lanxi/$file" ] || fail "the per-user folder lacks $file"
  done
  [ "$(stat -c %a "$data/lanxi/config")" = 700 ] || fail "config/ of the per-user folder is not private"
  [ ! -e "$work/home/config" ] || fail "the robot wrote into the directory it was started in"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "packages: all checks passed ($(cd "$work/debs" && ls ./*.deb | tr '\n' ' '))"
