#!/bin/sh
# Checks the Debian package as a user meets it: lintian, the desktop entry and the AppStream
# metadata it installs, an install with apt, the menu's command started by an unprivileged user
# with a fresh home folder on a headless X display (the main window must appear, a first click
# must give a verdict and land in the person's data folder, and the program must end cleanly
# when the window is closed), then a purge that must leave nothing of the package behind.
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
appstreamcli validate --no-net --pedantic "$work"/content/usr/share/metainfo/*.metainfo.xml

echo "== install"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > /dev/null
dpkg-query -W -f='${Status}\n' "$package" | grep -q '^install ok installed'

echo "== from the menu, as a person with a fresh home folder: the first click gives a verdict"
# The command the menu entry runs, as an unprivileged user whose home holds nothing yet.
command=$(sed -n 's/^Exec=//p' "$work"/content/usr/share/applications/*.desktop)
[ "$command" = verdict-machine ] || { echo "FAIL: the menu entry runs '$command'"; exit 1; }
home="$work/home"
chmod 755 "$work" # for the person to reach their home
mkdir "$home"
chown nobody "$home"
export home command
sh "$source/tests/support/with_xvfb.sh" sh -c '
    openbox > /dev/null 2>&1 &
    # The window manager first, so that it manages the window from the start.
    for _ in $(seq 100); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
    cd "$home"
    runuser -u nobody -- env -u QT_QPA_PLATFORM -u XDG_DATA_HOME HOME="$home" \
        XDG_RUNTIME_DIR="$home" "$command" > "$home/program.log" 2>&1 &
    program=$!
    window_appears() {
        for _ in $(seq 100); do
            if wmctrl -l 2>/dev/null | grep -q "$1"; then return 0; fi
            sleep 0.1
        done
        echo "FAIL: the window \"$1\" did not appear"; xwininfo -root -tree | grep "(\"" || true
        cat "$home/program.log"; kill $program; return 1
    }
    window_appears "Тестирование" || exit 1
    echo "the main window appeared"
    sleep 1 # keys typed the moment a window maps are lost
    # Surname, name, patronymic, past the date and the button to "Гений", chosen, then Enter.
    xdotool type --delay 30 Petrov && xdotool key Tab && xdotool type --delay 30 Ivan &&
        xdotool key Tab && xdotool type --delay 30 Sergeevich &&
        xdotool key Tab Tab Tab space Return
    window_appears "Вероятность" || exit 1
    echo "the first click gave a verdict"
    xdotool key Escape
    sleep 0.5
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
        echo "FAIL: the program ended with status $status"; cat "$home/program.log"; exit 1
    fi
    echo "the program ended cleanly when its window was closed"'
records="$home/.local/share/verdict-machine/dat.tsx"
[ -f "$records" ] || { echo "FAIL: no record file in the data folder"; ls -laR "$home"; exit 1; }
# One record line, its percentage drawn, ended by CR LF.
if ! LC_ALL=C grep -qE "^Petrov Ivan Sergeevich 16:26:01 [0-9]+$(printf '\r')\$" "$records" ||
    [ "$(wc -l < "$records")" -ne 1 ]; then
    echo "FAIL: the record file holds:"; od -c "$records" | head; exit 1
fi
[ "$(stat -c %U "$records")" = nobody ] || { echo "FAIL: the record file is not the person's"; exit 1; }
echo "the registration is in $records"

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
