"""Why a port could not be opened, in the words of the `corvex` tool.

The library says only that corvex_open failed (CORVEX_ERR_OPEN); the port
itself says why: it is missing, not a serial port, not ours to open, or
held by another program. Where none of these holds, the port opened and the
reader did not answer the line-speed command.
"""

from __future__ import annotations

import errno
import grp
import os
import pwd
import stat

__all__ = ["open_failure"]


def _group_name(gid: int) -> str:
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def _user_name() -> str:
    try:
        return pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        return str(os.getuid())


def _permission_advice(st: os.stat_result) -> str:
    if st.st_mode & 0o060 != 0o060:
        return (
            "only its owner may read and write it (no group may): give it a group "
            "with a udev rule (see the README and `corvex doctor`)"
        )
    group = _group_name(st.st_gid)
    return (
        f"join its group {group} with `sudo usermod -aG {group} {_user_name()}` "
        "and log in again, or install a udev rule"
    )


def _lock_holder(st: os.stat_result) -> str | None:
    """The process holding a lock on the device, from /proc/locks
    ("1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF"; a waiter's line has
    "->" and names the waiter, not the holder)."""
    try:
        with open("/proc/locks") as locks:
            lines = locks.readlines()
    except OSError:
        return None
    for line in lines:
        fields = line.split()
        if len(fields) < 6 or fields[1] == "->":
            continue
        try:
            pid = int(fields[4])
            major, minor, inode = fields[5].split(":")
            device = os.makedev(int(major, 16), int(minor, 16))
        except ValueError:
            continue
        if device != st.st_dev or int(inode) != st.st_ino or pid <= 0:
            continue
        if pid == os.getpid():
            return "this process holds it: another Reader has it open"
        try:
            with open(f"/proc/{pid}/comm") as comm:
                command = comm.read().strip()
        except OSError:
            command = ""
        return f"another program holds it: process {pid}" + (f" ({command})" if command else "")
    return None


def _hint(port: str) -> str | None:
    try:
        st = os.stat(port)
    except FileNotFoundError:
        return (
            "no such device; is the reader plugged in? (see `ls /dev/serial/by-id/` "
            "and `corvex doctor`)"
        )
    except OSError as e:
        return e.strerror
    if stat.S_ISDIR(st.st_mode):
        return "a directory, not a serial port"
    if not stat.S_ISCHR(st.st_mode):
        return "not a serial port (not a character device)"
    if not os.access(port, os.R_OK | os.W_OK):
        return "permission denied: " + _permission_advice(st)
    holder = _lock_holder(st)
    if holder:
        return holder
    try:
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        if e.errno == errno.EBUSY:
            return "busy: another program opened it for itself alone"
        return e.strerror
    try:
        terminal = os.isatty(fd)
    finally:
        os.close(fd)
    if not terminal:
        return "not a serial port (a character device, but not a terminal)"
    return None


def open_failure(port: str, baud: int) -> str:
    """What stands between this process and the reader on `port`, for the
    message of an OpenError."""
    why = _hint(port)
    if why is None:
        why = (
            f"the reader did not accept the line-speed command at {baud} baud: "
            "is it powered, and is baud right?"
        )
    return f"port {port}: {why}"
