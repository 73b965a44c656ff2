#!/usr/bin/env bash
# Builds the program and starts it. Under a desktop session it opens its window; with
# --devhost it starts the development host instead and prints the page's address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
if [ "${1:-}" = "--devhost" ]; then
  shift
  exec build/src/cindervale-devhost "$@"
fi
exec build/src/cindervale "$@"
