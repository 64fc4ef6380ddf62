#!/usr/bin/env bash
# Four processes run collect, report today --json and generate heatmap on one
# database for SECONDS (default 30) while a transcript grows. No command may
# fail, and the result must equal one clean collect over the final files.
source "$(dirname "$0")/common.sh"
seconds=${1:-30}
generate_data 5 8 4 1 20
grow="$work/data/claude/projects/live/growing.jsonl"
mkdir -p "$(dirname "$grow")"

writer() {
  local i=0 end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    i=$((i + 1))
    printf '{"type":"assistant","requestId":"r%d","timestamp":"%s","message":{"id":"m%d","model":"x","usage":{"input_tokens":%d,"output_tokens":1}}}\n' \
      "$i" "$(date -u +%FT%T.%3NZ)" "$i" "$i" >> "$grow"
    sleep 0.05
  done
}

worker() {
  local name=$1 runs=0 end=$((SECONDS + seconds))
  shift
  while [ $SECONDS -lt $end ]; do
    if ! "$tallyglow" "$@" > /dev/null 2>> "$work/$name.err"; then echo "$name" >> "$work/failures"; fi
    runs=$((runs + 1))
  done
  echo "$runs" > "$work/$name.runs"
}

writer &
worker collect-a collect &
worker collect-b collect &
worker today report today --json &
worker generate generate heatmap --output-dir "$work/docs" &
wait

"$tallyglow" collect > /dev/null
"$tallyglow" report daily --days 30 --json | grep -v generated_at > "$work/after.json"
rm -f "$db"
"$tallyglow" collect > /dev/null
"$tallyglow" report daily --days 30 --json | grep -v generated_at > "$work/clean.json"

echo "runs: collect $(cat "$work/collect-a.runs") + $(cat "$work/collect-b.runs"), report $(cat "$work/today.runs"), generate $(cat "$work/generate.runs") in ${seconds}s; lines written: $(wc -l < "$grow")"
if [ -s "$work/failures" ]; then
  cat "$work"/*.err >&2
  fail "$(wc -l < "$work/failures") commands failed"
fi
diff "$work/after.json" "$work/clean.json" > /dev/null || fail "the result differs from a clean collect"
echo "concurrency: 0 failures, result equals a clean collect"
