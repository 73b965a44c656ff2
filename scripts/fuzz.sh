#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each one for a
# bounded time on a copy of its seed corpus. Ends with 1 when a target found a crash, a leak or
# a broken check (the input lands in build-fuzz/fuzz-runs/<target>/artifacts/).
#   bash scripts/fuzz.sh [seconds per target, default 60] [target ...]
# FUZZ_JOBS targets run at once (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-1}"
clang_cxx="${CLANG_CXX:-clang++-16}"
clang_c="${CLANG_C:-clang-16}"

# clang and its fuzzer runtime are not part of the usual setup: installed here when missing.
bash scripts/setup.sh
if ! command -v "$clang_cxx" >/dev/null 2>&1 ||
  ! dpkg-query -W -f='${db:Status-Abbrev}' libclang-rt-16-dev 2>/dev/null | grep -q '^ii'; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
    clang-16 libclang-rt-16-dev
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="$clang_cxx" -DCMAKE_C_COMPILER="$clang_c" >/dev/null
ninja -C build-fuzz -j "${BUILD_JOBS:-3}" cv_fuzz_targets

if [ "$#" -eq 0 ]; then
  set -- $(ls fuzz/corpus)
fi

run_one() {
  local name="$1" seconds="$2"
  local work="build-fuzz/fuzz-runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$name"/* "$work/corpus/"
  if build-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
      >"$work/log" 2>&1; then
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}') runs, no finding"
  else
    echo "$name: FOUND, see $work/log and $work/artifacts/"
    return 1
  fi
}
export -f run_one

status=0
printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds" || status=1
exit "$status"
