#!/bin/sh
# Makes a fresh Wine prefix for the Windows program's tests: Wine's own fonts (Debian's Wine
# does not load them), no debugger to hang a run on a crash, and either no display at all or
# one virtual desktop, so that Wine draws the window frames itself.
# Usage: wine_prefix.sh PREFIX headless
#        wine_prefix.sh PREFIX desktop WIDTHxHEIGHT [PIXELS_PER_INCH]
# Then run programs with WINEPREFIX=PREFIX WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d.
set -eu
export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
mode=$2
wine=/usr/lib/wine/wine64
rm -rf "$WINEPREFIX"
# Output away from any pipe: wineserver inherits it and would keep it open.
$wine wineboot -i > /dev/null 2>&1 < /dev/null
wineserver -w
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
reg() { $wine reg add "$@" /f > /dev/null 2>&1 < /dev/null; }
case $mode in
headless) reg 'HKCU\Software\Wine\Drivers' /v Graphics /d null ;;
desktop)
    reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
    reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$3"
    reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${4:-96}"
    ;;
*) echo "wine_prefix.sh: headless or desktop, not '$mode'" >&2; exit 2 ;;
esac
wineserver -w
