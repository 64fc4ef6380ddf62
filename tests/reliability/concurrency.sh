#!/usr/bin/env bash
# Five processes run collect, report today --json, generate heatmap and
# forget --before (of ever later days) on one database for SECONDS (default
# 30) while a transcript grows and older ones are touched (each then read
# again whole). No command may fail, and the result must equal one clean
# collect over the final files and the last forget: no collect brings a
# forgotten day back.
source "$(dirname "$0")/common.sh"
seconds=${1:-30}
generate_data 5 8 4 1 20
grow="$work/data/claude/projects/live/growing.jsonl"
mkdir -p "$(dirname "$grow")"

forget_before=$(date -u -d '10 days ago' +%F)

# Forgets the days before 19 days ago, then before 18 and so on to 10, so
# that collects under way meet forgets of days they may still read.
forgetter() {
  local runs=0 start=$SECONDS end=$((SECONDS + seconds)) back
  while [ $SECONDS -lt $end ]; do
    back=$((19 - 10 * (SECONDS - start) / seconds))
    [ $back -lt 10 ] && back=10
    if ! "$tallyglow" forget --provider claude --before "$(date -u -d "$back days ago" +%F)" > /dev/null \
      2>> "$work/forget.err"; then echo forget >> "$work/failures"; fi
    runs=$((runs + 1))
  done
  "$tallyglow" forget --provider claude --before "$forget_before" > /dev/null 2>> "$work/forget.err" ||
    echo forget >> "$work/failures"
  echo "$runs" > "$work/forget.runs"
}

# Touches an older transcript at a time, so that collects read days a
# forget drops.
toucher() {
  local end=$((SECONDS + seconds)) files
  mapfile -t files < <(find "$work/data/claude/projects" -name '*.jsonl' ! -path '*/live/*' | sort)
  while [ $SECONDS -lt $end ]; do
    touch "${files[RANDOM % ${#files[@]}]}"
    sleep 0.02
  done
}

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
toucher &
worker collect-a collect &
worker collect-b collect &
worker today report today --json &
worker generate generate heatmap --output-dir "$work/docs" &
forgetter &
wait

"$tallyglow" collect > /dev/null
"$tallyglow" report daily --days 30 --json | grep -v generated_at > "$work/after.json"
rm -f "$db"
"$tallyglow" collect > /dev/null
"$tallyglow" forget --provider claude --before "$forget_before" > /dev/null
"$tallyglow" report daily --days 30 --json | grep -v generated_at > "$work/clean.json"

echo "runs: collect $(cat "$work/collect-a.runs") + $(cat "$work/collect-b.runs"), report $(cat "$work/today.runs"), generate $(cat "$work/generate.runs"), forget $(cat "$work/forget.runs") in ${seconds}s; lines written: $(wc -l < "$grow")"
if [ -s "$work/failures" ]; then
  cat "$work"/*.err >&2
  fail "$(wc -l < "$work/failures") commands failed"
fi
diff "$work/after.json" "$work/clean.json" > /dev/null || fail "the result differs from a clean collect"
echo "concurrency: 0 failures, result equals a clean collect"
