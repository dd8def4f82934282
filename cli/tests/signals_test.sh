#!/usr/bin/env bash
# quorin-cal as a process: a log reader that goes away early is an error in
# the exit status, not a kill by SIGPIPE; SIGTERM during a long paced wait ends
# the run at once with "Aborted." and status 130, and leaves no temporary file;
# a second SIGTERM during slow uploads, which the first does not stop, ends the
# program at once with status 130.
set -u
cal="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0

mkdir pipe term twice
cd pipe
"$cal" --simulate 2>/dev/null | head -c 1 >/dev/null
status=${PIPESTATUS[0]}
if [[ $status -ne 1 ]]; then
  echo "a closed log pipe: exit status $status, expected 1"
  failed=1
fi

cd ../term
"$cal" --simulate --delay 60000 --report report.json >log.txt 2>err.txt &
pid=$!
for _ in $(seq 100); do
  grep -q "DACSetChannelCal(0): OK" log.txt 2>/dev/null && break
  sleep 0.1
done
kill -TERM "$pid"
started=$SECONDS
wait "$pid"
status=$?
if [[ $status -ne 130 ]]; then
  echo "SIGTERM: exit status $status, expected 130"
  failed=1
fi
if ((SECONDS - started > 5)); then
  echo "SIGTERM: the run took $((SECONDS - started)) s to end"
  failed=1
fi
if [[ "$(tail -n 1 log.txt)" != "Aborted." ]]; then
  echo "SIGTERM: the log does not end with Aborted."
  failed=1
fi
if ! grep -q '"outcome": "interrupted"' report.json; then
  echo "SIGTERM: no report of the interrupted run"
  failed=1
fi
leftovers=$(ls -A | grep -v -x -e log.txt -e err.txt -e report.json)
if [[ -n "$leftovers" ]]; then
  echo "SIGTERM left: $leftovers"
  failed=1
fi
# 16 uploads of a second each: the run would go on to "Done." for 16 s.
cd ../twice
echo '{"latencyMs": {"upload": 1000}}' >slow-uploads.json
"$cal" --simulate=slow-uploads.json >log.txt 2>err.txt &
pid=$!
for _ in $(seq 300); do
  grep -q "Uploading cal files..." log.txt 2>/dev/null && break
  sleep 0.1
done
kill -TERM "$pid"
# Apart, so that the second is not merged with the first while it is pending.
sleep 0.3
kill -TERM "$pid"
started=$SECONDS
wait "$pid"
status=$?
if [[ $status -ne 130 ]]; then
  echo "two SIGTERMs during the uploads: exit status $status, expected 130"
  failed=1
fi
if ((SECONDS - started > 5)); then
  echo "two SIGTERMs during the uploads: the program took $((SECONDS - started)) s to end"
  failed=1
fi
if grep -q "^Done.$" log.txt; then
  echo "two SIGTERMs during the uploads: the run went on to Done."
  failed=1
fi

((failed == 0)) && echo "signals: closed pipe, SIGTERM and a second SIGTERM end as they should"
exit $failed
