#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libsodium-dev libbrotli-dev brotli zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libdbusmenu-glib-dev dbus-daemon
  xvfb xauth xdotool imagemagick librsvg2-bin dbus-x11 fonts-ipafont-gothic
  chromium chromium-driver
  minisign time unzip util-linux
  clang-tidy clang-format python3
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg
)

# A stamp of the last run that found everything installed, keyed on this script and the npm
# package files: while none of them changed and no Debian package was installed or removed
# since, nothing is asked of dpkg, apt or npm.
STAMP=node_modules/.cindervale-setup
NPM_STAMP=node_modules/.cindervale-npm
npm_key=$(cat package.json package-lock.json 2>/dev/null | sha256sum | cut -d' ' -f1)
key=$(cat scripts/setup.sh package.json package-lock.json 2>/dev/null | sha256sum | cut -d' ' -f1)
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$key" ] && [ "$STAMP" -nt /var/lib/dpkg/status ] &&
  command -v node >/dev/null 2>&1; then
  exit 0
fi

SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
# One dpkg-query for all of them; the names it does not report installed are missing.
mapfile -t missing < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>&1 |
  awk 'BEGIN { for (i = 1; i < ARGC; i++) want[i] = ARGV[i]; n = ARGC; ARGC = 1 }
       /^ii / { ok[$2] = 1 }
       END { for (i = 1; i < n; i++) if (!ok[want[i]]) print want[i] }' "${PACKAGES[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js comes with the machine; Debian's own nodejs conflicts with it, so it is only installed where none is.
if ! command -v node >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

# Page build and browser tests.
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ "$(cat "$NPM_STAMP" 2>/dev/null)" != "$npm_key" ]; then
    npm ci --no-audit --no-fund 2>/dev/null || npm install --no-audit --no-fund
    echo "$npm_key" > "$NPM_STAMP"
  fi
  echo "$key" > "$STAMP"
fi
