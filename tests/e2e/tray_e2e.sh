#!/usr/bin/env bash
# The real tray app on a virtual display with a real tray host (XEmbed's
# trayer, or a StatusNotifier host with "sni"): its item appears, a click
# opens the panel by the item, or by the pointer where the host never tells
# the item's place, and the screenshot shows the panel there.
#
#   tray_e2e.sh [trayer|sni] [dark-bar]
# With dark-bar the bar is dark under light application colours, and the
# item must still stand out on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=${1:-trayer}
bar_args=()
[ "${2:-}" = dark-bar ] && bar_args=(--bar dark)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Every process the script starts carries this tag in its environment.
export TALLYGLOW_TRAY_E2E_RUN="$$-$RANDOM"
# Long enough for the app to have asked a tray again, had it wanted to.
DEMO_MENU_SETTLE=12 "$root/scripts/demo-menu" --screenshot "$out/shot.png" --host "$host" "${bar_args[@]}" | tee "$out/said"
# Nothing it started is left running (a display server, a session bus).
sleep 0.5
for environ in /proc/[0-9]*/environ; do
  # grep reads the whole environment (no -q): stopping at the match could end
  # tr with SIGPIPE, and pipefail would then hide the process left running.
  if { tr '\0' '\n' < "$environ"; } 2>/dev/null | grep -x "TALLYGLOW_TRAY_E2E_RUN=$TALLYGLOW_TRAY_E2E_RUN" > /dev/null; then
    pid=${environ#/proc/}; pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    echo "left running: $(tr '\0' ' ' < "/proc/$pid/cmdline")"; exit 1
  fi
done
# A StatusNotifier item registers once, and names its symbolic icon, which
# the session's data folders hold, for its host to draw in the bar's colours.
if [ "$host" = sni ]; then
  grep -qx 'registrations: 1' "$out/said" || { echo "the item did not register exactly once"; exit 1; }
  grep -qx 'icon name: tallyglow-symbolic' "$out/said" || { echo "the item did not name its symbolic icon"; exit 1; }
fi
read -r _ px py < <(grep '^pointer: ' "$out/said")
read -r _ x y w h < <(grep '^panel: ' "$out/said")
# The panel hangs below the click, which lies within its width; it is on the
# 1024 x 600 screen.
[ "$px" -ge "$x" ] && [ "$px" -le $((x + w)) ] || { echo "panel $x+$w does not cover the click at $px"; exit 1; }
[ "$y" -ge 0 ] && [ "$y" -le $((py + 40)) ] || { echo "panel top $y is not by the click at $py"; exit 1; }
[ $((x + w)) -le 1024 ] && [ $((y + h)) -le 600 ] || { echo "panel leaves the screen"; exit 1; }
# No window manager leaves the StatusNotifier bar out of the work area: the
# panel still opens below the bar, off the item.
if [ "$host" = sni ]; then
  read -r _ _ bar_y _ bar_h < <(grep '^bar: ' "$out/said")
  [ "$y" -ge $((bar_y + bar_h)) ] || { echo "panel top $y covers the bar down to $((bar_y + bar_h))"; exit 1; }
fi
# The picture: the panel's light background where it says, the empty
# desktop black elsewhere.
panel=$(convert "$out/shot.png" -format "%[fx:int(255*p{$((x + w / 2)),$((y + 60))}.r)]" info:)
outside=$(convert "$out/shot.png" -format '%[fx:int(255*p{100,300}.r)]' info:)
echo "panel background red=$panel, desktop red=$outside"
[ "$panel" -gt 180 ] && [ "$outside" -lt 20 ]
# An XEmbed item's icon reads on its bar: the click landed on its middle bar.
if [ "$host" = trayer ]; then
  icon=$(convert "$out/shot.png" -format "%[fx:int(255*p{$px,$py}.r)]" info:)
  echo "icon red=$icon"
  if [ "${2:-}" = dark-bar ]; then [ "$icon" -gt 180 ]; else [ "$icon" -lt 80 ]; fi
fi
