#!/bin/sh
# The installer as a person uses it, under Wine, silently: installs for this user only, puts the
# Start-menu entry in place with the person's data folder as its working folder and an empty
# dat.tsx there, runs the program as that entry does and registers one person, and uninstalls
# it again, keeping the records; a reinstall beside a save's leftover leaves it alone.
# Usage: windows_installer_test.sh SETUP_EXE INSTALLER_CHECK_EXE
set -u
setup=$(readlink -f "$1")
check=$(readlink -f "$2")
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
LANG=C.UTF-8 sh "$here/../support/wine_prefix.sh" "$work/wine" headless
export WINEPREFIX="$work/wine" WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES=winedbg.exe=d
trap 'wineserver -k 2> /dev/null; rm -rf "$work"' EXIT
wine=/usr/lib/wine/wine64
failures=0
check() { # what, condition...
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
user=$(ls "$WINEPREFIX/drive_c/users" | grep -v -x -e Public | head -n 1)
home="$WINEPREFIX/drive_c/users/$user"
programs="$home/AppData/Local/Programs/VerdictMachine"
data="$home/AppData/Roaming/VerdictMachine"
entry="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Тестирование.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VerdictMachine'

$wine "$setup" /S > "$work/setup.log" 2>&1 < /dev/null
wineserver -w
check "the program installed for this user" test -f "$programs/Project1.exe"
check "an empty record file in the data folder" test -f "$data/dat.tsx" -a ! -s "$data/dat.tsx"
check "the Start-menu entry" test -f "$entry"
check "listed among the installed programs, with its uninstaller" \
    sh -c "$wine reg query '$key' /v UninstallString 2> /dev/null < /dev/null | grep -qi 'uninstall.exe'"

$wine "$check" "C:\\users\\$user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Тестирование.lnk" \
    Петров > "$work/run.log" 2>&1 < /dev/null
status=$?
tr -d '\r' < "$work/run.log" > "$work/run.txt"
cat "$work/run.txt"
check "the entry runs the installed program" \
    grep -qix "target: C:\\\\users\\\\$user\\\\AppData\\\\Local\\\\Programs\\\\VerdictMachine\\\\Project1.exe" "$work/run.txt"
check "in the person's data folder" \
    grep -qix "folder: C:\\\\users\\\\$user\\\\AppData\\\\Roaming\\\\VerdictMachine" "$work/run.txt"
check "one click gives a verdict" test "$status" -eq 0
head -c 40 "$data/dat.tsx" | iconv -f CP1251 -t UTF-8 | grep -q '^Петров Иван Сергеевич 16:26:01 [0-9]' \
    && echo "ok: the person registered in the data folder" || { echo "FAIL: the record file holds: $(iconv -f CP1251 -t UTF-8 < "$data/dat.tsx")"; failures=$((failures + 1)); }

# With the program running, the uninstaller (silent: it would ask to close it) removes nothing,
# says so by its exit code, and the program stays listed.
(cd "$data" && $wine "$programs/Project1.exe" > /dev/null 2>&1 < /dev/null &)
for try in $(seq 50); do
    $wine tasklist 2> /dev/null < /dev/null | tr -d '\r' | grep -qi project1 && break
    sleep 0.2
done
$wine "C:\\users\\$user\\AppData\\Local\\Programs\\VerdictMachine\\uninstall.exe" /S \
    "_?=C:\\users\\$user\\AppData\\Local\\Programs\\VerdictMachine" > /dev/null 2>&1 < /dev/null
running_status=$?
check "uninstalling a running program fails" test "$running_status" -ne 0
check "and leaves it in place" test -f "$programs/Project1.exe"
check "still listed" sh -c "$wine reg query '$key' > /dev/null 2>&1 < /dev/null"
$wine taskkill /f /im Project1.exe > /dev/null 2>&1 < /dev/null
wineserver -w

$wine "C:\\users\\$user\\AppData\\Local\\Programs\\VerdictMachine\\uninstall.exe" /S \
    "_?=C:\\users\\$user\\AppData\\Local\\Programs\\VerdictMachine" > /dev/null 2>&1 < /dev/null
wineserver -w
rm -f "$programs/uninstall.exe" # run in place, it cannot remove itself
check "the program removed" test ! -e "$programs/Project1.exe"
check "the Start-menu entry removed" test ! -e "$entry"
check "no longer listed" sh -c "! $wine reg query '$key' > /dev/null 2>&1 < /dev/null"
check "the records kept" test -s "$data/dat.tsx"

# A reinstall beside a save's leftover that holds the records (the record file gone) makes no
# empty record file, which the next save would take for the records.
mv "$data/dat.tsx" "$data/dat.tsx.saving"
cp "$data/dat.tsx.saving" "$work/leftover"
$wine "$setup" /S > "$work/setup2.log" 2>&1 < /dev/null
wineserver -w
check "a reinstall makes no record file beside a leftover" test ! -e "$data/dat.tsx"
check "the leftover kept" cmp -s "$data/dat.tsx.saving" "$work/leftover"

# A person whose user name is Cyrillic, on a non-Russian Windows (whose code page has no
# Cyrillic letters for the entry's path): the Start-menu entry still starts the program.
cyrillic="$work/wine-cyrillic"
USER=Тест LANG=C.UTF-8 sh "$here/../support/wine_prefix.sh" "$cyrillic" headless
USER=Тест WINEPREFIX="$cyrillic" $wine "$setup" /S > "$work/setup3.log" 2>&1 < /dev/null
USER=Тест WINEPREFIX="$cyrillic" wineserver -w
USER=Тест WINEPREFIX="$cyrillic" $wine "$check" \
    'C:\users\Тест\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Тестирование.lnk' \
    Петров > "$work/cyrillic.log" 2>&1 < /dev/null
status=$?
USER=Тест WINEPREFIX="$cyrillic" wineserver -k 2> /dev/null
check "the entry runs the program for a Cyrillic user name under a non-Russian locale" \
    test "$status" -eq 0
[ "$status" -eq 0 ] || tr -d '\r' < "$work/cyrillic.log"

[ $failures -eq 0 ] && echo "the installer behaves"
exit $((failures != 0))
