"""`cmake --install` into a temporary prefix, then the installed program under Xvfb."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import APP_ID, Desktop, wait_until  # noqa: E402

BUILD_DIR = os.environ.get("VV_BUILD_DIR", "build")
VERSION = os.environ.get("VV_VERSION", "0.3.0")
PROGRAM = "vevudizizu-velmora"


class InstallE2E(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vv-install-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.prefix = os.path.join(self.tmp, "prefix")
        self.home = os.path.join(self.tmp, "home")
        self.env = dict(os.environ, HOME=self.home)
        for name in ("XDG_CONFIG_HOME", "DESTDIR", "DISPLAY"):
            self.env.pop(name, None)
        done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", self.prefix],
                              env=self.env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.root = os.path.join(self.prefix, "share", APP_ID)
        self.launcher = os.path.join(self.prefix, "bin", PROGRAM)

    def test_layout_entries_and_version(self):
        self.assertEqual(os.readlink(os.path.join(self.root, "current")), "versions/" + VERSION)
        self.assertFalse(os.path.lexists(os.path.join(self.root, "previous")))
        installed = os.path.join(self.root, "versions", VERSION, "bin", PROGRAM)
        self.assertTrue(os.access(installed, os.X_OK))
        self.assertEqual(os.path.realpath(self.launcher), installed)
        self.assertTrue(os.path.isfile(os.path.join(
            self.prefix, "share", "icons", "hicolor", "256x256", "apps", APP_ID + ".png")))
        exec_line = 'Exec="%s"' % self.launcher
        for entry in (os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop"),
                      os.path.join(self.home, ".config", "autostart", APP_ID + ".desktop")):
            with open(entry, encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertIn(exec_line, lines, entry)
            self.assertIn("Icon=" + APP_ID, lines, entry)
        # Answered without a display: the installer checks a new version this way.
        answer = subprocess.run([self.launcher, "--version"], env=self.env, capture_output=True,
                                text=True, timeout=30)
        self.assertEqual((answer.returncode, answer.stdout), (0, "Vevudizizu Velmora %s\n" % VERSION))

    def test_installed_program_starts_from_the_prefix(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start(self.launcher)
        self.assertTrue(desktop.wait_ready(app), "the installed program did not start")
        self.assertTrue(wait_until(desktop.tray_icon), "no tray icon")
        running = os.readlink("/proc/%d/exe" % app.pid)
        self.assertEqual(running, os.path.join(self.root, "versions", VERSION, "bin", PROGRAM))
        # Unpaired, it shows its main window, whose page comes from the web engine module
        # installed beside the program.
        module = os.path.join(self.root, "versions", VERSION, "bin", PROGRAM + "-pages.so")

        def module_loaded():
            with open("/proc/%d/maps" % app.pid) as maps:
                return module in maps.read()
        self.assertTrue(wait_until(module_loaded, timeout=60), "the page module was not loaded")


if __name__ == "__main__":
    unittest.main()
