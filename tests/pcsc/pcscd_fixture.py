"""A private pcscd with simulated readers behind it, for the driver's tests.

pcscd's socket path is fixed at /run/pcscd/pcscd.comm, so each test program
runs in a mount namespace of its own with a fresh tmpfs on /run: its pcscd
and its clients (pyscard in this process, pcsc_scan and opensc-tool as
children) see only each other. A process namespace of its own leaves no
pcscd behind, whichever way the program ends. `main()` re-executes the test program there
and runs its unittest cases:

    class Cards(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.bench = Bench.start(["--all-cards"])   # one pcscd, one reader
        @classmethod
        def tearDownClass(cls):
            cls.bench.close()
        def test_x(self):
            self.bench.field("clear", "insert ntag")
            card = self.bench.client.connect(self.bench.slot(0))
            data, sw = card.transmit("ff b0 00 04 10")

    if __name__ == "__main__":
        main()

The driver and corvex-sim come from the environment (CORVEX_IFD,
CORVEX_SIM), set by the CTest entry. Everything started here is stopped by
its own process id.
"""

import os
import pty
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77  # the CTest entries' SKIP_RETURN_CODE
PCSCD = "/usr/sbin/pcscd"
SOCKET = "/run/pcscd/pcscd.comm"
FRIENDLY_NAME = "Corvex reader"
TIMEOUT = 20  # seconds: "it did not hang", on a loaded machine
_MARK = "CORVEX_PCSC_PRIVATE"
_benches = []


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def works(unshare_args):
    return subprocess.call(unshare_args + ["--", "true"],
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) == 0


def private_namespace():
    """Re-runs this program in a mount namespace with its own /run, once."""
    if os.environ.get(_MARK) != "1":
        if not os.path.exists(PCSCD):
            skip("pcscd is not installed (Debian: apt-get install pcscd)")
        try:
            import smartcard.scard  # noqa: F401
        except ImportError:
            skip("pyscard is not installed for %s (Debian: apt-get install "
                 "python3-pyscard)" % sys.executable)
        unshare = shutil.which("unshare")
        if unshare is None:
            skip("unshare (util-linux) is not installed")
        as_user = [] if os.geteuid() == 0 else ["--map-root-user"]
        env = dict(os.environ, **{_MARK: "1"})
        # A process namespace too, with this program first in it (and a
        # /proc that shows it): however the program ends (a test runner's
        # kill included), the kernel ends its pcscd and simulators with it.
        # Where only the mount namespace can be had, the tests still run and
        # stop what they started themselves.
        mount = [unshare, "--mount", "--propagation", "private"] + as_user
        with_pid = mount + ["--pid", "--fork", "--kill-child", "--mount-proc"]
        args = next((a for a in (with_pid, mount) if works(a)), None)
        if args is None:
            skip("no mount namespace can be made here (unshare --mount)")
        os.execve(unshare, args + ["--", sys.executable] + sys.argv, env)
    if subprocess.call(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs",
                        "/run"]) != 0:
        skip("cannot mount a private /run (no mount namespace here)")


def main():
    """Runs the program's test cases in a private namespace; on a failure
    prints the end of each pcscd's log."""
    private_namespace()
    program = unittest.main(exit=False, verbosity=2)
    if not program.result.wasSuccessful():
        for bench in _benches:
            print("---- pcscd log (end), kept in %s" % bench.dir)
            print(bench.pcscd_log()[-6000:])
        sys.exit(1)
    for bench in _benches:
        shutil.rmtree(bench.dir, ignore_errors=True)


def wait_for(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %d s waiting for %s" %
                                 (timeout, what))
        time.sleep(0.02)


def hex_bytes(text):
    return list(bytes.fromhex(text.replace(":", " ")))


def hex_text(data):
    return bytes(data).hex(" ")


class Simulator:
    """corvex-sim as a child, with its field control socket (at
    `control_path`, or a new one in `directory`) and, with `link`, a stable
    name for its port that a later simulator re-points."""

    def __init__(self, options, directory, control_path=None, link=None):
        self.control_path = control_path or os.path.join(
            directory, "field%d" % len(os.listdir(directory)))
        self.options = list(options)
        self.link = link
        program = os.environ["CORVEX_SIM"]
        extra = ["--link=" + link] if link else []
        self.process = subprocess.Popen(
            [program, "--control=" + self.control_path] + extra +
            self.options, stdout=subprocess.PIPE, text=True)
        self.port = self.process.stdout.readline().strip()
        if not self.port:
            self.process.wait(TIMEOUT)
            raise AssertionError("corvex-sim %s did not start" %
                                 " ".join(options))

    def control(self, command):
        """One field command ("remove classic", ...); its answer must be ok."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(TIMEOUT)
            s.connect(self.control_path)
            s.sendall((command + "\n").encode())
            answer = s.makefile().readline().strip()
        if not answer.startswith("ok"):
            raise AssertionError("field command %r: %s" % (command, answer))
        return answer

    def count(self, code=None):
        """How many requests (with this command code, hex) came in."""
        return int(self.control("count" + ("" if code is None else
                                           " " + code)).split()[1])

    def kill(self):
        """Pulls the plug: the port vanishes at once."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(TIMEOUT)
        self._forget_link()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.kill()
        self.process.stdout.close()
        self._forget_link()

    def _forget_link(self):
        """A killed simulator cannot take its link away; left, it would
        lead to whatever pseudo-terminal gets the same number next."""
        try:
            if self.link and os.readlink(self.link) == self.port:
                os.unlink(self.link)
        except OSError:
            pass


class Pcscd:
    """pcscd --foreground with a configuration directory of its own."""

    def __init__(self, config_dir, log_path):
        self.log_path = log_path
        if os.path.exists(SOCKET):
            raise AssertionError("a pcscd already serves this /run")
        env = dict(os.environ)
        # A sanitized driver: its runtime first in pcscd, which has none.
        # pcscd's own allocations (libudev's monitor) outlive it, so leaks
        # are not looked for here; the driver's are, where its entry points
        # are called in the test's own process.
        if os.environ.get("CORVEX_PCSCD_PRELOAD"):
            env["LD_PRELOAD"] = os.environ["CORVEX_PCSCD_PRELOAD"]
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + \
                ":detect_leaks=0"
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(
                [PCSCD, "--foreground", "--debug", "--config", config_dir],
                stdout=log, stderr=subprocess.STDOUT, env=env)
        wait_for(lambda: os.path.exists(SOCKET) or self.process.poll(),
                 "pcscd's socket")
        if self.process.poll() is not None:
            raise AssertionError("pcscd ended at start: %s" % self.process.returncode)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """SIGINT: pcscd closes every channel before it exits. One that
        does not end is killed, and the test fails, saying where each of
        its threads waited."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self._wait_poking(TIMEOUT)
            except subprocess.TimeoutExpired:
                waits = self._thread_waits()
                self.process.kill()
                self.process.wait(TIMEOUT)
                raise AssertionError(
                    "pcscd did not end within %d s of SIGINT; its threads "
                    "waited in: %s" % (TIMEOUT, waits))
        return self.process.returncode

    def _wait_poking(self, timeout):
        """Waits for pcscd to end, knocking on its socket every second:
        pcscd 1.9.9 acts on the signal in its main loop, which sleeps in
        select() on that socket, and a signal taken by one of its other
        threads does not wake it."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.process.wait(min(1.0, max(0.0, deadline -
                                                time.monotonic())))
                return
            except subprocess.TimeoutExpired:
                if time.monotonic() >= deadline:
                    raise
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(1.0)
                    s.connect(SOCKET)
            except OSError:
                pass

    def _thread_waits(self):
        tasks = "/proc/%d/task" % self.process.pid
        waits = []
        try:
            for task in sorted(os.listdir(tasks)):
                with open(os.path.join(tasks, task, "wchan")) as f:
                    waits.append(f.read().strip() or "running")
        except OSError:
            pass
        return ", ".join(waits) or "unknown"


class PcscError(AssertionError):
    def __init__(self, call, hresult):
        from smartcard import scard
        super().__init__("%s: %s (0x%08X)" % (
            call, scard.SCardGetErrorMessage(hresult), hresult & 0xFFFFFFFF))
        self.hresult = hresult


class Card:
    """A connection to a slot's card."""

    def __init__(self, handle, protocol):
        self.handle = handle
        self.protocol = protocol

    def transmit(self, apdu):
        """Sends an APDU (hex text or a byte list); returns (data, SW)."""
        from smartcard import scard
        command = hex_bytes(apdu) if isinstance(apdu, str) else list(apdu)
        hresult, response = scard.SCardTransmit(self.handle, self.protocol,
                                                command)
        if hresult != scard.SCARD_S_SUCCESS:
            raise PcscError("SCardTransmit", hresult)
        return response[:-2], response[-2] << 8 | response[-1]

    def atr(self):
        from smartcard import scard
        hresult, _, _, _, atr = scard.SCardStatus(self.handle)
        if hresult != scard.SCARD_S_SUCCESS:
            raise PcscError("SCardStatus", hresult)
        return hex_text(atr)

    def disconnect(self, unpower=True):
        from smartcard import scard
        if self.handle is not None:
            scard.SCardDisconnect(
                self.handle,
                scard.SCARD_UNPOWER_CARD if unpower else scard.SCARD_LEAVE_CARD)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.disconnect()


class Client:
    """One PC/SC context of this process, as an application holds it."""

    def __init__(self):
        from smartcard import scard
        hresult, self.context = scard.SCardEstablishContext(
            scard.SCARD_SCOPE_USER)
        if hresult != scard.SCARD_S_SUCCESS:
            raise PcscError("SCardEstablishContext", hresult)

    def readers(self):
        from smartcard import scard
        hresult, names = scard.SCardListReaders(self.context, [])
        if hresult == scard.SCARD_E_NO_READERS_AVAILABLE:
            return []
        if hresult != scard.SCARD_S_SUCCESS:
            raise PcscError("SCardListReaders", hresult)
        return list(names)

    def wait_state(self, reader, accept, timeout=TIMEOUT, seen=None):
        """Waits, on pcscd's own change notification, until `accept(flags,
        atr)` holds for the reader's state flags (SCARD_STATE_*) and ATR
        (hex text); returns the seconds it took. Each state met on the way
        is appended to `seen`."""
        from smartcard import scard
        start = time.monotonic()
        current, atr = scard.SCARD_STATE_UNAWARE, ""
        while True:
            left = start + timeout - time.monotonic()
            if left <= 0:
                raise AssertionError("%s: state 0x%X, ATR %r after %d s" %
                                     (reader, current, atr, timeout))
            hresult, states = scard.SCardGetStatusChange(
                self.context, int(left * 1000), [(reader, current)])
            if hresult not in (scard.SCARD_S_SUCCESS, scard.SCARD_E_TIMEOUT):
                raise PcscError("SCardGetStatusChange", hresult)
            current = states[0][1] & ~scard.SCARD_STATE_CHANGED
            atr = hex_text(states[0][2])
            if seen is not None:
                seen.append(current)
            if accept(current, atr):
                return time.monotonic() - start

    def wait_card(self, reader, atr, seen=None):
        """Waits until the reader holds a card with this ATR."""
        from smartcard import scard
        return self.wait_state(
            reader, lambda flags, now: flags & scard.SCARD_STATE_PRESENT and
            now == atr, seen=seen)

    def wait_empty(self, reader):
        from smartcard import scard
        return self.wait_state(
            reader, lambda flags, _: flags & scard.SCARD_STATE_EMPTY)

    def state(self, reader):
        """The reader's state flags now; the upper 16 bits count its card
        events (insertions and removals pcscd saw)."""
        from smartcard import scard
        hresult, states = scard.SCardGetStatusChange(
            self.context, 0, [(reader, scard.SCARD_STATE_UNAWARE)])
        if hresult != scard.SCARD_S_SUCCESS:
            raise PcscError("SCardGetStatusChange", hresult)
        return states[0][1] & ~scard.SCARD_STATE_CHANGED

    def connect(self, reader, timeout=TIMEOUT):
        """Connects to the reader's card once one is there."""
        from smartcard import scard
        no_card = (scard.SCARD_E_NO_SMARTCARD, scard.SCARD_W_REMOVED_CARD)
        deadline = time.monotonic() + timeout
        while True:
            hresult, handle, protocol = scard.SCardConnect(
                self.context, reader, scard.SCARD_SHARE_SHARED,
                scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
            if hresult == scard.SCARD_S_SUCCESS:
                return Card(handle, protocol)
            if hresult not in no_card or time.monotonic() > deadline:
                raise PcscError("SCardConnect to %s" % reader, hresult)
            time.sleep(0.05)

    def close(self):
        from smartcard import scard
        scard.SCardReleaseContext(self.context)


class PcscScan:
    """pcsc_scan beside the caller, on a pseudo-terminal (so that it writes
    line by line); each line, its colours taken out, arrives on a queue with
    the moment it was read."""

    def __init__(self):
        master, slave = pty.openpty()
        self.process = subprocess.Popen(["pcsc_scan", "-n"], stdout=slave,
                                        stderr=subprocess.DEVNULL)
        os.close(slave)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(master,),
                         daemon=True).start()

    def _read(self, master):
        pending = b""
        with open(master, "rb", buffering=0, closefd=True) as terminal:
            while True:
                try:
                    chunk = terminal.read(4096)
                except OSError:
                    return
                if not chunk:
                    return
                now = time.monotonic()
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "",
                                  line.decode(errors="replace"))
                    self.lines.put((now, text.strip()))

    def until(self, text, deadline=None, seen=None):
        """The moment a line with `text` arrived (by `deadline`, a
        time.monotonic() value; TIMEOUT from now by default). Lines read
        go to `seen`."""
        if deadline is None:
            deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                when, line = self.lines.get(
                    timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("pcsc_scan: no %r in %r" %
                                     (text, seen or []))
            if seen is not None:
                seen.append(line)
            if text in line:
                return when

    def expect(self, *wanted):
        """Waits for lines containing each of `wanted`, in order."""
        seen = []
        deadline = time.monotonic() + TIMEOUT
        for text in wanted:
            self.until(text, deadline, seen)

    def stop(self):
        self.process.terminate()
        self.process.wait(TIMEOUT)


def reader_conf(name, device, driver):
    return ('FRIENDLYNAME "%s"\nDEVICENAME %s\nLIBPATH %s\n' %
            (name, device, driver))


class Bench:
    """Simulated readers served by one private pcscd, and a client.

    `readers` lists the corvex-sim options of each reader, `suffixes` an
    optional ":SPEED" per reader's DEVICENAME. Reader i is named "Corvex
    reader" (i = 0) or "Corvex reader #i"; its slots are slot(0, i) and
    slot(1, i).

    The DEVICENAME of a reader on a pseudo-terminal is a stable link in
    the bench's own folder, as /dev/serial/by-id/ names are (one on the
    network is its URL): the driver opens its path again after the
    device goes away, and a /dev/pts/N there would take the pseudo-terminal
    of another test's simulator that gets the same number.
    """

    def __init__(self, readers, suffixes=None):
        self.reader_options = readers
        self.suffixes = suffixes or [""] * len(readers)
        self.driver = os.environ["CORVEX_IFD"]
        self.dir = tempfile.mkdtemp(prefix="corvex-pcsc-")
        self.simulators = []
        self.pcscd = None
        self.client = None
        _benches.append(self)

    @classmethod
    def start(cls, options=(), **kwargs):
        """One reader with `options`, or several with readers=[...]."""
        bench = cls.prepare(options, **kwargs)
        try:
            bench.serve()
        except BaseException:
            bench.close()
            raise
        return bench

    @classmethod
    def prepare(cls, options=(), **kwargs):
        """The simulators of start(), not yet served by pcscd: until
        serve(), other programs may open their ports."""
        bench = cls(kwargs.pop("readers", [list(options)]), **kwargs)
        try:
            for i, options in enumerate(bench.reader_options):
                listens = any(o.startswith("--listen") for o in options)
                link = (None if listens else
                        os.path.join(bench.dir, "serial-by-id-%d" % i))
                bench.simulators.append(Simulator(options, bench.dir,
                                                  link=link))
        except BaseException:
            bench.close()
            raise
        return bench

    def name(self, reader=0):
        return FRIENDLY_NAME if reader == 0 else "%s #%d" % (FRIENDLY_NAME,
                                                              reader)

    def slot(self, slot, reader=0):
        """pcscd names a slot FRIENDLYNAME, the reader's number among the
        driver's readers (in the order pcscd read their files), and the
        slot number."""
        name = self.name(reader)
        for listed in self.client.readers():
            rest = listed[len(name):]
            if (listed.startswith(name) and len(rest) == 6 and
                    rest.endswith(" %02d" % slot)):
                return listed
        raise AssertionError("no slot %d of %r in %r" %
                             (slot, name, self.client.readers()))

    def serve(self):
        """Starts pcscd on the simulators' ports (once)."""
        conf = os.path.join(self.dir, "reader.conf.d")
        os.mkdir(conf)
        for i, sim in enumerate(self.simulators):
            with open(os.path.join(conf, "reader%d" % i), "w") as f:
                f.write(reader_conf(self.name(i),
                                    (sim.link or sim.port) + self.suffixes[i],
                                    self.driver))
        self.pcscd = Pcscd(conf, self.pcscd_log_path())
        self.client = Client()
        count = 2 * len(self.reader_options)
        wait_for(lambda: len(self.client.readers()) == count,
                 "%d reader slots" % count)

    def unplug(self, reader=0):
        """The reader's device goes away (its simulator is killed), and
        with it its stable link, as udev removes it."""
        sim = self.simulators[reader]
        sim.kill()
        sim.stop()

    def plug(self, reader=0):
        """A new device comes back on the reader's stable link, with the
        same cards and control socket."""
        old = self.simulators[reader]
        self.simulators[reader] = Simulator(old.options, self.dir,
                                            control_path=old.control_path,
                                            link=old.link)
        return self.simulators[reader]

    def field(self, *commands, reader=0):
        """Field commands to reader `reader`'s simulator, in order."""
        for command in commands:
            self.simulators[reader].control(command)

    def present(self, card, atr, reader=0):
        """Leaves `card` (a field control name) alone in the field, and
        waits until pcscd reports it; returns a connection to it. The field
        is emptied first and seen empty: a card still powered from an
        earlier connection is only found gone once pcscd powers it down."""
        self.field("clear", reader=reader)
        self.client.wait_empty(self.slot(0, reader))
        self.field("insert " + card, reader=reader)
        self.client.wait_card(self.slot(0, reader), atr)
        return self.client.connect(self.slot(0, reader))

    def pcscd_log_path(self):
        return os.path.join(self.dir, "pcscd.log")

    def pcscd_log(self):
        try:
            with open(self.pcscd_log_path(), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        """Stops everything; pcscd must end by itself, not by a crash or
        a sanitizer's abort."""
        if self.client:
            self.client.close()
            self.client = None
        try:
            status = self.pcscd.stop() if self.pcscd else 0
        finally:
            for sim in self.simulators:
                sim.stop()
            self.simulators = []
        if status < 0:
            raise AssertionError("pcscd ended by signal %d" % -status)


def run(program, *args, home):
    """Runs a client program of the field with HOME at `home` (so that no
    user file changes what it does); returns its output, checked."""
    result = subprocess.run([program] + list(args), capture_output=True,
                            text=True, timeout=TIMEOUT,
                            env=dict(os.environ, HOME=home))
    if result.returncode != 0:
        raise AssertionError("%s %s exited %d:\n%s%s" % (
            program, " ".join(args), result.returncode, result.stdout,
            result.stderr))
    return result.stdout
