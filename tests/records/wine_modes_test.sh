#!/bin/sh
# What the Windows program's save under Wine makes of who may do what with dat.tsx, through the
# Windows calls alone: one registration by the Windows copy over each mode, owner, group and ACL,
# under two umasks of Wine's server, for each architecture given. Wine's access list stands for
# the owner's and others' bits: those are kept, the group is given the owner's, the server's umask
# narrows all three, and no ACL entry, set-ID or execute bit comes over. Another user's file is
# refused, untouched, since the new file would be the saver's. Run by root, a last case has a
# user who is not the file's owner save into a shared folder: refused.
# Usage: wine_modes_test.sh WINDOWS_RECORDS_TEST_EXE...
set -u
work=$(mktemp -d)
trap 'wineserver -k 2> /dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 1777 "$work/records"
file=$work/records/dat.tsx
access() { echo "$(stat -c '%U:%G %a' "$1") $(getfacl -cp "$1" 2>/dev/null | tr '\n' ' ')"; }

# expected, mode, owner:group (-: the runner's) and ACL entries (empty: none).
cases="saved 600
saved 640
saved 644
saved 660
saved 664
saved 666
saved 4664
refused 640 nobody:nogroup
saved 660 - user:nobody:r--,mask::rw-"

# The access a save under Wine gives a file with that access under that umask: the owner's and
# others' bits, the group's the owner's, less the umask; no ACL.
saved_access() {
    mode=$(echo "$2" | sed 's/^[^ ]* \([0-7]*\).*/\1/; s/.*\(...\)$/\1/')
    u=$(($(echo "$mode" | cut -c1) & ~0$3 >> 6 & 7))
    g=$(($(echo "$mode" | cut -c1) & ~0$3 >> 3 & 7))
    o=$(($(echo "$mode" | cut -c3) & ~0$3 & 7))
    echo "${1%% *} $(printf '%o' $((u << 6 | g << 3 | o))) user::$(perms $u) group::$(perms $g) other::$(perms $o)  "
}
perms() {
    printf '%s%s-' "$([ $(($1 & 4)) -ne 0 ] && echo r || echo -)" \
        "$([ $(($1 & 2)) -ne 0 ] && echo w || echo -)"
}

# The saver; a fresh Wine prefix for a user other than the runner.
as_runner() { "$@"; }
as_nobody() {
    runuser -u nobody -- env HOME="$work/nobody" WINEPREFIX="$work/nobody/wine" \
        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" "$@"
}

# Usage: check SAVER WINE EXE UMASK EXPECTED MODE [OWNER [ACL]]
check() {
    saver=$1 wine=$2 windows=$3 umask=$4 expected=$5 mode=$6 owner=${7:--} acl=${8:-}
    rm -f "$work"/records/*
    printf 'Old Ivan Sergeevich 16:26:01 5\r\n' > "$file"
    chmod "$mode" "$file"
    [ "$owner" != - ] && chown "$owner" "$file"
    [ -n "$acl" ] && setfacl -m "$acl" "$file"
    before=$(access "$file")
    if [ "$expected" = saved ]; then
        wanted=$(saved_access "$before" "$(stat -c '%U:%G %a' "$file")" "$umask")
    else
        wanted=$before
    fi
    (umask "$umask"; RECORDS_TEST_CHILD="Z:$(echo "$file" | tr / '\\')|New|1" \
        "$saver" "$wine" "$windows" --gtest_brief=1 --gtest_also_run_disabled_tests \
        --gtest_filter=WindowsChild.DISABLED_ChildRegisters > "$work/out" 2>&1 < /dev/null)
    status=$?
    after=$(access "$file")
    lines=$(wc -l < "$file")
    # A refusal counts only from a program that ran: one Wine could not even start refuses all.
    ran=$(grep -c '^\[==========\]' "$work/out")
    got=$([ $status -eq 0 ] && [ "$lines" -eq 2 ] && echo saved \
        || { [ $status -ne 0 ] && [ "$lines" -eq 1 ] && [ "$ran" -gt 0 ] && echo refused; } \
        || echo broken)
    # Nothing left behind, saved or refused.
    left=$(ls "$work/records" | grep -v -x -e dat.tsx -e dat.tsx.lock | tr '\n' ' ')
    if [ "$after" = "$wanted" ] && [ "$got" = "$expected" ] && [ -z "$left" ]; then
        echo "ok: $arch umask $umask, $saver: $after$got"
    else
        echo "FAIL: umask $umask, $saver: $before became $after, $got ($wanted $expected expected)${left:+, left: $left}"
        tr -d "\r" < "$work/out" | grep -v "^Running main" | head -20
        touch "$work/failed"
    fi
}

for exe in "$@"; do
    windows=$(readlink -f "$exe")
    arch=$(basename "$(dirname "$(dirname "$windows")")")
    case $windows in
    */i686/*) wine=/usr/lib/wine/wine ;;
    *) wine=/usr/lib/wine/wine64 ;;
    esac
    if ! $wine --version > /dev/null 2>&1; then
        echo "skipped $exe: this machine runs no such programs"
        continue
    fi
    for umask in 000 022; do
        # Wine's server makes the files, under its own umask.
        wineserver -k 2> /dev/null
        (umask "$umask"; wineserver -p)
        echo "$cases" | while read -r expected mode owner acl; do
            check as_runner "$wine" "$windows" "$umask" "$expected" "$mode" "$owner" "$acl"
        done
    done
    if [ "$(id -u)" -eq 0 ] && [ "$wine" = /usr/lib/wine/wine64 ]; then
        mkdir -m 700 "$work/nobody" && chown nobody "$work/nobody"
        # A copy nobody can open wherever the checkout is (a home folder is often 0700).
        cp "$windows" "$work/records_test.exe" && chmod 755 "$work/records_test.exe"
        # nobody may write the file through its group, but the new file would be nobody's.
        check as_nobody "$wine" "$work/records_test.exe" 022 refused 660 root:nogroup
        # Its own file: the owner's and others' bits kept, the ACL entry dropped.
        check as_nobody "$wine" "$work/records_test.exe" 022 saved 640 nobody:nogroup user:root:rw-
    fi
    # A record file marked immutable, a folder marked append-only: refused, untouched, and the
    # box blames no other program for what the system itself refuses.
    for mark in "+i $file" "+a $work/records"; do
        rm -f "$work"/records/*
        printf 'Old Ivan Sergeevich 16:26:01 5\r\n' > "$file"
        # shellcheck disable=SC2086 # the flag, then the path
        [ "$(id -u)" -eq 0 ] && chattr $mark 2> /dev/null || continue
        RECORDS_TEST_CHILD="Z:$(echo "$file" | tr / '\\')|New|1" "$wine" "$windows" \
            --gtest_also_run_disabled_tests --gtest_filter=WindowsChild.DISABLED_ChildRegisters \
            > "$work/out" 2>&1 < /dev/null
        status=$?
        # shellcheck disable=SC2086
        chattr -${mark#+} 2> /dev/null
        box=$(tr -d '\r' < "$work/out" | grep -m1 'Cannot create file')
        if [ $status -ne 0 ] && [ "$(wc -l < "$file")" -eq 1 ] && [ -n "$box" ] \
            && ! printf '%s\n' "$box" | grep -q 'открыт в другой программе'; then
            printf 'ok: %s chattr %s: refused as: %s\n' "$arch" "${mark%% *}" \
                "${box#*exception with description }"
        else
            printf 'FAIL: %s chattr %s: status %s, box: %s\n' "$arch" "${mark%% *}" "$status" \
                "${box:-none}"
            touch "$work/failed"
        fi
    done
done
[ ! -e "$work/failed" ]
