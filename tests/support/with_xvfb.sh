#!/bin/sh
# Runs a command with DISPLAY set to an X server of its own, which numbers its display itself
# once it takes connections: a number picked before the server runs (xvfb-run -a) can still be
# held by one that is ending, and the program then finds no display.
# Usage: with_xvfb.sh COMMAND [ARGUMENT...]   (VERDICT_XVFB_SCREEN sets the screen, 1024x768x24)
set -u
folder=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${VERDICT_XVFB_SCREEN:-1024x768x24}" -nolisten tcp 3> "$folder/display" > "$folder/xvfb.log" 2>&1 &
server=$!
trap 'kill $server 2> /dev/null; wait $server 2> /dev/null; rm -rf "$folder"' EXIT
for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    sleep 0.1
done
if [ ! -s "$folder/display" ]; then
    echo "FAIL: the X server did not start: $(cat "$folder/xvfb.log")"
    exit 1
fi
DISPLAY=":$(cat "$folder/display")" "$@"
