#!/bin/sh
# One board on a production line: calibrate it, keep its record and its event
# stream under its serial number, and route it on quorin-cal's exit status.
#
#   docs/line-station.sh SERIAL [quorin-cal options...]
#
# QUORIN_CAL names the program (default: quorin-cal on the PATH); RECORDS the
# folder the records go into (default: records). The last line says where the
# board goes; the script's own exit status is quorin-cal's.
set -u

serial=${1:?usage: line-station.sh SERIAL [quorin-cal options...]}
shift
quorin_cal=${QUORIN_CAL:-quorin-cal}
records=${RECORDS:-records}
mkdir -p "$records" || exit 4
# A record folder is always new: a board calibrated again gets the next one.
run="$records/$serial"
n=1
while [ -e "$run" ]; do
  n=$((n + 1))
  run="$records/$serial-$n"
done

"$quorin_cal" --exit-codes line --serial "$serial" --record "$run" \
  --events "$run.events.jsonl" "$@"
status=$?

case $status in
  0) echo "$serial: PASS - to packing" ;;
  1) echo "$serial: FAIL - to rework (see $run/report.json)" ;;
  2) echo "$serial: USAGE - nothing was touched; fix the script or its options" ;;
  3) echo "$serial: INDETERMINATE - to the lab for a closer look" ;;
  4) echo "$serial: STATION - stop the line and fix the bench; the board is not judged" ;;
  130) echo "$serial: INTERRUPTED - calibrate it again" ;;
  *) echo "$serial: UNKNOWN STATUS $status - stop the line" ;;
esac
exit $status
