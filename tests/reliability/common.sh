# Sourced by the reliability scripts: a temporary home, the built programs
# and a generated data set. Set BUILD_DIR to the build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath "${BUILD_DIR:-$root/build}")
tallyglow="$build/tallyglow/tallyglow"
generate="$build/bench/tallyglow-bench-generate"
work=$(mktemp -d)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# generate_data SEED CLAUDE_MB CODEX_MB OPENCODE_MB DAYS: the data set in
# $work/data, and the environment that points tallyglow at it.
generate_data() {
  "$generate" --out "$work/data" --seed "$1" --claude-mb "$2" --codex-mb "$3" --opencode-mb "$4" --days "$5"
  export HOME="$work/home" TZ=UTC CLAUDE_CONFIG_DIR="$work/data/claude" CODEX_HOME="$work/data/codex" \
    OPENCODE_DATA_DIR="$work/data/opencode"
  mkdir -p "$HOME"
  db="$HOME/.tallyglow/tallyglow.db"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
