#!/bin/sh
# Docks match a running window to its launcher by StartupWMClass: the desktop entry must name
# the class that the main window really has on an X11 display.
# Usage: window_class_test.sh PROGRAM DESKTOP_ENTRY
set -eu
program=$1
entry=$2
here=$(cd "$(dirname "$0")" && pwd)
expected=$(sed -n 's/^StartupWMClass=//p' "$entry")
if [ -z "$expected" ]; then
    echo "FAIL: $entry has no StartupWMClass"
    exit 1
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
: > dat.tsx
# The window list once the program's main window is mapped, or after 10 s.
windows=$(sh "$here/../support/with_xvfb.sh" sh -c '
    env -u QT_QPA_PLATFORM "$0" & pid=$!
    for _ in $(seq 100); do
        list=$(xwininfo -root -tree)
        case $list in *"$1"*) break ;; esac
        sleep 0.1
    done
    kill $pid
    wait $pid || true
    echo "$list"' "$program" "\"Тестирование\"")
line=$(printf '%s\n' "$windows" | grep '"Тестирование"' || true)
if [ -z "$line" ]; then
    echo "FAIL: no main window appeared"
    exit 1
fi
# xwininfo shows ("instance" "class").
class=$(printf '%s\n' "$line" | sed -n 's/.*("[^"]*" "\([^"]*\)").*/\1/p')
if [ "$class" != "$expected" ]; then
    echo "FAIL: the window's class is '$class', the desktop entry says '$expected'"
    exit 1
fi
echo "the main window's class '$class' matches the desktop entry"
