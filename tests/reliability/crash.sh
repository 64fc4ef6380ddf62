#!/usr/bin/env bash
# Kills a cold collect with SIGKILL at random moments KILLS times (default 50).
# After each kill the database passes PRAGMA integrity_check, and one more
# collect gives exactly the generator's totals.
source "$(dirname "$0")/common.sh"
kills=${KILLS:-50}
# The medium benchmark set by default; CRASH_MB scales it down for quick runs.
scale=${CRASH_MB:-160}
generate_data 21 "$scale" $((scale * 7 / 16)) $((scale / 8)) 120

start=$(date +%s%N)
"$tallyglow" collect > /dev/null
cold_ms=$(( ($(date +%s%N) - start) / 1000000 ))
"$tallyglow" report daily --days 121 > "$work/report.txt"
diff -q "$work/report.txt" "$work/data/expected.txt" > /dev/null || fail "a clean collect does not give the expected totals"

survived=0
for k in $(seq "$kills"); do
  rm -f "$db" "$db-journal"
  "$tallyglow" collect > /dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$cold_ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", ms * (r / 32767) / 1000 }')"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -f "$db" ]; then
    check=$(sqlite3 "$db" "PRAGMA integrity_check")
    [ "$check" = ok ] || fail "kill $k: integrity_check says $check"
  fi
  "$tallyglow" collect > /dev/null || fail "kill $k: the next collect failed"
  "$tallyglow" report daily --days 121 > "$work/report.txt"
  diff -q "$work/report.txt" "$work/data/expected.txt" > /dev/null || fail "kill $k: totals differ after the next collect"
  survived=$((survived + 1))
done
echo "crash: $survived kills survived (cold collect ${cold_ms} ms), integrity ok and totals exact after each"
