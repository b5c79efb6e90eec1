#!/bin/sh
# A record file reached through a FUSE mount (bindfs, and sshfs over an sshd this script starts on
# 127.0.0.1, as smbnetfs or a desktop's mount of a share would be): its locks stay on this
# machine, so a copy there registers nobody and says why, while known persons are still
# answered; the copy on the real folder registers as ever.
# Needs root and /dev/fuse; skipped (77) where they cannot be had. sshfs is tried where it and
# sshd are installed, and stopped by its PID after.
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
sshd_pid=
cleanup() {
    for mounted in "$work/mnt" "$work/ssh"; do
        mountpoint -q "$mounted" && umount "$mounted"
    done
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/real" "$work/mnt" "$work/ssh"
chmod 755 "$work"

# On the mount at $1, with the real folder $2.
run_on() {
    VERDICT_FUSE_FOLDER="$1" VERDICT_REAL_FOLDER="$2" "$test_program" \
        --gtest_color=no --gtest_brief=1 --gtest_also_run_disabled_tests \
        --gtest_filter='FuseTest.*'
}

bindfs --no-allow-other "$work/real" "$work/mnt" 2> "$work/mount.err" ||
    skip "cannot mount through FUSE here: $(cat "$work/mount.err")"
echo "== bindfs"
run_on "$work/mnt" "$work/real" || exit 1

if command -v sshfs > /dev/null && [ -x /usr/sbin/sshd ]; then
    echo "== sshfs over sshd on 127.0.0.1"
    ssh-keygen -q -t ed25519 -N '' -f "$work/host"
    ssh-keygen -q -t ed25519 -N '' -f "$work/user"
    cp "$work/user.pub" "$work/authorized"
    mkdir -p /run/sshd
    port=$((30000 + $$ % 20000))
    /usr/sbin/sshd -D -p "$port" -o ListenAddress=127.0.0.1 -h "$work/host" \
        -o AuthorizedKeysFile="$work/authorized" -o StrictModes=no -o PermitRootLogin=yes \
        -o PidFile=none > "$work/sshd.log" 2>&1 &
    sshd_pid=$!
    for try in $(seq 50); do
        ss -ltn 2> /dev/null | grep -q "127.0.0.1:$port " && break
        sleep 0.1
    done
    sshfs -p "$port" -o IdentityFile="$work/user",StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null,BatchMode=yes \
        "root@127.0.0.1:$work/real" "$work/ssh" 2> "$work/sshfs.err" || {
        cat "$work/sshfs.err" "$work/sshd.log"
        exit 1
    }
    run_on "$work/ssh" "$work/real" || exit 1
fi
