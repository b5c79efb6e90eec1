#!/bin/sh
# Checks the Debian package as a user meets it: lintian, the desktop entry and the AppStream
# metadata it installs, an install with apt, the installed program started on a headless X
# display (its main window must appear and the program must end cleanly when the window is
# closed), then a purge that must leave nothing of the package behind.
# Usage: check.sh PACKAGE.deb   (as root, or with sudo)
set -eu
deb=$(readlink -f "$1")
source=$(cd "$(dirname "$0")/.." && pwd)
sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$(dpkg-deb -f "$deb" Package)

echo "== lintian"
lintian --fail-on error,warning "$deb"

echo "== the desktop entry and the metadata as packaged"
dpkg-deb -x "$deb" "$work/content"
desktop-file-validate "$work"/content/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/content/usr/share/metainfo/*.metainfo.xml

echo "== install"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > /dev/null
dpkg-query -W -f='${Status}\n' "$package" | grep -q '^install ok installed'

echo "== the installed program starts and closes"
mkdir "$work/home"
: > "$work/home/dat.tsx"
cd "$work/home"
sh "$source/tests/with_xvfb.sh" sh -c '
    openbox > /dev/null 2>&1 &
    # The window manager first, so that it manages the window from the start.
    for _ in $(seq 100); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
    env -u QT_QPA_PLATFORM /usr/bin/Project1 > program.log 2>&1 &
    program=$!
    shown=
    for _ in $(seq 100); do
        if wmctrl -l 2>/dev/null | grep -q "Тестирование"; then shown=yes; break; fi
        sleep 0.1
    done
    if [ -z "$shown" ]; then
        echo "FAIL: the main window did not appear"; xwininfo -root -tree | grep "(\"" || true
        kill $program; cat program.log; exit 1
    fi
    echo "the main window appeared"
    wmctrl -c "Тестирование"
    for _ in $(seq 100); do
        kill -0 $program 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $program 2>/dev/null; then
        echo "FAIL: the program still runs after its window was closed"; kill $program; exit 1
    fi
    wait $program && status=0 || status=$?
    if [ $status -ne 0 ]; then
        echo "FAIL: the program ended with status $status"; cat program.log; exit 1
    fi
    echo "the program ended cleanly when its window was closed"'
cd /
[ "$(wc -c < "$work/home/dat.tsx")" -eq 0 ] || { echo "FAIL: starting changed dat.tsx"; exit 1; }

echo "== purge"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" > /dev/null
if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
    echo "FAIL: $package is still installed"
    exit 1
fi
# Every file the package brought, and its own documentation folder.
left=
for path in $(cd "$work/content" && find . ! -type d | sed 's/^\.//') "/usr/share/doc/$package"; do
    if [ -e "$path" ]; then left="$left $path"; fi
done
if [ -n "$left" ]; then
    echo "FAIL: left behind:$left"
    exit 1
fi
echo "package check passed: $(basename "$deb")"
