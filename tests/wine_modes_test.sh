#!/bin/sh
# The Windows program's save under Wine keeps what the owner and everyone else may do with dat.tsx:
# one registration by the Windows copy over each mode, then the owner's and others' bits must be as
# before (a save that would change them is refused, the file untouched). Wine shows a Windows
# program no group rights and makes a file's group bits from the owner's (less its umask), so the
# group's bits are printed, not checked.
# Usage: wine_modes_test.sh WINDOWS_RECORDS_TEST_EXE
set -u
windows=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wine=/usr/lib/wine/wine64
failures=0
for umask in 000 022; do
    for mode in 600 640 644 660 664 666; do
        rm -f "$work"/dat.tsx*
        printf 'Old Ivan Sergeevich 16:26:01 5\r\n' > "$work/dat.tsx"
        chmod "$mode" "$work/dat.tsx"
        (umask $umask; RECORDS_TEST_CHILD="Z:$(echo "$work" | tr / '\\')\\dat.tsx|New|1" \
            $wine "$windows" --gtest_brief=1 --gtest_also_run_disabled_tests \
            --gtest_filter=WindowsChild.DISABLED_ChildRegisters > "$work/out" 2>&1 < /dev/null)
        status=$?
        after=$(stat -c %a "$work/dat.tsx")
        lines=$(wc -l < "$work/dat.tsx")
        kept=$(( (0$after & 0707) == (0$mode & 0707) ))
        # Saved with its new line, or refused with the file as it was.
        whole=$(( (status == 0 && lines == 2) || (status != 0 && lines == 1) ))
        if [ $kept -eq 1 ] && [ $whole -eq 1 ]; then
            echo "ok: $mode under umask $umask became $after ($([ $status -eq 0 ] && echo saved || echo refused))"
        else
            echo "FAIL: $mode under umask $umask became $after, exit $status, $lines lines"
            tr -d '\r' < "$work/out" | grep -v "^Running main" | head -5
            failures=$((failures + 1))
        fi
    done
done
exit $((failures != 0))
