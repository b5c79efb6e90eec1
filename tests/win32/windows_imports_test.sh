#!/bin/sh
# Project1.exe must start on a bare Windows: it may import Windows' own DLLs only, nothing that
# MinGW or a toolkit would have to ship beside it.
# Usage: windows_imports_test.sh OBJDUMP PROJECT1_EXE
set -eu
objdump=$1
program=$2
imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "FAIL: no imports read from $program"; exit 1; }
status=0
for dll in $imports; do
    case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | msvcrt.dll | advapi32.dll) ;;
    ole32.dll | oleaut32.dll | oleacc.dll) ;; # COM and accessibility, on every Windows
    *) echo "FAIL: $program imports $dll, which Windows does not have"; status=1 ;;
    esac
done
[ $status -eq 0 ] && echo "imports only Windows' own:" $imports
exit $status
