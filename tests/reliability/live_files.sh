#!/usr/bin/env bash
# A transcript is appended to line by line, each line written in two parts,
# while collect runs again and again. Once the writer is done, every line is
# counted once and no line is lost.
source "$(dirname "$0")/common.sh"
lines=${LINES_TO_WRITE:-300}
generate_data 9 1 1 0.1 3
live="$work/data/claude/projects/live/session.jsonl"
mkdir -p "$(dirname "$live")"

writer() {
  for i in $(seq "$lines"); do
    line=$(printf '{"type":"assistant","timestamp":"%s","message":{"model":"x","usage":{"input_tokens":%d,"output_tokens":0}}}' \
      "$(date -u +%FT%T.%3NZ)" "$i")
    half=$(( ${#line} / 2 ))
    printf '%s' "${line:0:$half}" >> "$live"   # cut mid-write
    sleep 0.01
    printf '%s\n' "${line:$half}" >> "$live"
  done
  touch "$work/writer-done"
}

writer &
collects=0
while [ ! -f "$work/writer-done" ]; do
  "$tallyglow" collect --provider claude > /dev/null || fail "collect failed while the file was written"
  collects=$((collects + 1))
done
wait
"$tallyglow" collect --provider claude > /dev/null
expected=$(( lines * (lines + 1) / 2 ))
got=$(sqlite3 "$db" "SELECT COUNT(*) || ' ' || SUM(input_tokens) FROM usage_events WHERE source_file = '$live'")
[ "$got" = "$lines $expected" ] || fail "expected $lines events of $expected tokens, got $got"
echo "live files: $lines lines written in halves during $collects collects, each counted once"
