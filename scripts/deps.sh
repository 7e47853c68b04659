#!/usr/bin/env bash
# Installs what building, running and testing Tolvasse needs on Debian 12 (run as root, or
# with sudo available). Idempotent: installs only what is missing, so a second call needs
# neither the package archive nor the npm registry.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libargon2-dev libssl-dev nlohmann-json3-dev libbrotli-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  xvfb xauth openbox xdotool x11-utils dbus dbus-x11 dbus-user-session imagemagick
  xcompmgr  # the screen cases run once more under a compositing manager
  fonts-wqy-microhei  # Chinese glyphs for the page (Debian 12 has no CJK font by default)
  python3 python3-gi gir1.2-gtk-3.0
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine that already has a newer Node.js (not from Debian) keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages, by the build's own rule (cmake/npm_ci.cmake): `npm ci` only where
# node_modules was not installed from the current lock file.
for dir in web tests/e2e; do
  cmake -DDIR="$here/$dir" -DNPM="$(command -v npm)" -P "$here/cmake/npm_ci.cmake"
done
