#!/usr/bin/env bash
# The window under keys as an X server delivers them: Xvfb, and xdotool typing
# through XTEST into the focused window, as an operator's keyboard would.
#
#   real_keys_test.sh QUORIN QUORIN_CAL
#
# A run shows from outside: it holds the working folder's lock while it goes
# and leaves Cal0.txt to CalF.txt behind. The files also show the range: the
# window opens on ±5V, and quorin-cal writes such files for it.
set -u
quorin="$1"
quorin_cal="$2"
for tool in Xvfb xdotool flock; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: no $tool"
    exit 77
  fi
done

work="$(mktemp -d)"
app=""
server=""
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# An X server of the test's own, on a display it picks itself and names once
# it takes connections (no guessing at free numbers, no race with another).
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
server=$!
for _ in $(seq 300); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
if [[ ! -s $work/display ]]; then
  echo "Xvfb did not start"
  cat "$work/xvfb.log"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
unset XAUTHORITY
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# What runs on ±5V and on 0-5V write. The simulated reference's noise moves a
# table by a count or two from run to run, a range by hundreds: a table is
# taken as ±5V's when its codes at three points are within 8 counts of it.
mkdir -p "$work/expected" "$work/unipolar" "$work/run" "$work/config/quorin"
(cd "$work/expected" && "$quorin_cal" --simulate >/dev/null) &&
  (cd "$work/unipolar" && "$quorin_cal" --simulate --range 0-5V >/dev/null) || {
  echo "quorin-cal --simulate failed"
  exit 1
}
codeAt() { # FILE LINE: the code on that line, in decimal
  local text
  text="$(sed -n "${2}p" "$1" | tr -d '$\r')"
  echo $((16#${text:-0}))
}
sameRange() { # TABLE EXPECTED
  local line difference
  [[ -e $1 ]] || return 1
  for line in 4097 32769 61441; do
    difference=$(($(codeAt "$1" $line) - $(codeAt "$2" $line)))
    ((difference >= -8 && difference <= 8)) || return 1
  done
}
if sameRange "$work/unipolar/Cal0.txt" "$work/expected/Cal0.txt"; then
  echo "0-5V's table passes for ±5V's: the check could not fail"
  exit 1
fi

# 150 ms after each of the sixteen identity loads: a run lasts long enough for
# its lock to be seen.
printf 'InterChannelDelay=dword:96\n' >"$work/config/quorin/settings"

cd "$work/run"
# Under AddressSanitizer: libxkbcommon-x11 copies an X atom's name with
# strndup from a reply that holds no NUL after it, which strict string checks
# take for an overread (strndup reads no further than its bound). The check
# stays on for everything else.
sanitizer="${ASAN_OPTIONS:+$ASAN_OPTIONS:strict_string_checks=0}"
XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb ASAN_OPTIONS="$sanitizer" \
  "$quorin" --simulate >"$work/window.log" 2>&1 &
app=$!
window=""
for _ in $(seq 300); do
  window="$(xdotool search --pid "$app" --onlyvisible 2>/dev/null | head -n 1)"
  [[ -n $window ]] && break
  sleep 0.1
done
if [[ -z $window ]]; then
  echo "the window did not show on $DISPLAY"
  cat "$work/window.log" "$work/xvfb.log"
  exit 1
fi
xdotool windowfocus --sync "$window"

folderFree() { flock -n . true; }

# keys KEY... then, when a run is expected, waits for it to start and end and
# checks its files against ±5V's.
runAfterKeys() {
  local what="$1"
  shift
  rm -f Cal?.txt
  xdotool key --delay 100 "$@"
  local started=0
  for _ in $(seq 300); do
    if ! folderFree; then
      started=1
      break
    fi
    [[ -e CalF.txt ]] && started=1 && break
    sleep 0.1
  done
  if ((!started)); then
    fail "$what: no run started"
    return
  fi
  for _ in $(seq 600); do
    folderFree && break
    sleep 0.1
  done
  local k
  for k in 0 1 2 3 4 5 6 7 8 9 A B C D E F; do
    if ! sameRange "Cal$k.txt" "$work/expected/Cal$k.txt"; then
      fail "$what: Cal$k.txt is not what a run on ±5V writes"
      return
    fi
  done
  echo "ok: $what"
}

# Go has the focus from the start.
runAfterKeys "Return on Go" Return
# While the run went, Go was disabled; the focus must not have landed where
# the next Space changes the range.
runAfterKeys "Space on Go after a run" space
runAfterKeys "Space again" space
# Tab from Go, Space there, and back to Go: whatever took the Space, the range
# is the one the window shows.
runAfterKeys "Tab, Space, Shift+Tab, Return" Tab space shift+Tab Return

exit "$failed"
