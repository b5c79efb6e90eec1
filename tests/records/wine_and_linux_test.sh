#!/bin/sh
# A Windows copy under Wine and a Linux copy registering on one folder at once: both take the same
# lock (a byte-range lock on the first byte of dat.tsx.lock, which Wine takes as a POSIX lock), so
# every verdict either showed stands in the file, once.
# Usage: wine_and_linux_test.sh LINUX_RECORDS_TEST WINDOWS_RECORDS_TEST_EXE [SECONDS [FOLDER]]
# FOLDER (a mount, say) holds the record file; it is a fresh one of the test's own by default.
set -u
linux=$(readlink -f "$1")
windows=$(readlink -f "$2")
seconds=${3:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=${4:-$work}
: > "$folder/dat.tsx"
wine=/usr/lib/wine/wine64
winpath() { echo "Z:$1" | tr / '\\'; }

RECORDS_TEST_CHILD="$(winpath "$folder/dat.tsx")|W|$(winpath "$work/windows.log")|100000|$seconds" \
    $wine "$windows" --gtest_brief=1 --gtest_also_run_disabled_tests \
    --gtest_filter=WindowsChild.DISABLED_ChildRegistersAndTells > "$work/windows.out" 2>&1 < /dev/null &
windows_pid=$!
RECORDS_TEST_CHILD="$folder/dat.tsx|L|$work/linux.log|$seconds" \
    "$linux" --gtest_brief=1 --gtest_also_run_disabled_tests \
    --gtest_filter=CrossSystemChild.DISABLED_RegistersAndTells > "$work/linux.out" 2>&1
linux_status=$?
wait $windows_pid
windows_status=$?
[ $linux_status -eq 0 ] || { echo "FAIL: the Linux copy failed"; cat "$work/linux.out"; }
[ $windows_status -eq 0 ] || { echo "FAIL: the Windows copy failed"; tr -d '\r' < "$work/windows.out"; }

tr -d '\r' < "$work/windows.log" > "$work/shown"
cat "$work/linux.log" >> "$work/shown"
# Each shown name must stand in the file exactly once.
result=$(tr -d '\r' < "$folder/dat.tsx" | awk -v shown="$work/shown" '
    { count[$1]++ }
    END {
        while ((getline name < shown) > 0) {
            total++
            if (name ~ /^W/) windows++; else linux++
            if (count[name] != 1) { bad++; if (bad <= 5) print "FAIL: " name " stands " count[name] + 0 " times" }
        }
        printf "%d shown (%d by Windows, %d by Linux), %d lost or doubled\n", total, windows, linux, bad + 0
    }')
echo "$result"
# No copy was killed: none may have left a text for a person to sort out.
aside=$(ls "$folder" | grep -c 'conflict')
[ "$aside" -eq 0 ] || { echo "FAIL: $aside conflict files left"; exit 1; }
echo "$result" | grep -q "^FAIL" && exit 1
echo "$result" | grep -q " 0 lost or doubled" || exit 1
echo "$result" | grep -q "(0 by\|, 0 by Linux" && { echo "FAIL: one copy registered nobody"; exit 1; }
[ $linux_status -eq 0 ] && [ $windows_status -eq 0 ]
