#!/usr/bin/env bash
# quorin-cal as a process: a log reader that goes away early is an error in
# the exit status, not a kill by SIGPIPE; SIGTERM or SIGHUP (a closing
# terminal) during a long paced wait ends the run at once with "Aborted." and
# status 130, and leaves no temporary file; a second SIGTERM during slow
# uploads, which the first does not stop, ends the program at once with status
# 130; started with standard output and error closed, the report is still the
# report; at the file size limit a write fails with the file's name instead of
# the signal ending the process.
set -u
cal="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0

mkdir pipe twice
cd pipe
"$cal" --simulate 2>/dev/null | head -c 1 >/dev/null
status=${PIPESTATUS[0]}
if [[ $status -ne 1 ]]; then
  echo "a closed log pipe: exit status $status, expected 1"
  failed=1
fi

for signal in TERM HUP; do
  mkdir "../$signal"
  cd "../$signal"
  "$cal" --simulate --delay 60000 --report report.json >log.txt 2>err.txt &
  pid=$!
  for _ in $(seq 100); do
    grep -q "DACSetChannelCal(0): OK" log.txt 2>/dev/null && break
    sleep 0.1
  done
  kill -"$signal" "$pid"
  started=$SECONDS
  wait "$pid"
  status=$?
  if [[ $status -ne 130 ]]; then
    echo "SIG$signal: exit status $status, expected 130"
    failed=1
  fi
  if ((SECONDS - started > 5)); then
    echo "SIG$signal: the run took $((SECONDS - started)) s to end"
    failed=1
  fi
  if [[ "$(tail -n 1 log.txt)" != "Aborted." ]]; then
    echo "SIG$signal: the log does not end with Aborted."
    failed=1
  fi
  if ! grep -q '"outcome": "interrupted"' report.json; then
    echo "SIG$signal: no report of the interrupted run"
    failed=1
  fi
  leftovers=$(ls -A | grep -v -x -e log.txt -e err.txt -e report.json)
  if [[ -n "$leftovers" ]]; then
    echo "SIG$signal left: $leftovers"
    failed=1
  fi
done

mkdir ../closed
cd ../closed
"$cal" --simulate --channels 0 --report report.json >&- 2>&-
status=$?
if [[ $status -ne 0 || "$(head -c 1 report.json)" != "{" ]] ||
  ! grep -q '"outcome": "completed"' report.json || grep -q '^Configuring' report.json; then
  echo "closed standard output and error: exit status $status, the report begins: $(head -c 40 report.json)"
  failed=1
fi

mkdir ../limit
cd ../limit
(
  ulimit -f 20
  "$cal" --simulate --channels 0-1 --report report.json >log.txt 2>err.txt
)
status=$?
if [[ $status -ne 1 ]] || ! grep -q "Stream write error: Cal0.txt: File too large" err.txt; then
  echo "a file size limit: exit status $status, expected 1 with the file named: $(cat err.txt)"
  failed=1
fi
leftovers=$(ls -A | grep -v -x -e log.txt -e err.txt -e report.json)
if [[ -n "$leftovers" ]]; then
  echo "a file size limit left: $leftovers"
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

((failed == 0)) && echo "signals: closed pipe, SIGTERM, SIGHUP, a second SIGTERM, closed descriptors and the size limit end as they should"
exit $failed
