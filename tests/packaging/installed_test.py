"""The Debian packages as installed on this machine (packaging/ci.sh
installs them, runs this with /usr/bin/python3 and purges them again):
the tool against the simulator, the Python package, a program built against
libcorvex-dev, and a private pcscd with the installed driver and the
installed reader.conf.d example, pointed at the simulator.

Everything comes from the system's places, nothing from a build tree: the
programs by their installed paths, an environment without CORVEX_* or
PYTHONPATH, a scratch directory as the working directory. The pcscd case
runs in a mount and process namespace of its own (pcscd_fixture), like the
driver's tests, so the machine's /run and any pcscd of its own are not
touched; so do the other cases, since the fixture re-runs this program
there.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pcsc"))
import pcscd_fixture as fixture  # noqa: E402

CONSUMER = os.path.join(HERE, "consumer")
ENTRY = "/etc/reader.conf.d/corvex-reader"
DRIVER = "/usr/lib/pcsc/drivers/serial/libcorvex_ifd.so"
TIMEOUT = 120  # seconds: a compile on a loaded machine


def header_version():
    with open("/usr/include/corvex.h") as header:
        return re.search(r'#define CORVEX_VERSION_STRING "([^"]+)"',
                         header.read()).group(1)


class Installed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvex-installed-")
        self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
                    "HOME": self.dir, "LC_ALL": "C.UTF-8"}

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_ok(self, *args):
        done = subprocess.run(list(args), env=self.env, cwd=self.dir,
                              capture_output=True, text=True,
                              timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, "%s:\n%s%s" % (
            " ".join(args), done.stdout, done.stderr))
        return done.stdout

    def test_tool_scans_the_field_of_the_simulator(self):
        self.assertEqual(self.run_ok("/usr/bin/corvex", "--version"),
                         "corvex %s, library version 0001\n" %
                         header_version())
        scan = self.run_ok("/usr/bin/corvex-sim", "run", "--",
                           "/usr/bin/corvex", "scan")
        self.assertRegex(scan, r"MIFARE Classic 1K +UID a1b2c3d4")

    def test_python_package_of_the_debian_interpreter(self):
        use = "\n".join([
            "import corvex",
            "from corvex import _binding, ndef",
            "from corvex.simulator import Simulator",
            "print(corvex.__file__)",
            "print(_binding.LIBRARY_PATH)",
            "with Simulator('--all-cards') as port, corvex.Reader(port) as reader:",
            "    card = reader.scan(corvex.Probe.TYPE_A)[0]  # the Classic card",
            "    print(card.read_block(0, bytes(6 * [0xFF])).hex())",
            "    # The NTAG, through libcorvex_ndef and the same libcorvex.",
            "    print(ndef.find_tag(reader).ndef.records()[0]['uri'])",
            "print(ndef.parse(ndef.uri_message('https://a.b'))[0]['uri'])",
        ])
        where, library, block0, tag, uri = self.run_ok(
            "/usr/bin/python3", "-c", use).splitlines()
        self.assertEqual(where,
                         "/usr/lib/python3/dist-packages/corvex/__init__.py")
        # Through the dynamic loader, as the package installs no paths.
        self.assertEqual(library, "libcorvex.so.1")
        self.assertTrue(block0.startswith("a1b2c3d4"), block0)
        self.assertEqual(tag, "https://example.org/corvex")
        self.assertEqual(uri, "https://a.b")

    def expect_consumer_runs(self, program):
        out = self.run_ok("/usr/bin/corvex-sim", "run", "--", program)
        self.assertIn("header %s, rfLibver 0: 00 01\n" % header_version(),
                      out)
        self.assertIn("rfInitCom 0\nrfBeep 0\ncorvex_open 1\nrfBeep 0\n"
                      "corvex_close 0\n", out)

    def test_program_built_against_libcorvex_dev(self):
        flags = self.run_ok("/usr/bin/pkg-config", "--cflags", "--libs",
                            "corvex").split()
        program = os.path.join(self.dir, "pc_consumer")
        self.run_ok("/usr/bin/cc", "-std=c99", "-Wall", "-Werror",
                    os.path.join(CONSUMER, "consumer.c"), "-o", program,
                    *flags)
        self.expect_consumer_runs(program)
        build = os.path.join(self.dir, "cmake_consumer")
        self.run_ok("/usr/bin/cmake", "-S", CONSUMER, "-B", build)
        self.run_ok("/usr/bin/cmake", "--build", build)
        self.expect_consumer_runs(os.path.join(build, "consumer"))

    def test_pcscd_serves_the_reader_of_the_example_entry(self):
        sim = fixture.Simulator([], self.dir)
        pcscd = client = None
        try:
            # The example as installed, its three lines uncommented and
            # its port set, as the README asks of the user.
            with open(ENTRY) as f:
                entry, count = re.subn(
                    r"(?m)^#(FRIENDLYNAME|DEVICENAME|LIBPATH)(\s+)(.*)$",
                    lambda m: m.group(1) + m.group(2) + (
                        sim.port if m.group(1) == "DEVICENAME"
                        else m.group(3)),
                    f.read())
            self.assertEqual(count, 3, entry)
            self.assertIn("\nLIBPATH      %s\n" % DRIVER, entry)
            conf = os.path.join(self.dir, "reader.conf.d")
            os.mkdir(conf)
            with open(os.path.join(conf, "corvex-reader"), "w") as f:
                f.write(entry)
            log = os.path.join(self.dir, "pcscd.log")
            pcscd = fixture.Pcscd(conf, log)
            client = fixture.Client()
            fixture.wait_for(lambda: len(client.readers()) == 2,
                             "the reader's two slots")
            field = next(r for r in client.readers()
                         if r.startswith(fixture.FRIENDLY_NAME) and
                         r.endswith(" 00"))
            with client.connect(field) as card:
                uid, sw = card.transmit("ff ca 00 00 00")
            self.assertEqual((fixture.hex_text(uid), sw),
                             ("a1 b2 c3 d4", 0x9000))
        except BaseException:
            if pcscd:
                with open(pcscd.log_path, errors="replace") as f:
                    print("---- pcscd log (end)\n" + f.read()[-6000:])
            raise
        finally:
            if client:
                client.close()
            status = pcscd.stop() if pcscd else 0
            sim.stop()
        self.assertGreaterEqual(status, 0, "pcscd ended by a signal")


if __name__ == "__main__":
    os.environ["CORVEX_SIM"] = "/usr/bin/corvex-sim"
    fixture.main()
