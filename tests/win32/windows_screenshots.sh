#!/bin/sh
# Pictures of the Windows windows as Wine draws them, frames included, for docs/: the test
# program poses the windows and waits at each pose; this takes the picture of the virtual
# desktop and lets it go on.
# Usage: windows_screenshots.sh WIN32_WINDOWS_TEST_EXE OUTPUT_FOLDER
set -eu
test_program=$(readlink -f "$1")
out=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/wine" wineserver -k 2> /dev/null || true; rm -rf "$work"' EXIT
# One virtual desktop, so that Wine draws the frames itself; VERDICT_DPI draws the windows at
# other pixels per inch (96 unless set).
LANG=ru_RU.UTF-8 sh "$here/../support/wine_prefix.sh" "$work/wine" desktop "${VERDICT_DESKTOP:-800x600}" "${VERDICT_DPI:-96}"
export WINEPREFIX="$work/wine" WINEDEBUG=-all LANG=ru_RU.UTF-8 WINEDLLOVERRIDES=winedbg.exe=d
mkdir -p "$work/poses" "$out"
# Wine's Z: drive is /; no Wine program may start before the X server, or its desktop has none.
VERDICT_PICTURES=$(printf 'Z:%s' "$work/poses" | tr / '\\')
export VERDICT_PICTURES
sh "$here/../support/with_xvfb.sh" sh -c '
    /usr/lib/wine/wine64 "$0" --gtest_also_run_disabled_tests \
        --gtest_filter=Win32WindowsTest.DISABLED_PoseForPictures > "$1/run.log" 2>&1 &
    program=$!
    while kill -0 $program 2> /dev/null; do
        for wanted in "$1"/poses/*.wanted; do
            [ -e "$wanted" ] || continue
            name=$(basename "$wanted" .wanted)
            sleep 0.5 # the last paint
            desktop=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"Default - Wine desktop\".*/\1/p")
            # The desktop without its empty edges.
            import -window "${desktop:-root}" "$1/shot.png"
            convert "$1/shot.png" -trim +repage -bordercolor "#266d96" -border 12 "$2/$name.png"
            rm "$wanted"
        done
        sleep 0.1
    done
    wait $program' "$test_program" "$work" "$out"
cat "$work/run.log" | grep -E "OK|FAILED" || true
ls "$out"
