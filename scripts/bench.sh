#!/usr/bin/env bash
# Builds the program and its benchmarks, then runs every benchmark one after another; each
# prints its figures beside its goals and ends with 0 when it meets them all, 1 when it misses
# one, 2 when it could not run. Ends with status 1 when any benchmark missed a goal or failed.
#   bash scripts/bench.sh                          # all of them
#   bash scripts/bench.sh list_bench small_files_bench   # only the ones named
# BUILD_DIR (default build) and BUILD_TYPE (default RelWithDebInfo) choose the build.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

bash scripts/setup.sh || exit 2
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null || exit 2
ninja -C "$BUILD_DIR" || exit 2

wanted=("$@")
known=(list_bench window_list_bench startup_bench transfer_bench small_files_bench thumb_bench explorer_bench thumbnail_page_bench media_bench)
for name in "${wanted[@]}"; do
  [[ " ${known[*]} " == *" $name "* ]] || { echo "no benchmark named $name (${known[*]})"; exit 2; }
done
failed=()
# run <name> <command...>: runs one benchmark unless others were named.
run() {
  local name=$1
  shift
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then return; fi
  echo "== $name"
  local start=$SECONDS
  "$@"
  local status=$?
  echo "-- $name: exit $status after $((SECONDS - start)) s"
  [ $status -eq 0 ] || failed+=("$name")
  echo
}

# list of 10,000 and 100,000 entries through the development host, against curl; the host's
# memory after four listings at once
run list_bench "$BUILD_DIR/bench/list_bench"
# list of 10,000 and 100,000 entries in the real window under Xvfb, timed in the page, against
# curl
run window_list_bench "$BUILD_DIR/bench/window_list_bench"
# start-up of the real window under Xvfb: the page's first command and the web process's private
# memory, against a bare WebKitGTK window showing the same page
run startup_bench "$BUILD_DIR/bench/startup_bench"
# download and chunked upload of 1 GiB by the core, against curl: throughput, peak memory and
# the uploaded file checked
run transfer_bench "$BUILD_DIR/bench/transfer_bench"
# 1,000 small files uploaded through the development host with a page-like event reader,
# against curl
run small_files_bench "$BUILD_DIR/bench/small_files_bench"
# 1,000 cached and 200 uncached thumbnails through the development host, against curl
run thumb_bench "$BUILD_DIR/bench/thumb_bench"
# the explorer's rendering of 1,000 and 10,000 entries in Chromium
run explorer_bench node bench/explorer_bench.mjs
# thumbnail mode in Chromium: a 10,000-entry folder with cached thumbnails, and a scroll step
run thumbnail_page_bench node bench/thumbnail_bench.mjs
# the 4 MiB media answer against a floor proxy built into the benchmark; 16 clients seeking at
# once
run media_bench "$BUILD_DIR/bench/media_bench"

if [ ${#failed[@]} -gt 0 ]; then
  echo "missed a goal or failed: ${failed[*]}"
  exit 1
fi
echo "every benchmark met its goals"
