"""pcsc/try-with-simulator, as the README has a newcomer run it: the
driver of the build tree in a pcscd of the script's own, on a simulated
reader, with real clients (pcsc_scan, opensc-tool) as the command; the
command's exit status comes back, and nothing of it is left on the
machine: the system's /run has no pcscd socket, the script's folder is
gone, and the same runs as a user other than root (in a user namespace).

Exits 77 (skipped) where pcscd, pcsc-tools, OpenSC or namespaces are
missing. The build tree comes from CORVEX_BUILD_DIR, the script from
CORVEX_SOURCE_DIR.
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
TIMEOUT = 60  # seconds: "it did not hang", on a loaded machine
SOURCE = os.environ["CORVEX_SOURCE_DIR"]
BUILD = os.environ["CORVEX_BUILD_DIR"]
SCRIPT = os.path.join(SOURCE, "pcsc", "try-with-simulator")
CLASSIC_ATR = "3b:8f:80:01:80:4f:0c:a0:00:00:03:06:03:00:01:00:00:00:00:6a"
SOCKET = "/run/pcscd/pcscd.comm"


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def runnable():
    for program, package in (("/usr/sbin/pcscd", "pcscd"), ("pcsc_scan", "pcsc-tools"),
                             ("opensc-tool", "opensc"), ("unshare", "util-linux")):
        if shutil.which(program) is None:
            skip("%s is not installed (Debian: %s)" % (program, package))
    if subprocess.call(["unshare", "--mount", "true"], stderr=subprocess.DEVNULL) != 0:
        skip("no mount namespace can be made here")


class TryWithSimulator(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvex-try-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.scratch = os.path.join(self.tmp, "scratch")
        os.mkdir(self.scratch)
        self.socket_before = os.path.exists(SOCKET)

    def run_script(self, *args, script=SCRIPT, user=None):
        """The script's exit status and output, run on this build tree (or
        the one --build names, or a copy's own) with its scratch folder as
        TMPDIR; afterwards nothing it made is left."""
        command = [script] + list(args)
        if script == SCRIPT and not (args and args[0].startswith("--build=")):
            command.insert(1, "--build=" + BUILD)
        env = dict(os.environ, TMPDIR=self.scratch)
        if user is not None:
            command = ["runuser", "-u", user, "--"] + command
        done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT,
                              env=env, stdin=subprocess.DEVNULL)
        self.assertEqual(os.listdir(self.scratch), [], done.stderr)
        self.assertEqual(os.path.exists(SOCKET), self.socket_before,
                         "the system's /run changed")
        return done

    def test_the_readers_slots_and_the_cards_atr_reach_the_clients(self):
        listed = self.run_script("--", "pcsc_scan", "-r")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("0: Corvex reader 00 00\n1: Corvex reader 00 01", listed.stdout)
        atr = self.run_script("--", "opensc-tool", "--reader", "0", "--atr")
        self.assertEqual((atr.returncode, atr.stdout.strip()), (0, CLASSIC_ATR), atr.stderr)

    def test_simulator_options_and_the_commands_status_pass_through(self):
        # The field holds what the options say: nothing, so no ATR.
        empty = self.run_script("--no-card", "--", "opensc-tool", "--reader", "0", "--atr")
        self.assertNotEqual(empty.returncode, 0)
        self.assertNotIn(CLASSIC_ATR, empty.stdout)
        sam = self.run_script("--no-card", "--", "opensc-tool", "--reader", "1", "--atr")
        self.assertEqual((sam.returncode, sam.stdout.strip()),
                         (0, "3b:68:00:00:43:4f:52:56:45:58:53:4d"), sam.stderr)
        ended = self.run_script("--", "sh", "-c", "exit 3")
        self.assertEqual(ended.returncode, 3, ended.stderr)

    def test_without_a_command_a_shell_is_told_what_runs_beside_it(self):
        os.environ["SHELL"] = "/bin/true"  # a shell that ends at once
        self.addCleanup(os.environ.pop, "SHELL")
        told = self.run_script()
        self.assertEqual(told.returncode, 0, told.stderr)
        self.assertIn('a pcscd of its own serves "Corvex reader" on corvex-sim --all-cards '
                      "at /dev/pts/", told.stderr)
        self.assertIn("leave this shell to stop them", told.stderr)

    def test_a_missing_build_is_named(self):
        missing = os.path.join(self.tmp, "no-build")
        refused = self.run_script("--build=" + missing, "--", "true")
        self.assertEqual(refused.returncode, 1)
        self.assertIn(missing + "/sim/corvex-sim is missing: build the tree first",
                      refused.stderr)

    def test_a_user_other_than_root_runs_it_in_a_user_namespace(self):
        if os.geteuid() != 0:
            user = None  # this test's own user is one already
        else:
            user = "nobody"
            try:
                pwd.getpwnam(user)
            except KeyError:
                self.skipTest("no user nobody")
            if subprocess.call(["runuser", "-u", user, "--", "unshare", "--mount",
                                "--map-root-user", "true"], stderr=subprocess.DEVNULL) != 0:
                self.skipTest("no user namespaces for %s here" % user)
        # What the script needs, where that user can reach it (the
        # checkout may sit in a folder only its owner can enter).
        tree = os.path.join(self.tmp, "tree")
        for part in ("pcsc/try-with-simulator", "build/default/sim/corvex-sim",
                     "build/default/sim/libcorvex_sim_preload.so",
                     "build/default/pcsc/libcorvex_ifd.so", "build/default/lib/libcorvex.so.1"):
            origin = os.path.join(SOURCE, part) if part.startswith("pcsc/") else \
                os.path.join(BUILD, part[len("build/default/"):])
            os.makedirs(os.path.dirname(os.path.join(tree, part)), exist_ok=True)
            shutil.copy2(os.path.realpath(origin), os.path.join(tree, part))
        for folder, _, _ in os.walk(self.tmp):
            os.chmod(folder, 0o777 if folder == self.scratch else 0o755)
        # The copied driver's runpath names the build tree: its library
        # comes from beside it instead.
        os.environ["LD_LIBRARY_PATH"] = os.path.join(tree, "build/default/lib")
        self.addCleanup(os.environ.pop, "LD_LIBRARY_PATH")
        listed = self.run_script("--", "pcsc_scan", "-r",
                                 script=os.path.join(tree, "pcsc/try-with-simulator"), user=user)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("0: Corvex reader 00 00", listed.stdout)


if __name__ == "__main__":
    runnable()
    unittest.main(verbosity=2)
