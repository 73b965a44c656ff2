#!/usr/bin/env bash
# Builds the program and starts it. Under a desktop session it opens its window; with
# --devhost it starts the development host instead and prints the page's address.
# The build puts both programs in build/bin (src/app/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
if [ "${1:-}" = "--devhost" ]; then
  shift
  exec build/bin/cindervale-devhost "$@"
fi
exec build/bin/cindervale "$@"
