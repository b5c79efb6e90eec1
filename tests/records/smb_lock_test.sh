#!/bin/sh
# Starts a Samba server on 127.0.0.1 with a share of a fresh folder, runs smb_lock_test.py
# against it and stops the server by its PID. Needs root (smbd), samba and python3-impacket;
# skipped (77) where they cannot be had.
# Usage: smb_lock_test.sh RECORDS_TEST
set -u
records_test=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIPPED: $1"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "smbd needs root"
command -v smbd > /dev/null || skip "smbd is missing (samba)"
/usr/bin/python3 -c 'import impacket' 2> /dev/null || skip "python3-impacket is missing"
work=$(mktemp -d)
port=$((20000 + $$ % 20000))
smbd_pid=
cleanup() {
    [ -n "$smbd_pid" ] && kill "$smbd_pid" 2> /dev/null && wait "$smbd_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
for folder in run lock state cache private ncalrpc share; do mkdir "$work/$folder"; done
chmod 755 "$work"
chmod 777 "$work/share"
# Everyone who uses the share may write the records, as in a shared folder.
printf 'Известный Ivan Sergeevich 16:26:01 40\r\n' | iconv -f UTF-8 -t CP1251 > "$work/share/dat.tsx"
chmod 666 "$work/share/dat.tsx"
cat > "$work/smb.conf" << CONF
[global]
  server role = standalone server
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  map to guest = bad user
  guest account = nobody
  pid directory = $work/run
  lock directory = $work/lock
  state directory = $work/state
  cache directory = $work/cache
  private dir = $work/private
  ncalrpc dir = $work/ncalrpc
  passdb backend = tdbsam:$work/private/passdb.tdb
  log file = $work/log.%m
  server min protocol = SMB2
  load printers = no
  printcap name = /dev/null
[records]
  path = $work/share
  guest ok = yes
  guest only = yes
  read only = no
  create mask = 0666
CONF
# In a session of its own: on its way out smbd signals its whole process group.
setsid smbd --foreground --no-process-group -s "$work/smb.conf" > "$work/smbd.log" 2>&1 &
smbd_pid=$!
for try in $(seq 100); do
    ss -ltn 2> /dev/null | grep -q "127.0.0.1:$port " && break
    sleep 0.1
done
ss -ltn 2> /dev/null | grep -q "127.0.0.1:$port " || { cat "$work/smbd.log"; skip "smbd did not start"; }
/usr/bin/python3 "$here/smb_lock_test.py" "$records_test" "$work/share" "$port"
