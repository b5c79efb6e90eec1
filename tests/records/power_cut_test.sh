#!/bin/sh
# A registration that has returned survives a power cut: the records tests' power-cut case runs
# with its folder on a loop-mounted ext4 image whose journal commits only every ten minutes, and
# copies the image the moment the save returns, as a disk would stand if the power went then;
# the copy is checked and mounted as the machine would after the power came back.
# Needs root to mount a loop image; skipped (77) where that cannot be had.
# Usage: power_cut_test.sh RECORDS_TEST
set -u
test_program=$1
skip() {
    echo "SKIPPED: $1"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mounting an ext4 image needs root"
for tool in mkfs.ext4 e2fsck; do
    command -v $tool > /dev/null || skip "$tool is missing (e2fsprogs)"
done
work=$(mktemp -d)
cleanup() {
    for mounted in "$work"/*.mnt "$work/mnt"; do
        mountpoint -q "$mounted" && umount "$mounted"
    done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt"
truncate -s 64M "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img" || skip "mkfs.ext4 failed"
mount -o loop,commit=600 "$work/ext4.img" "$work/mnt" 2> "$work/mount.err" ||
    skip "cannot mount a loop image here: $(cat "$work/mount.err")"
VERDICT_POWER_CUT_IMAGE="$work/ext4.img" VERDICT_POWER_CUT_FOLDER="$work/mnt" \
    "$test_program" --gtest_color=no --gtest_also_run_disabled_tests \
        --gtest_filter='PowerCutTest.DISABLED_ASavedRegistrationSurvivesAPowerCut'
