#!/bin/sh
# The FUSE file systems whose data lies on this machine, as people keep a record file that both
# Windows and Linux reach: an NTFS partition (ntfs-3g, mounted with the fixed modes of a desktop's
# mount) and an exFAT stick (exfat-fuse), each a loop image made here, and an encrypted gocryptfs
# folder; a FAT image through fusefat is refused. On each, a Linux copy registers 100 persons alone: every one stands
# in the file once, in CR LF lines, and the lock file is never made anew. Given the Windows test
# program, a Windows copy under Wine then registers beside a Linux copy on each (through
# wine_and_linux_test.sh). A network FUSE mount stays refused (fuse_test.sh).
# Needs root, /dev/fuse and loop devices; skipped (77) where they cannot be had.
# Usage: local_fuse_test.sh LINUX_RECORDS_TEST [WINDOWS_RECORDS_TEST_EXE SECONDS]
set -u
linux=$(readlink -f "$1")
windows=${2:+$(readlink -f "$2")}
seconds=${3:-10}
here=$(dirname "$(readlink -f "$0")")
skip() {
    echo "SKIPPED: $1"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mounting needs root"
[ -e /dev/fuse ] || skip "no /dev/fuse here"
for tool in mkntfs ntfs-3g mkfs.exfat mount.exfat-fuse mkfs.fat fusefat gocryptfs losetup; do
    command -v $tool > /dev/null || skip "$tool is missing"
done
work=$(mktemp -d)
loops=
cleanup() {
    for mounted in "$work"/mnt-*; do
        mountpoint -q "$mounted" && umount "$mounted"
    done
    for loop in $loops; do losetup -d "$loop"; done
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
status=0

# A loop device for a fresh image of 64 MiB.
image() {
    truncate -s 64M "$work/$1.img"
    loop=$(losetup -f --show "$work/$1.img") || skip "no loop device here"
    loops="$loops $loop"
}

# 100 registrations by one Linux copy on the folder $2, named $1.
alone() {
    : > "$2/dat.tsx"
    lock_before=
    RECORDS_TEST_CHILD="$2/dat.tsx|A|$work/$1.log|120|1" "$linux" --gtest_brief=1 \
        --gtest_also_run_disabled_tests --gtest_filter=CrossSystemChild.DISABLED_RegistersAndTells \
        > "$work/$1.out" 2>&1 && lock_before=$(stat -c %i "$2/dat.tsx.lock")
    RECORDS_TEST_CHILD="$2/dat.tsx|L|$work/$1.log|120|100" "$linux" --gtest_brief=1 \
        --gtest_also_run_disabled_tests --gtest_filter=CrossSystemChild.DISABLED_RegistersAndTells \
        >> "$work/$1.out" 2>&1 || {
        echo "FAIL: $1: a registration failed"
        cat "$work/$1.out"
        status=1
        return
    }
    shown=$(wc -l < "$work/$1.log")
    lines=$(wc -l < "$2/dat.tsx")
    crlf=$(grep -c "$(printf '\r')\$" "$2/dat.tsx")
    distinct=$(cut -d' ' -f1 "$2/dat.tsx" | sort -u | wc -l)
    lock_after=$(stat -c %i "$2/dat.tsx.lock")
    echo "$1: $shown shown, $lines lines ($crlf in CR LF, $distinct persons), lock file" \
        "$([ "$lock_before" = "$lock_after" ] && echo kept || echo "made anew")"
    if [ "$shown" -ne 101 ] || [ "$lines" -ne 101 ] || [ "$crlf" -ne 101 ] ||
        [ "$distinct" -ne 101 ] || [ "$lock_before" != "$lock_after" ]; then
        echo "FAIL: $1"
        status=1
    fi
}

beside_windows() {
    [ -n "$windows" ] || return 0
    echo "$1: a Windows copy under Wine beside a Linux copy for $seconds s"
    sh "$here/wine_and_linux_test.sh" "$linux" "$windows" "$seconds" "$2" || status=1
}

on() {
    name=$1
    mkdir "$work/mnt-$name"
    shift
    "$@" > /dev/null 2> "$work/$name.err" || {
        echo "FAIL: cannot mount $name: $(cat "$work/$name.err")"
        status=1
        return 1
    }
}

# A desktop mounts a Windows partition with one owner and fixed modes for every file.
image ntfs
mkntfs -F -q -f "$loop" > /dev/null 2>&1
if on ntfs ntfs-3g -o umask=022 "$loop" "$work/mnt-ntfs"; then
    alone ntfs "$work/mnt-ntfs"
    beside_windows ntfs "$work/mnt-ntfs"
fi

# Mounted read-only (Windows hibernated), with a known person in it.
umount "$work/mnt-ntfs" 2> /dev/null
printf '\310\347\342\345\361\362\355\373\351 \310\342\340\355 \321\345\360\343\345\345\342\350\367 16:26:01 40\r\n' > "$work/known.tsx"
if ntfs-3g "$loop" "$work/mnt-ntfs" 2> /dev/null && cp "$work/known.tsx" "$work/mnt-ntfs/dat.tsx" &&
    umount "$work/mnt-ntfs" && ntfs-3g -o ro "$loop" "$work/mnt-ntfs"; then
    echo "ntfs, read-only: a new person refused as read-only"
    VERDICT_READ_ONLY_FOLDER="$work/mnt-ntfs" "$linux" --gtest_brief=1 --gtest_also_run_disabled_tests \
        --gtest_filter=LocalFuseChild.DISABLED_AReadOnlyMountIsNamedSo || status=1
else
    echo "FAIL: cannot mount ntfs read-only"
    status=1
fi

image exfat
mkfs.exfat "$loop" > /dev/null
if on exfat mount.exfat-fuse "$loop" "$work/mnt-exfat"; then
    alone exfat "$work/mnt-exfat"
    beside_windows exfat "$work/mnt-exfat"
fi

# FAT through fusefat stays refused, and says so: beside another copy's saves it served a reader
# a text that was no version of the file.
truncate -s 64M "$work/fat.img"
mkfs.fat "$work/fat.img" > /dev/null
if on fat fusefat -o rw+ "$work/fat.img" "$work/mnt-fat"; then
    : > "$work/mnt-fat/dat.tsx"
    RECORDS_TEST_CHILD="$work/mnt-fat/dat.tsx|F|$work/fat.log|10|1" "$linux" --gtest_brief=1 \
        --gtest_also_run_disabled_tests --gtest_filter=CrossSystemChild.DISABLED_RegistersAndTells \
        > "$work/fat.out" 2>&1
    if grep -q "подключена через FUSE (fuse.fusefat)" "$work/fat.out" && [ ! -s "$work/mnt-fat/dat.tsx" ]; then
        echo "fat (fusefat): refused, naming its type"
    else
        echo "FAIL: fat (fusefat) was not refused as it should be"
        cat "$work/fat.out"
        status=1
    fi
fi

mkdir "$work/cipher"
echo "a passphrase for the test" > "$work/passphrase"
gocryptfs -q -init -passfile "$work/passphrase" "$work/cipher" > /dev/null 2>&1
if on gocryptfs gocryptfs -q -passfile "$work/passphrase" "$work/cipher" "$work/mnt-gocryptfs"; then
    alone gocryptfs "$work/mnt-gocryptfs"
    beside_windows gocryptfs "$work/mnt-gocryptfs"
fi
exit $status
