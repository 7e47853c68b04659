#!/usr/bin/env bash
# Builds Tolvasse and starts it. Arguments are passed to the program (e.g. a .vspace file).
# Without a display it starts a virtual one (Xvfb) and says so.
#
# Builds only the program, in its own tree (build/run): no tests, benchmarks or -Werror,
# whatever the test command's trees hold. A second call rebuilds nothing that is current and
# reinstalls nothing.
#
# The program runs from the user's home folder, not from the checkout: a space named by a
# relative path (the page's own fallback when the system names no Documents folder, or a
# relative argument resolved later by the host) would otherwise land inside the clone, where
# `git clean` deletes it. Relative arguments are made absolute against the caller's folder
# first, so they still name the file the caller meant.
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVASSE_SHELL=ON \
  -DBUILD_TESTING=OFF -DTOLVASSE_BENCH=OFF -DTOLVASSE_FUZZ=OFF -DTOLVASSE_SANITIZE=OFF \
  -DTOLVASSE_WERROR=OFF >/dev/null
cmake --build build/run --target tolvasse -j "$(nproc)"

args=()
for a in "$@"; do
  case $a in
    /* | -*) args+=("$a") ;;     # absolute paths and the program's own options
    *) args+=("$caller/$a") ;;
  esac
done
program=$root/build/run/tolvasse
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cd "${home:-/}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tolvasse on a virtual display (Xvfb); nothing will be visible."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$program" ${args[@]+"${args[@]}"}
fi
exec "$program" ${args[@]+"${args[@]}"}
