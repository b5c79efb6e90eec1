#!/bin/sh
# The windows on a Wayland desktop, natively (Debian's default desktop runs on Wayland): on a
# headless weston of the test's own, the press test's windows take Qt's Wayland platform, a press
# on «Тест» shows the modal verdict, and nothing is written to stderr.
# Usage: wayland_test.sh QT_PRESS_TEST
set -u
press_test=$(readlink -f "$1")
skip() {
    echo "SKIPPED: $1"
    exit 77
}
command -v weston > /dev/null || skip "weston is missing"
work=$(mktemp -d)
chmod 700 "$work"
weston_pid=
cleanup() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work"
weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 \
    > "$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [ -S "$work/wayland-test" ] && break
    sleep 0.1
done
[ -S "$work/wayland-test" ] || {
    echo "FAIL: weston did not start"
    cat "$work/weston.log"
    exit 1
}
cd "$work"
# A headless weston has no seat, and Qt's Wayland text input, which follows the seat's keyboard,
# fails on the test's synthetic keys without one: they go through the plain compose input.
WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose "$press_test" \
    aNewPersonIsDrawnAndAppended twoVerdictsInARowShowOnlyTheSecondNames \
    > "$work/press.out" 2> "$work/press.err"
status=$?
cat "$work/press.out"
if [ -s "$work/press.err" ]; then
    echo "FAIL: the program wrote to stderr on Wayland:"
    cat "$work/press.err"
    exit 1
fi
exit $status
