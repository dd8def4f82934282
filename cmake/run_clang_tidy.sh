#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over the given sources, as many
# at once as the machine has cores; any finding fails. Usage:
#   run_clang_tidy.sh CLANG_TIDY BUILD_DIR SOURCE...
set -u
tidy="$1"
build="$2"
shift 2
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
printf '%s\n' "$@" | xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet --warnings-as-errors='*' \
  >"$log" 2>&1
status=$?
grep -E 'warning:|error:' -A3 "$log" || true
if ((status != 0)); then
  echo "clang-tidy found the above in the program's sources"
  exit 1
fi
echo "clang-tidy: $# sources clean"
