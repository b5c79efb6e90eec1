#!/bin/sh
# Both windows stand whole on a 1366x768 screen at scale factor 2, where their designed places
# would put them past its bottom edge, frame included, as a window manager frames them: with
# openbox's own title bar, and with one twice as tall.
# Usage: on_screen_test.sh PROGRAM
set -eu
program=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v openbox > /dev/null && command -v xdotool > /dev/null && command -v wmctrl > /dev/null ||
    { echo "SKIPPED: needs openbox, wmctrl and xdotool (make package-check installs them)"; exit 77; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
: > dat.tsx
mkdir -m 700 runtime
# A title font of 30 points instead of 8.
sed '/<font place="\(Active\|Inactive\)Window">/,/<\/font>/s/<size>[0-9]*</<size>30</' \
    /etc/xdg/openbox/rc.xml > tall-titles.xml
export program
status=0
for config in /etc/xdg/openbox/rc.xml "$folder/tall-titles.xml"; do
    echo "== openbox with $(basename "$config")"
    VERDICT_XVFB_SCREEN=1366x768x24 config=$config sh "$here/../support/with_xvfb.sh" sh -c '
    openbox --config-file "$config" > /dev/null 2>&1 &
    for _ in $(seq 100); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
    QT_SCALE_FACTOR=2 XDG_RUNTIME_DIR="$PWD/runtime" env -u QT_QPA_PLATFORM "$program" \
        > program.log 2>&1 &
    pid=$!
    # The window whole on the screen: its frame, the window grown by the extents the window
    # manager gives it (left, right, top, bottom), inside 1366x768.
    whole() {
        for _ in $(seq 100); do
            id=$(xdotool search --name "^$1\$" 2> /dev/null | head -1) && [ -n "$id" ] && break
            sleep 0.1
        done
        [ -n "${id:-}" ] || { echo "FAIL: no window \"$1\""; cat program.log; return 1; }
        sleep 1 # placed again once framed
        set -- "$1" $(xwininfo -id "$id" | sed -n \
            -e "s/.*Absolute upper-left X: *\(-*[0-9]*\)/\1/p" \
            -e "s/.*Absolute upper-left Y: *\(-*[0-9]*\)/\1/p" \
            -e "s/.*Width: *\([0-9]*\)/\1/p" -e "s/.*Height: *\([0-9]*\)/\1/p") \
            $(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n "s/.*= *//p" | tr -d ,)
        [ $# -eq 9 ] || { echo "FAIL: \"$1\" has no frame extents"; return 1; }
        left=$(($2 - $6)) top=$(($3 - $8)) width=$(($4 + $6 + $7)) height=$(($5 + $8 + $9))
        echo "$1: frame ${width}x$height at $left,$top"
        if [ $left -lt 0 ] || [ $top -lt 0 ] || [ $((left + width)) -gt 1366 ] ||
            [ $((top + height)) -gt 768 ]; then
            echo "FAIL: \"$1\" runs off the 1366x768 screen"; return 1
        fi
    }
    status=0
    whole "Тестирование" || status=1
    xdotool type --delay 30 Petrov && xdotool key Tab && xdotool type --delay 30 Ivan &&
        xdotool key Tab && xdotool type --delay 30 Sergeevich &&
        xdotool key Tab Tab Tab space Return
    whole "Вероятность" || status=1
    kill $pid
    exit $status' || status=1
done
exit $status
