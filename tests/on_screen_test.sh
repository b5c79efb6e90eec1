#!/bin/sh
# Both windows stand whole on a 1366x768 screen at scale factor 2, where their designed places
# would put them past its bottom edge, as a window manager frames them.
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
export program
VERDICT_XVFB_SCREEN=1366x768x24 sh "$here/with_xvfb.sh" sh -c '
    openbox > /dev/null 2>&1 &
    for _ in $(seq 100); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
    QT_SCALE_FACTOR=2 XDG_RUNTIME_DIR="$PWD/runtime" env -u QT_QPA_PLATFORM "$program" \
        > program.log 2>&1 &
    pid=$!
    # The window whole on the screen: its frame (the window manager'"'"'s parent) inside 1366x768.
    whole() {
        for _ in $(seq 100); do
            id=$(xdotool search --name "^$1\$" 2> /dev/null | head -1) && [ -n "$id" ] && break
            sleep 0.1
        done
        [ -n "${id:-}" ] || { echo "FAIL: no window \"$1\""; cat program.log; return 1; }
        sleep 1 # placed again once framed
        set -- "$1" $(xwininfo -frame -id "$id" | sed -n \
            -e "s/.*Absolute upper-left X: *\(-*[0-9]*\)/\1/p" \
            -e "s/.*Absolute upper-left Y: *\(-*[0-9]*\)/\1/p" \
            -e "s/.*Width: *\([0-9]*\)/\1/p" -e "s/.*Height: *\([0-9]*\)/\1/p")
        echo "$1: $4x$5 at $2,$3 (frame included)"
        if [ "$2" -lt 0 ] || [ "$3" -lt 0 ] || [ $(($2 + $4)) -gt 1366 ] || [ $(($3 + $5)) -gt 768 ]; then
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
    exit $status'
