#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/.
# build/ is configured once, when it has no cache yet (or when BUILD_TYPE names a type); after
# that ninja re-runs CMake by itself when a CMakeLists.txt changes. So building again leaves the
# folder as it was configured (its build type, a compiler launcher) and costs a moment when
# nothing changed, also while its tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ ! -f build/CMakeCache.txt ] || [ -n "${BUILD_TYPE:-}" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
ninja -C build
