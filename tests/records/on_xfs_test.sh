#!/bin/sh
# The save tests of the records suite once more with their folders on XFS, a file system with
# reflinks, where a save shares the unchanged text with the old file instead of writing it again.
# Needs root to mount a loop image; skipped (77) where that cannot be had.
# Usage: on_xfs_test.sh RECORDS_TEST
set -u
test_program=$1
shift
skip() {
    echo "SKIPPED: $1"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mounting an XFS image needs root"
command -v mkfs.xfs > /dev/null || skip "mkfs.xfs is missing (xfsprogs)"
work=$(mktemp -d)
cleanup() {
    mountpoint -q "$work/mnt" && umount "$work/mnt"
    rm -rf "$work"
}
trap cleanup EXIT
# Other users of the tests (a second user, a group member) must reach their folders.
chmod 755 "$work"
mkdir "$work/mnt"
# Sparse: only what the tests write takes room.
truncate -s 512M "$work/xfs.img"
mkfs.xfs -q -m reflink=1 "$work/xfs.img" || skip "mkfs.xfs failed"
mount -o loop "$work/xfs.img" "$work/mnt" 2> "$work/mount.err" ||
    skip "cannot mount a loop image here: $(cat "$work/mount.err")"
chmod 1777 "$work/mnt"
# Only the tests whose outcome depends on how a save writes: the text shared with the old file
# (reflinks) and what a failed or killed save leaves. Locks and access are the same on any local
# file system and run once, in the plain suite.
TMPDIR="$work/mnt" VERDICT_REQUIRE_REFLINKS=1 "$test_program" --gtest_color=no --gtest_brief=1 \
    --gtest_filter='RecordBufferTest.*:DurabilityTest.*' "$@"
