# Sourced by the demo scripts: copies the bundled sample data into a fresh
# temporary folder with recent dates, points tallyglow at it, and sets
# $work, $tallyglow and $root. Nothing outside $work is read or written.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${BUILD_DIR:-$root/build}"
# A relative build folder (make exports BUILD_DIR=build) means the caller's
# folder; the demo later runs the binary from inside its temporary folder.
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
tallyglow="$build/tallyglow/tallyglow"
work=$(mktemp -d "${TMPDIR:-/tmp}/tallyglow-demo.XXXXXX")

dates=()
for n in $(seq 0 13); do
  dates+=(-e "s/@D$n@/$(date -u -d "-$n day" +%F)/g")
done
mkdir -p "$work/home" "$work/opencode"
cp -r "$root/examples/claude" "$root/examples/codex" "$work/"
find "$work/claude" "$work/codex" -name '*.jsonl' -exec sed -i "${dates[@]}" {} +
mkdir -p "$work/claude/projects/-home-dev-archive"
awk -v today="$(date +%s)" -f "$root/scripts/lib/demo-history.awk" \
  > "$work/claude/projects/-home-dev-archive/0c6a51e2-9d4f-4b7e-a1c3-5e2f8d7b9a60.jsonl"
sqlite3 "$work/opencode/opencode.db" < "$root/examples/opencode/opencode.sql"

# The database is the default one of this temporary home.
export HOME="$work/home" CLAUDE_CONFIG_DIR="$work/claude" CODEX_HOME="$work/codex" \
  OPENCODE_DATA_DIR="$work/opencode"
