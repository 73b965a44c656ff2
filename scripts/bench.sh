#!/usr/bin/env bash
# Builds the program and its benchmarks, then runs every benchmark one after another; each
# prints its figures beside its reference and whether its targets hold. Ends with status 1 when
# any benchmark missed a target or failed.
#   bash scripts/bench.sh                # all of them
#   bash scripts/bench.sh list_bench     # only the ones named
# BUILD_DIR (default build) and BUILD_TYPE (default RelWithDebInfo) choose the build.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

bash scripts/setup.sh || exit 2
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null || exit 2
ninja -C "$BUILD_DIR" || exit 2

wanted=("$@")
failed=()
# run <name> <command...>: runs one benchmark unless others were named.
run() {
  local name=$1
  shift
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then return; fi
  echo "== $name"
  "$@" || failed+=("$name")
  echo
}

# One line per benchmark.
run list_bench "$BUILD_DIR/bench/list_bench"  # list of 10,000 and 100,000 entries through the development host, against curl
run thumb_bench "$BUILD_DIR/bench/thumb_bench"  # 1,000 cached and 200 uncached thumbnails through the development host, against curl

if [ ${#failed[@]} -gt 0 ]; then
  echo "missed a target or failed: ${failed[*]}"
  exit 1
fi
