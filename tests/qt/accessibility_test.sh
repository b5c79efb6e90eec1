#!/bin/sh
# The Qt windows as a screen reader meets them: the program on a display of its own, with a
# private session bus and the accessibility bus, read and driven over AT-SPI by
# accessibility_test.py.
# Usage: accessibility_test.sh PROGRAM
set -u
program=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
if ! /usr/bin/python3 -c 'import pyatspi' 2> /dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "no AT-SPI client here (python3-pyatspi, at-spi2-core): skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One known person: 57% for Петров Иван Сергеевич.
printf '\317\345\362\360\356\342 \310\342\340\355 \321\345\360\343\345\345\342\350\367 16:26:01 57\r\n' > "$work/dat.tsx"
cat > "$work/session.sh" <<SESSION
openbox > /dev/null 2>&1 &
/usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null 2>&1 &
sleep 0.5
cd "$work"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$program" > "$work/program.log" 2>&1 &
/usr/bin/python3 "$here/accessibility_test.py"
status=\$?
kill %3 %2 %1 2> /dev/null
exit \$status
SESSION
# The session bus's complaint that it may not raise its file limit is no failure.
sh "$here/../support/with_xvfb.sh" dbus-run-session -- sh "$work/session.sh" 2> "$work/errors"
status=$?
grep -v "Failed to set fd limit" "$work/errors"
exit $status
