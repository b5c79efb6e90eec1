#!/bin/sh
# What a save makes of who may do what with dat.tsx, by the Linux program and by the Windows
# program under Wine, over one table: one registration over each mode, owner, group and ACL, under
# two umasks, by each program given. The Linux save keeps owner, group, mode and ACL exactly
# (never a set-ID bit). The Windows save goes through the Windows calls alone, whose access list
# under Wine stands for the owner's and others' bits: those are kept, the group is given the
# owner's, the umask of Wine's server narrows all three, and no ACL entry, set-ID or execute bit
# comes over; another user's file is refused there, untouched, since the new file would be the
# saver's. Run by root, a user who is not the file's owner saves into a shared folder (refused
# by both), and a marked file and folder are refused without blaming another program.
# Usage: wine_modes_test.sh LINUX_RECORDS_TEST|- WINDOWS_RECORDS_TEST_EXE...
set -u
linux=$1
shift
work=$(mktemp -d)
trap 'wineserver -k 2> /dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 1777 "$work/records"
file=$work/records/dat.tsx
access() { echo "$(stat -c '%U:%G %a' "$1") $(getfacl -cp "$1" 2>/dev/null | tr '\n' ' ')"; }

# expected of the Linux save, of the Windows one, mode, owner:group (-: the runner's) and ACL
# entries (empty: none).
cases="saved saved 600
saved saved 640
saved saved 644
saved saved 660
saved saved 664
saved saved 666
saved saved 4664
saved refused 640 nobody:nogroup
saved saved 660 - user:nobody:r--,mask::rw-"

# What a save by SYSTEM under UMASK makes of a file whose access is ACCESS: Linux keeps all but
# set-ID bits; under Wine the owner's and others' bits, the group's the owner's, less the umask,
# and no ACL.
saved_access() {
    system=$1 before=$2 umask=$3
    owner=${before%% *}
    rest=${before#* }
    mode=$(echo "${rest%% *}" | sed 's/.*\(...\)$/\1/')
    if [ "$system" = linux ]; then
        echo "$owner $(echo "$mode" | sed 's/^0*//') ${rest#* }"
        return
    fi
    u=$(($(echo "$mode" | cut -c1) & ~0$umask >> 6 & 7))
    g=$(($(echo "$mode" | cut -c1) & ~0$umask >> 3 & 7))
    o=$(($(echo "$mode" | cut -c3) & ~0$umask & 7))
    echo "$owner $(printf '%o' $((u << 6 | g << 3 | o))) user::$(perms $u) group::$(perms $g) other::$(perms $o)  "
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

# One registration of a new person by SYSTEM's PROGRAM, its output in $work/out.
register() {
    system=$1 saver=$2 program=$3
    if [ "$system" = linux ]; then
        RECORDS_TEST_CHILD="$file|New|$work/shown|5|1" "$saver" "$program" --gtest_brief=1 \
            --gtest_also_run_disabled_tests --gtest_filter=CrossSystemChild.DISABLED_RegistersAndTells
    else
        RECORDS_TEST_CHILD="Z:$(echo "$file" | tr / '\\')|New|1" "$saver" "$system" "$program" \
            --gtest_brief=1 --gtest_also_run_disabled_tests \
            --gtest_filter=WindowsChild.DISABLED_ChildRegisters
    fi > "$work/out" 2>&1 < /dev/null
}

# Usage: check SYSTEM SAVER PROGRAM UMASK EXPECTED MODE [OWNER [ACL]]; SYSTEM is linux or Wine.
check() {
    system=$1 saver=$2 program=$3 umask=$4 expected=$5 mode=$6 owner=${7:--} acl=${8:-}
    rm -f "$work"/records/*
    printf 'Old Ivan Sergeevich 16:26:01 5\r\n' > "$file"
    chmod "$mode" "$file"
    [ "$owner" != - ] && chown "$owner" "$file"
    [ -n "$acl" ] && setfacl -m "$acl" "$file"
    before=$(access "$file")
    wanted=$before
    [ "$expected" = saved ] && wanted=$(saved_access "$system" "$before" "$umask")
    (umask "$umask"; register "$system" "$saver" "$program")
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
        echo "ok: $name umask $umask, $saver: $after$got"
    else
        echo "FAIL: $name umask $umask, $saver: $before became $after, $got ($wanted $expected expected)${left:+, left: $left}"
        tr -d "\r" < "$work/out" | grep -v "^Running main" | head -20
        touch "$work/failed"
    fi
}

# Each program once: the Linux one, then each Windows one under its Wine.
for program in "$linux" "$@"; do
    [ "$program" = - ] && continue
    program=$(readlink -f "$program")
    case $program in
    *.exe)
        name=$(basename "$(dirname "$(dirname "$program")")")
        system=/usr/lib/wine/wine64
        case $program in */i686/*) system=/usr/lib/wine/wine ;; esac
        if ! $system --version > /dev/null 2>&1; then
            echo "skipped $program: this machine runs no such programs"
            continue
        fi
        column=2 ;;
    *) name=linux system=linux column=1 ;;
    esac
    for umask in 000 022; do
        # Wine's server makes the Windows program's files, under its own umask.
        if [ "$system" != linux ]; then
            wineserver -k 2> /dev/null
            (umask "$umask"; wineserver -p)
        fi
        echo "$cases" | while read -r linuxExpected windowsExpected mode owner acl; do
            expected=$linuxExpected
            [ $column -eq 2 ] && expected=$windowsExpected
            check "$system" as_runner "$program" "$umask" "$expected" "$mode" "$owner" "$acl"
        done
    done
    if [ "$(id -u)" -eq 0 ] && [ "$system" != /usr/lib/wine/wine ]; then
        mkdir -p -m 700 "$work/nobody" && chown nobody "$work/nobody"
        # A copy nobody can open wherever the checkout is (a home folder is often 0700).
        copy=$work/$name-$(basename "$program")
        cp "$program" "$copy" && chmod 755 "$copy"
        # nobody may write the file through its group, but in this sticky folder the new file
        # would be nobody's, which may not replace root's.
        check "$system" as_nobody "$copy" 022 refused 660 root:nogroup
        # Its own file: carried (under Wine the ACL entry dropped).
        check "$system" as_nobody "$copy" 022 saved 640 nobody:nogroup user:root:rw-
    fi
    [ "$system" = linux ] && continue
    # A record file marked immutable, a folder marked append-only: refused, untouched, and the
    # box blames no other program for what the system itself refuses.
    for mark in "+i $file" "+a $work/records"; do
        rm -f "$work"/records/*
        printf 'Old Ivan Sergeevich 16:26:01 5\r\n' > "$file"
        # shellcheck disable=SC2086 # the flag, then the path
        [ "$(id -u)" -eq 0 ] && chattr $mark 2> /dev/null || continue
        register "$system" as_runner "$program"
        status=$?
        # shellcheck disable=SC2086
        chattr -${mark#+} 2> /dev/null
        box=$(tr -d '\r' < "$work/out" | grep -m1 'Cannot create file')
        if [ $status -ne 0 ] && [ "$(wc -l < "$file")" -eq 1 ] && [ -n "$box" ] \
            && ! printf '%s\n' "$box" | grep -q 'открыт в другой программе'; then
            printf 'ok: %s chattr %s: refused as: %s\n' "$name" "${mark%% *}" \
                "${box#*exception with description }"
        else
            printf 'FAIL: %s chattr %s: status %s, box: %s\n' "$name" "${mark%% *}" "$status" \
                "${box:-none}"
            touch "$work/failed"
        fi
    done
done
[ ! -e "$work/failed" ]
