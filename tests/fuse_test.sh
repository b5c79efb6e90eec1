#!/bin/sh
# A record file reached through a FUSE mount (bindfs here, as sshfs, smbnetfs or a desktop's mount
# of a share would be): its locks stay on this machine, so a copy there registers nobody and says
# why, while known persons are still answered; the copy on the real folder registers as ever.
# Needs root and /dev/fuse; skipped (77) where they cannot be had.
# Usage: fuse_test.sh RECORDS_TEST
set -u
test_program=$1
skip() {
    echo "SKIPPED: $1"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mounting needs root"
command -v bindfs > /dev/null || skip "bindfs is missing"
[ -e /dev/fuse ] || skip "no /dev/fuse here"
work=$(mktemp -d)
cleanup() {
    mountpoint -q "$work/mnt" && umount "$work/mnt"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/real" "$work/mnt"
bindfs --no-allow-other "$work/real" "$work/mnt" 2> "$work/mount.err" ||
    skip "cannot mount through FUSE here: $(cat "$work/mount.err")"
VERDICT_FUSE_FOLDER="$work/mnt" VERDICT_REAL_FOLDER="$work/real" "$test_program" \
    --gtest_color=no --gtest_brief=1 --gtest_also_run_disabled_tests \
    --gtest_filter='FuseTest.*'
