"""A Windows client on a Samba share and a Linux copy on the server's own folder take one lock.

Samba maps an SMB client's byte-range lock to a POSIX lock on the server (its default "posix
locking = yes"), which the Linux copy's open-file-description lock on the same byte conflicts
with. The client is impacket, which speaks SMB2 as a Windows client does; the Linux copy is the
real click, run as a helper of records_test. Started by smb_lock_test.sh, which runs smbd.

Usage: smb_lock_test.py RECORDS_TEST SHARE_FOLDER PORT
"""
import os
import subprocess
import sys
import time

from impacket import smb3structs as smb2
from impacket.smbconnection import SMBConnection

records_test, share, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
record = os.path.join(share, "dat.tsx")
failures = 0


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += not ok


def linux_copy(surname, expect, wait=True):
    """The click on the server's folder, as the helper test runs it."""
    env = dict(os.environ, RECORDS_TEST_CHILD=f"{record}|{surname}|{expect}|{share}/held")
    process = subprocess.Popen(
        [records_test, "--gtest_brief=1", "--gtest_also_run_disabled_tests",
         "--gtest_filter=ServerLockChild.DISABLED_PressesOnce"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not wait:
        return process
    output, _ = process.communicate(timeout=60)
    if process.returncode != 0:
        print(output)
    return process.returncode == 0


client = SMBConnection("SERVER", "127.0.0.1", sess_port=port)
client.login("", "")
tree = client.connectTree("records")
# Opened as a Windows copy opens it: read and write, shared for reading and writing.
lock_file = client.createFile(
    tree, "dat.tsx.lock", desiredAccess=smb2.FILE_READ_DATA | smb2.FILE_WRITE_DATA,
    shareMode=smb2.FILE_SHARE_READ | smb2.FILE_SHARE_WRITE,
    creationDisposition=smb2.FILE_OPEN_IF)
server = client.getSMBServer()


def smb_lock(flags):
    """LockFileEx on byte 0, as the Windows copy calls it: the status the server answers."""
    packet = server.SMB_PACKET()
    packet["Command"] = smb2.SMB2_LOCK
    packet["TreeID"] = tree
    element = smb2.SMB2_LOCK_ELEMENT()
    element["Offset"], element["Length"], element["Flags"] = 0, 1, flags
    body = smb2.SMB2Lock()
    body["FileID"], body["LockCount"], body["LockSequence"] = lock_file, 1, 0
    body["Locks"] = element.getData()
    packet["Data"] = body
    return server.recvSMB(server.sendSMB(packet))["Status"]


EXCLUSIVE = smb2.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | smb2.SMB2_LOCKFLAG_FAIL_IMMEDIATELY
GRANTED = 0
check("the Windows client locks the lock file", smb_lock(EXCLUSIVE) == GRANTED)
check("a Linux copy waits for it and registers nobody", linux_copy("Linux_A", "busy"))
check("the Windows client lets go", smb_lock(smb2.SMB2_LOCKFLAG_UNLOCK) == GRANTED)
check("then the Linux copy registers", linux_copy("Linux_B", "verdict"))

holder = linux_copy("Linux_C", "hold", wait=False)
deadline = time.monotonic() + 30
while not os.path.exists(f"{share}/held") and time.monotonic() < deadline:
    time.sleep(0.01)
check("a Linux copy holds the lock", os.path.exists(f"{share}/held"))
check("the Windows client is refused meanwhile", smb_lock(EXCLUSIVE) != GRANTED)
holder.communicate(timeout=60)
check("the Linux copy registers", holder.returncode == 0)
check("then the Windows client locks it", smb_lock(EXCLUSIVE) == GRANTED)
smb_lock(smb2.SMB2_LOCKFLAG_UNLOCK)

with open(record, "rb") as text:
    lines = text.read().decode("cp1251").split("\r\n")
check("both registrations in the file, once each",
      sorted(line.split(" ")[0] for line in lines if line) == ["Linux_B", "Linux_C", "Известный"])
client.close()
sys.exit(1 if failures else 0)
