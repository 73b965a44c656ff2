#!/usr/bin/env bash
# clang-format with the repository's .clang-format over the project's own C++ sources: the
# .cpp/.hpp/.h/.cc/.c files below src/, config/, tools/, tests/, bench/ and fuzz/, leaving out
# node_modules and build trees (any folder holding a CMakeCache.txt, where generated sources go).
#
#   bash scripts/format.sh           rewrites every one of them in place
#   bash scripts/format.sh --check   changes nothing; ends with 1 naming each file that differs
#                                    (what `ctest -L lint` runs), 2 when it cannot run
#   bash scripts/format.sh --list    prints the files it covers
set -uo pipefail
cd "$(dirname "$0")/.."

FOLDERS=(src config tools tests bench fuzz)
mode=${1:-}
case "$mode" in
  ""|--check|--list) ;;
  *) echo "usage: bash scripts/format.sh [--check|--list]" >&2; exit 2 ;;
esac

# The version of setup.sh's package first: another version may lay the same code out otherwise.
format=""
for name in clang-format-14 clang-format; do
  if command -v "$name" >/dev/null 2>&1; then format=$(command -v "$name"); break; fi
done
if [ -z "$format" ] && [ "$mode" != --list ]; then
  echo "format: clang-format not found (bash scripts/setup.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(find "${FOLDERS[@]}" -type d \
    \( -name node_modules -o -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' \) \
    -print | LC_ALL=C sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no files to check" >&2
  exit 2
fi

case "$mode" in
  --list)
    printf '%s\n' "${files[@]}" ;;
  "")
    exec "$format" -i --style=file "${files[@]}" ;;
  --check)
    # Every place that differs (clang-format goes on past the first file), then the files.
    out=$("$format" --dry-run -Werror --style=file "${files[@]}" 2>&1)
    rc=$?
    if [ $rc -eq 0 ]; then
      echo "format: ${#files[@]} files, all formatted"
      exit 0
    fi
    printf '%s\n' "$out"
    mapfile -t differ < <(printf '%s\n' "$out" |
      sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | uniq)
    if [ ${#differ[@]} -eq 0 ]; then
      echo "format: clang-format ended with $rc" >&2
      exit 2
    fi
    echo "format: ${#files[@]} files; ${#differ[@]} differ from .clang-format" \
      "(bash scripts/format.sh rewrites them):"
    printf '  %s\n' "${differ[@]}"
    exit 1 ;;
esac
