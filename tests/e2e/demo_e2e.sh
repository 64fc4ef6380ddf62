#!/usr/bin/env bash
# `make demo` as a new user runs it: the demo script from the repository root,
# with the Makefile's relative BUILD_DIR. It must finish and name the heatmap,
# and the heatmap must show far more than the last two weeks.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
export BUILD_DIR="${DEMO_BUILD_DIR:?relative build folder}"
export TMPDIR=$(mktemp -d)
trap 'rm -rf "$TMPDIR"' EXIT
out=$(./scripts/demo)
echo "$out" | tail -n 3
svg=$(echo "$out" | sed -n 's/^The heatmap is \(.*heatmap\.svg\), the export .*/\1/p')
[ -n "$svg" ] || { echo "demo_e2e: no heatmap path in the output" >&2; exit 1; }
[ -s "$svg" ] || { echo "demo_e2e: $svg is missing or empty" >&2; exit 1; }
page=$(echo "$out" | sed -n 's/^and the page to explore them \(.*index\.html\) .*/\1/p')
[ -s "$page" ] || { echo "demo_e2e: the page ${page:-(not named)} is missing or empty" >&2; exit 1; }
# Days with usage in usage.json: the year of sample history gives many.
active=$(grep -c '"total_tokens": [1-9]' "$(dirname "$svg")/usage.json" || true)
echo "days with usage: $active"
[ "$active" -gt 150 ] || { echo "demo_e2e: only $active active days in the sample" >&2; exit 1; }
