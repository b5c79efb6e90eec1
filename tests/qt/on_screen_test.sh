#!/bin/sh
# Both windows stand whole on a 1366x768 screen at scale factors 2 and 2.5, where their designed
# places would put them past its edges, frame included, as a window manager frames them: with
# openbox's own title bar, and with one twice as tall. Each stands where it was designed to,
# pushed inward just enough, the first time it opens in a fresh program as well as again; also
# where the window manager starts only once the window stands (it frames the window without
# moving it, which the toolkit reports by no event).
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
while read -r scale config late; do
    echo "== scale $scale, openbox with $(basename "$config")${late:+, started late}"
    VERDICT_XVFB_SCREEN=1366x768x24 config=$config scale=$scale late=$late \
        sh "$here/../support/with_xvfb.sh" sh -c '
    window_manager() {
        # On a loaded machine openbox now and then fails to open the display: started again.
        for _ in 1 2 3 4 5; do
            openbox --config-file "$config" > /dev/null 2>&1 &
            wm=$!
            for _ in $(seq 100); do
                wmctrl -m > /dev/null 2>&1 && return
                kill -0 $wm 2> /dev/null || break
                sleep 0.1
            done
        done
        echo "FAIL: openbox did not start"
        exit 1
    }
    [ -n "$late" ] || window_manager
    QT_SCALE_FACTOR=$scale XDG_RUNTIME_DIR="$PWD/runtime" env -u QT_QPA_PLATFORM "$program" \
        > program.log 2>&1 &
    pid=$!
    if [ -n "$late" ]; then
        for _ in $(seq 100); do
            xdotool search --onlyvisible --name "^Тестирование\$" > /dev/null 2>&1 && break
            sleep 0.1
        done
        sleep 0.5
        window_manager
    fi
    # The window whole on the screen: its frame, the window grown by the extents the window
    # manager gives it (left, right, top, bottom), inside 1366x768; and where it was designed
    # to stand ($2, $3 at scale 1), pushed inward no further than the screen needs.
    whole() {
        designed_x=$2 designed_y=$3
        for _ in $(seq 100); do
            id=$(xdotool search --name "^$1\$" 2> /dev/null | head -1) && [ -n "$id" ] && break
            sleep 0.1
        done
        [ -n "${id:-}" ] || { echo "FAIL: no window \"$1\""; cat program.log; return 1; }
        # Framed (a window manager on a loaded machine may take seconds) and placed again for the
        # frame: the same place and frame twice in a row, half a second apart.
        shape() {
            echo $(xwininfo -id "$id" | sed -n \
                -e "s/.*Absolute upper-left X: *\(-*[0-9]*\)/\1/p" \
                -e "s/.*Absolute upper-left Y: *\(-*[0-9]*\)/\1/p" \
                -e "s/.*Width: *\([0-9]*\)/\1/p" -e "s/.*Height: *\([0-9]*\)/\1/p") \
                $(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n "s/.*= *//p" | tr -d ,)
        }
        seen=
        for _ in $(seq 40); do
            sleep 0.5
            now=$(shape)
            [ "$now" = "$seen" ] && [ $(echo $now | wc -w) -eq 8 ] && break
            seen=$now
        done
        set -- "$1" $now
        [ $# -eq 9 ] || { echo "FAIL: \"$1\" has no frame extents"; return 1; }
        left=$(($2 - $6)) top=$(($3 - $8)) width=$(($4 + $6 + $7)) height=$(($5 + $8 + $9))
        echo "$1: frame ${width}x$height at $left,$top"
        if [ $left -lt 0 ] || [ $top -lt 0 ] || [ $((left + width)) -gt 1366 ] ||
            [ $((top + height)) -gt 768 ]; then
            echo "FAIL: \"$1\" runs off the 1366x768 screen"; return 1
        fi
        awk -v s="$scale" -v x="$designed_x" -v y="$designed_y" -v l=$left -v t=$top \
            -v w=$width -v h=$height -v name="$1" "BEGIN {
                ex = x * s; if (ex > 1366 - w) ex = 1366 - w; if (ex < 0) ex = 0
                ey = y * s; if (ey > 768 - h) ey = 768 - h; if (ey < 0) ey = 0
                d = (l - ex) ^ 2 + (t - ey) ^ 2
                if (d > 16) { printf \"FAIL: \\\"%s\\\" at %d,%d, meant to be at %d,%d\\n\", name, l, t, ex, ey; exit 1 }
            }" || return 1
    }
    verdict() {
        xdotool key Tab Tab Tab space Return
        whole "Вероятность" 265 232 || status=1
        xdotool key Escape
        sleep 0.5
    }
    status=0
    whole "Тестирование" 247 96 || status=1
    # A window manager started late leaves the window it adopts unfocused.
    xdotool search --name "^Тестирование\$" windowactivate --sync 2> /dev/null
    xdotool type --delay 30 Petrov && xdotool key Tab && xdotool type --delay 30 Ivan &&
        xdotool key Tab && xdotool type --delay 30 Sergeevich
    # The verdict the first time, then again.
    verdict
    xdotool search --name "^Тестирование\$" windowactivate --sync 2> /dev/null
    xdotool key shift+Tab shift+Tab shift+Tab
    verdict
    kill $pid
    exit $status' || status=1
done <<CASES
2 /etc/xdg/openbox/rc.xml
2 $folder/tall-titles.xml
2.5 /etc/xdg/openbox/rc.xml
2.5 $folder/tall-titles.xml
2.5 /etc/xdg/openbox/rc.xml late
CASES
exit $status
