#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libsodium-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libdbusmenu-glib-dev dbus-daemon
  xvfb xauth xdotool imagemagick dbus-x11 fonts-ipafont-gothic
  chromium chromium-driver
  minisign time unzip
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js comes with the machine; Debian's own nodejs conflicts with it, so it is only installed where none is.
if ! command -v node >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

# Page build and browser tests.
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --no-audit --no-fund 2>/dev/null || npm install --no-audit --no-fund
  fi
fi
