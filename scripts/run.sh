#!/usr/bin/env bash
# Builds Tolvasse and starts it. Arguments are passed to the program (e.g. a .vspace file).
# Without a display it starts a virtual one (Xvfb) and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tolvasse on a virtual display (Xvfb); nothing will be visible."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- build/release/tolvasse "$@"
fi
exec build/release/tolvasse "$@"
