#!/usr/bin/env bash
# quorin-cal on a production line, as a process: the line's script of docs/
# routes a board on every exit status of the table, run against the example
# benches; the event stream on standard output of a run killed halfway keeps
# whole lines and no end line; on a pseudo-terminal the progress line appears
# and the log reads as it does without it.
set -u
cal="$1"
source_dir="$2"
command -v python3 >/dev/null || exit 77
command -v script >/dev/null || exit 77
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
benches="$source_dir/sim/benches"
station="$source_dir/docs/station-example.toml"
mkdir -p bin
ln -s "$cal" bin/quorin-cal
export PATH="$PWD/bin:$PATH"

# One board per status of the table, each in a folder of its own.
route() {
  local expected="$1" word="$2"
  shift 2
  mkdir -p "status-$expected"
  (cd "status-$expected" && "$source_dir/docs/line-station.sh" "SN-$expected" "$@" \
    >out.txt 2>err.txt)
  local status=$?
  if [[ $status -ne $expected ]] || ! grep -q "^SN-$expected: $word" "status-$expected/out.txt"; then
    echo "line-station.sh $*: exit status $status, expected $expected ($word)"
    tail -n 3 "status-$expected/out.txt" "status-$expected/err.txt"
    failed=1
  fi
}
route 0 PASS --simulate --verify --tolerance 2
route 1 FAIL "--simulate=$benches/nonlinear.json" --verify --tolerance 1
route 2 USAGE --simulate --range 7
route 3 INDETERMINATE --simulate --channels 0-3 --verify --tolerance 2 --decision guarded \
  --station "$station" --allow-overdue-reference
route 4 STATION "--simulate=$benches/reference-failing.json"
# An operator's Ctrl-C during a paced wait.
mkdir status-130
(
  cd status-130
  "$source_dir/docs/line-station.sh" SN-130 --simulate --delay 60000 >out.txt 2>err.txt &
  script_pid=$!
  for _ in $(seq 100); do
    grep -q "DACSetChannelCal(0): OK" out.txt 2>/dev/null && break
    sleep 0.1
  done
  pkill -INT -P "$script_pid" -x quorin-cal
  wait "$script_pid"
  status=$?
  if [[ $status -ne 130 ]] || ! grep -q "^SN-130: INTERRUPTED" out.txt; then
    echo "line-station.sh interrupted: exit status $status, expected 130"
    exit 1
  fi
) || failed=1
# The records and streams are named for the boards.
for n in 0 1 3 4; do
  [[ -f "status-$n/records/SN-$n/report.json" && -f "status-$n/records/SN-$n.events.jsonl" ]] || {
    echo "status $n: no record or stream under the serial number"
    failed=1
  }
done

# The event stream of a run killed halfway: every line whole, no end line.
mkdir killed
cd killed
"$cal" "--simulate=$benches/example.json" --events - >events.jsonl 2>log.txt &
pid=$!
for _ in $(seq 100); do
  grep -q "DACSetChannelCal(1): OK" log.txt 2>/dev/null && break
  sleep 0.1
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
python3 - events.jsonl <<'PY' || failed=1
import json, sys
text = open(sys.argv[1]).read()
assert text.endswith("\n"), "a line cut short"
lines = [json.loads(line) for line in text.splitlines()]
assert lines[0]["type"] == "start", lines[0]
assert [l["seq"] for l in lines] == list(range(1, len(lines) + 1)), "the sequence is broken"
assert any(l["type"] == "identityLoad" for l in lines), "killed before the identity loads"
assert all(l["type"] != "end" for l in lines), "an end line in a killed run"
PY
cd ..

# The progress line on a pseudo-terminal, and the log as it is without one.
mkdir tty plain
(cd plain && "$cal" --simulate --channels 0-3 --delay 300 >log.txt 2>err.txt) || failed=1
(cd tty && script -qfec "'$cal' --simulate --channels 0-3 --delay 300" typescript \
  >/dev/null 2>&1) || failed=1
python3 - tty/typescript plain/log.txt <<'PY' || failed=1
import sys
import re
raw = open(sys.argv[1], encoding="utf-8", newline="").read()
plain = open(sys.argv[2], encoding="utf-8", newline="").read().splitlines()
assert "quorin-cal: loading 1-to-1, channel 2 of 4" in raw, "no progress line"
assert ", waiting " in raw and " left" in raw, "no countdown or estimate"
# What the terminal shows: a carriage return goes back to the line's start.
shown, line, col = [], [], 0
for c in raw.replace("\r\n", "\n"):
    if c == "\n":
        shown.append("".join(line).rstrip()); line, col = [], 0
    elif c == "\r":
        col = 0
    else:
        if col < len(line): line[col] = c
        else: line.append(c)
        col += 1
if "".join(line).strip(): shown.append("".join(line).rstrip())
# script may add its own first and last lines; the log is the lines between.
# The elapsed times of the loads and uploads differ from run to run.
timing = lambda lines: [re.sub(r"^\([0-9.]+sec\)$", "(time)", l) for l in lines]
shown, plain = timing(shown), timing(plain)
start = shown.index(plain[0])
assert shown[start:start + len(plain)] == plain, (shown, plain)
assert not "".join(line).strip(), "the progress line was left on the screen"
PY

# Without a terminal nothing of it: standard error is empty.
if [[ -s plain/err.txt ]]; then
  echo "standard error of a run without a terminal:"
  cat plain/err.txt
  failed=1
fi
exit $failed
