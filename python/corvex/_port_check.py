"""Why a port could not be opened, in the words of the `corvex` tool.

The library says only that corvex_open failed (CORVEX_ERR_OPEN); the port
itself says why: it is missing, not a serial port, not ours to open, or
held by another program (a network name: nothing takes a connection
there). Where none of these holds, the port opened and the reader did not
answer the line-speed command.
"""

from __future__ import annotations

import errno
import grp
import os
import pwd
import socket
import stat

__all__ = ["open_failure", "port_holder"]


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


def port_holder(port: str) -> tuple[int, str] | None:
    """(pid, name) of the process holding the lock of the device `port`
    leads to, or None (the library's corvex_port_holder, which the tool and
    the PC/SC driver use too)."""
    from ._binding import ffi, lib

    holder = ffi.new("struct corvex_holder *")
    if lib.corvex_port_holder(os.fsencode(port), holder) != 1:
        return None
    return int(holder.pid), ffi.string(holder.command).decode(errors="replace")


def _lock_holder(port: str) -> str | None:
    """Who holds the port, and how to free it."""
    found = port_holder(port)
    if found is None:
        return None
    pid, command = found
    if pid == os.getpid():
        return "this process holds it: another Reader has it open"
    if command == "pcscd":
        how = "pcscd serves it as a PC/SC reader: use it through PC/SC, or stop pcscd"
    else:
        how = f"end that program (kill {pid}) or let it close the reader"
    return f"another program holds it: process {pid} ({command}); {how}"


def _network_hint(url: str) -> str | None:
    """Why a tcp:// or rfc2217:// name does not open, where connecting to it
    says: the library's own checks of the far side are `corvex doctor`'s."""
    host, _, number = url.split("://", 1)[1].rpartition(":")
    try:
        with socket.create_connection((host.strip("[]"), int(number)), timeout=5):
            pass
    except (OSError, ValueError) as e:
        why = getattr(e, "strerror", None) or str(e)
        return (
            f"no connection ({why}): is the serial server running, and "
            "listening on that interface?"
        )
    return None


def _hint(port: str) -> str | None:
    if port.startswith(("tcp://", "rfc2217://")):
        return _network_hint(port)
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
    holder = _lock_holder(port)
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
    if why is None and port.startswith("rfc2217://"):
        why = (
            f"the far side did not agree to COM-PORT at {baud} baud 8N1, or the "
            "reader did not accept the line-speed command (`corvex --port "
            f"{port} doctor --probe` says which)"
        )
    elif why is None:
        why = (
            f"the reader did not accept the line-speed command at {baud} baud: "
            "is it powered, and is baud right?"
        )
    return f"port {port}: {why}"
