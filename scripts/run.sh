#!/usr/bin/env bash
# Builds Tolvasse and starts it. Arguments are passed to the program (e.g. a .vspace file).
# Without a display it starts a virtual one (Xvfb) and says so.
#
# Builds only the program, in its own tree (build/run): no tests, benchmarks or -Werror,
# whatever the test command's trees hold. A second call rebuilds nothing that is current and
# reinstalls nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVASSE_SHELL=ON \
  -DBUILD_TESTING=OFF -DTOLVASSE_BENCH=OFF -DTOLVASSE_FUZZ=OFF -DTOLVASSE_SANITIZE=OFF \
  -DTOLVASSE_WERROR=OFF >/dev/null
cmake --build build/run --target tolvasse -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tolvasse on a virtual display (Xvfb); nothing will be visible."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- build/run/tolvasse "$@"
fi
exec build/run/tolvasse "$@"
