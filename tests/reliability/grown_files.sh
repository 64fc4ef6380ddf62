#!/usr/bin/env bash
# Transcripts shaped like real ones (sub-agents, continued sessions, Codex
# forks and reviews) are cut at random bytes, mid-line too, and grown back in
# random steps with a collect after each: the store must end up as one
# collect of the whole files leaves it. Each round's cuts follow its seed.
source "$(dirname "$0")/common.sh"
rounds=${ROUNDS:-6}
"$generate" --out "$work/full" --seed "${DATA_SEED:-5}" --claude-mb 4 --codex-mb 3 --opencode-mb 0 --days 30 \
  --shape real > /dev/null
export TZ=UTC OPENCODE_DATA_DIR="$work/none"

collect_in() {
  HOME="$work/home-$1" CLAUDE_CONFIG_DIR="$work/$1/claude" CODEX_HOME="$work/$1/codex" \
    "$tallyglow" collect > /dev/null || fail "collect of $1 failed"
}
# The store's events and day sums, with paths and names in place of row ids.
contents() {
  sqlite3 "$work/home-$1/.tallyglow/tallyglow.db" \
    "SELECT id, provider, source_file, event_time, model, input_tokens, cache_read_tokens, cache_write_tokens,
            output_tokens, total_tokens FROM usage_events ORDER BY id;
     SELECT d.day, d.provider, m.name, COALESCE(p.path, ''), d.prompt_class, d.events, d.input_tokens,
            d.cache_read_tokens, d.cache_write_tokens, d.output_tokens, d.total_tokens
       FROM day_sums AS d JOIN models AS m ON m.id = d.model_id LEFT JOIN projects AS p ON p.id = d.project_id
      WHERE d.events != 0 ORDER BY 1, 2, 3, 4, 5" | sed "s#$work/$1/##"
}
# A random offset in [from, to] into $picked (in this shell, so that the
# round's seed decides it).
pick() { picked=$(( $1 + (RANDOM * 32768 + RANDOM) % ($2 - $1 + 1) )); }

mkdir -p "$work/home-full"
collect_in full
(cd "$work/full" && find claude codex -name '*.jsonl' -size +0 | sort) > "$work/files"
[ "$(wc -l < "$work/files")" -gt 10 ] || fail "the generator wrote too few transcripts"
[ "$(contents full | wc -l)" -gt 100 ] || fail "the whole read counted too little to compare"
for round in $(seq "$rounds"); do
  RANDOM=$round
  rm -rf "$work/grow" "$work/home-grow"
  mkdir -p "$work/home-grow"
  declare -A at=() appears=()
  # A file starts empty, cut anywhere, whole (and unchanged after, while
  # the files it refers to grow), or not there until a later step (a
  # fork's parent found after the fork, say); all are whole by the end.
  while read -r file; do
    size=$(stat -c %s "$work/full/$file")
    mkdir -p "$(dirname "$work/grow/$file")"
    pick 0 $(( size - 1 ))
    case $(( RANDOM % 6 )) in
      0) at[$file]=0 ;;
      1) at[$file]=$size ;;
      2) at[$file]=0; appears[$file]=$(( 2 + RANDOM % 3 )) ;;
      *) at[$file]=$picked ;;
    esac
    [ -n "${appears[$file]:-}" ] || head -c "${at[$file]}" "$work/full/$file" > "$work/grow/$file"
  done < "$work/files"
  for step in 1 2 3 4; do
    collect_in grow
    while read -r file; do
      [ "$step" -ge "${appears[$file]:-0}" ] || continue
      size=$(stat -c %s "$work/full/$file")
      [ "${at[$file]}" -lt "$size" ] || continue
      to=$size
      if [ "$step" -lt 4 ]; then pick "${at[$file]}" $(( size - 1 )); to=$picked; fi
      dd if="$work/full/$file" iflag=skip_bytes,count_bytes skip="${at[$file]}" count=$(( to - at[$file] )) \
        status=none >> "$work/grow/$file"
      at[$file]=$to
    done < "$work/files"
  done
  collect_in grow
  if ! diff <(contents full) <(contents grow) > "$work/diff"; then
    head -20 "$work/diff" >&2
    fail "round $round: the grown files' store differs from a whole read"
  fi
done
echo "grown files: $rounds rounds of $(wc -l < "$work/files") transcripts cut and grown back, each store as a whole read's"
