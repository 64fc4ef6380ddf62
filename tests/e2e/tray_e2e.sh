#!/usr/bin/env bash
# The real tray app on a virtual display with a real tray host: its item
# appears, a click opens the panel, and the screenshot shows the panel.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/scripts/demo-menu" --screenshot "$out/shot.png"
# The panel hangs below the item at the top right: its background is light,
# the empty virtual screen around it black.
panel=$(convert "$out/shot.png" -format '%[fx:int(255*p{700,60}.r)]' info:)
outside=$(convert "$out/shot.png" -format '%[fx:int(255*p{100,300}.r)]' info:)
echo "panel background red=$panel, desktop red=$outside"
[ "$panel" -gt 180 ] && [ "$outside" -lt 20 ]
