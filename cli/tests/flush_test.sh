#!/usr/bin/env bash
# quorin-cal's record and report reach the disk before it reports success, as a
# trace of its system calls shows: each file is flushed before the rename that
# puts it in place, the folder that holds it after, the record folder's own
# name last, all before the process ends with status 0. The correction files
# of the working folder are not flushed (they go to the board at once).
set -u
cal="$1"
if ! command -v strace >/dev/null; then
  echo "strace is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! strace -f -o probe.txt true 2>/dev/null; then
  echo "this machine does not let a process trace another"
  exit 77
fi
# LeakSanitizer cannot work under a tracer and ends the process instead: the
# sanitizer build's leak check is left to every other test.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -y -qq -o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2,exit_group \
  "$cal" --simulate --channels 0-1 --report r.json --record rec >log.txt 2>err.txt
status=$?
failed=0
fail() {
  echo "$1"
  failed=1
}
((status == 0)) || fail "quorin-cal ended with status $status: $(cat err.txt)"
here="$(pwd -P)"
# The line number of the first line matching an extended regular expression; 0 when none.
first() { grep -n -E -m1 "$1" trace.txt | cut -d: -f1 || true; }
last() { grep -n -E "$1" trace.txt | tail -n 1 | cut -d: -f1 || true; }
ended=$(first 'exit_group\(0\)')
[[ -n "$ended" ]] || fail "no exit_group(0) in the trace"
for file in rec/Cal0.txt rec/Cal1.txt rec/log.txt rec/certificate.html rec/report.json r.json; do
  folder=$(dirname "$file")
  name=$(basename "$file")
  temporary="\\.${name//./\\.}\\.[0-9]+\\.[0-9A-F]+\\.tmp"
  renamed=$(first "rename.*\"([^\"]*/)?${temporary}\", \"(\\./)?${file//./\\.}\"")
  if [[ -z "$renamed" ]]; then
    fail "$file: no rename into place"
    continue
  fi
  flushed=$(first "f(data)?sync\\([0-9]+<${here}/(${folder}/)?${temporary}>\\)")
  [[ -n "$flushed" && "$flushed" -lt "$renamed" ]] || fail "$file: not flushed before its rename"
  [[ "$folder" == "." ]] && folder_path="$here" || folder_path="$here/$folder"
  folder_flushed=$(last "fsync\\([0-9]+<${folder_path}>\\)")
  [[ -n "$folder_flushed" && "$folder_flushed" -gt "$renamed" ]] ||
    fail "$file: its folder was not flushed after the rename"
  [[ -z "$ended" || "$renamed" -lt "$ended" ]] || fail "$file: put in place after the end"
done
report=$(first 'rename.*"rec/report\.json"')
name_flushed=$(last "fsync\\([0-9]+<${here}>\\)")
[[ -n "$report" && -n "$name_flushed" && "$name_flushed" -gt "$report" && "$name_flushed" -lt "${ended:-0}" ]] ||
  fail "the record folder's name was not flushed after its last file, before the end"
if grep -q -E "fsync\\([0-9]+<${here}/\\.Cal" trace.txt; then
  fail "a correction file of the working folder was flushed"
fi
((failed == 0)) && echo "flush: every file of the record and the report on the disk before the end"
((failed == 0)) || cat trace.txt
exit $failed
