"""The README's install: `scripts/install` for a user whose HOME is a temporary folder, every item
of install_manifest.txt checked, the program started from the autostart entry's command line as
root without anything set for the web engine, and the install removed with the README's commands.

`install_e2e.py prepare` builds the program in <build>-install-e2e the way scripts/install builds
it (scripts/build-program: release-like, not a test build), configured first with the build's
compiler cache and flags so that the cache serves it what the build compiled; the cases then run
scripts/install with that folder as BUILD_DIR."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cloud_e2e import Page, free_port  # noqa: E402
from desktop import APP_ID, Desktop, wait_until  # noqa: E402

SOURCE_DIR = os.path.normpath(os.environ.get("VV_SOURCE_DIR",
                                             os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("VV_BUILD_DIR", "build")
WORK = os.path.normpath(os.path.abspath(BUILD_DIR)) + "-install-e2e"
PROGRAM = "vevudizizu-velmora"


def cached(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return ""


def prepare():
    build_type = "RelWithDebInfo"  # what scripts/build-program builds
    configure = ["cmake", "-S", SOURCE_DIR, "-B", WORK, "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=" + build_type]
    for name in ("CMAKE_CXX_COMPILER_LAUNCHER", "CMAKE_C_COMPILER_LAUNCHER",
                 "CMAKE_CXX_FLAGS", "CMAKE_C_FLAGS",
                 "CMAKE_CXX_FLAGS_" + build_type.upper(), "CMAKE_C_FLAGS_" + build_type.upper()):
        value = cached(BUILD_DIR, name)
        if value:
            configure.append("-D%s=%s" % (name, value))
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "build-program")], check=True,
                   env=dict(os.environ, BUILD_DIR=WORK))


def readme_block(after):
    """The first shell block of the README after the line that starts with `after`."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n" + after)
    found = re.search(r"```sh\n(.*?)```", text[start:], re.S)
    return found.group(1)


def has_debug_information(path):
    sections = subprocess.run(["readelf", "-S", "--wide", path], capture_output=True, text=True,
                              check=True).stdout
    return ".debug_info" in sections


class InstallE2E(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(os.path.join(WORK, "CMakeCache.txt")):
            self.fail("nothing prepared in %s: run install_e2e.py prepare" % WORK)
        self.version = cached(WORK, "CMAKE_PROJECT_VERSION")
        self.tmp = tempfile.mkdtemp(prefix="vv-install-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # A user unlike the one who configured the build.
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.env = dict(os.environ, HOME=self.home, BUILD_DIR=WORK)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "DESTDIR", "DISPLAY",
                     "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS"):
            self.env.pop(name, None)
        command = readme_block("## Installing").split("#")[0].strip()
        self.assertEqual(command, "scripts/install")
        done = subprocess.run([os.path.join(SOURCE_DIR, command)], env=self.env,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.prefix = os.path.join(self.home, ".local")
        self.root = os.path.join(self.prefix, "share", APP_ID)
        self.autostart = os.path.join(self.home, ".config", "autostart", APP_ID + ".desktop")
        with open(os.path.join(WORK, "install_manifest.txt")) as f:
            self.manifest = f.read().splitlines()

    def installed(self):
        """Every file and link under HOME, as paths."""
        found = []
        for folder, dirs, files in os.walk(self.home):
            for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
                found.append(os.path.join(folder, name))
        return sorted(found)

    def test_every_item_is_listed_stripped_and_under_the_home_of_the_install(self):
        bin_dir = os.path.join(self.root, "versions", self.version, "bin")
        program = os.path.join(bin_dir, PROGRAM)
        module = os.path.join(bin_dir, PROGRAM + "-pages.so")
        launcher = os.path.join(self.root, PROGRAM + "-launcher")
        menu_entry = os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop")
        items = [program, module, launcher, os.path.join(self.root, "current"),
                 os.path.join(self.prefix, "bin", PROGRAM), menu_entry, self.autostart,
                 os.path.join(self.prefix, "share", "icons", "hicolor", "256x256", "apps",
                              APP_ID + ".png")]
        self.assertEqual(sorted(self.manifest), sorted(items))
        self.assertEqual(self.installed(), sorted(items))
        self.assertEqual(cached(WORK, "VV_TEST_BUILD"), "OFF")

        self.assertEqual(os.readlink(os.path.join(self.root, "current")), "versions/" + self.version)
        self.assertEqual(os.path.realpath(os.path.join(self.prefix, "bin", PROGRAM)), launcher)
        for binary in (program, module, launcher):
            self.assertFalse(has_debug_information(binary), binary)
        size = sum(os.path.getsize(p) for p in items if not os.path.islink(p))
        print("installed: %.1f MB in %d items" % (size / 1e6, len(items)), file=sys.stderr)

        exec_line = 'Exec="%s"' % os.path.join(self.prefix, "bin", PROGRAM)
        for entry in (menu_entry, self.autostart):
            with open(entry, encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertIn(exec_line, lines, entry)
            self.assertIn("Icon=" + APP_ID, lines, entry)
        # Answered without a display: the installer checks a new version this way.
        answer = subprocess.run([os.path.join(self.prefix, "bin", PROGRAM), "--version"],
                                env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual((answer.returncode, answer.stdout),
                         (0, "Vevudizizu Velmora %s\n" % self.version))

    def test_started_at_log_in_and_removed_as_the_readme_says(self):
        with open(self.autostart, encoding="utf-8") as f:
            exec_line = next(line for line in f.read().splitlines() if line.startswith("Exec="))
        command = shlex.split(exec_line[len("Exec="):])
        desktop = Desktop()
        self.addCleanup(desktop.close)
        desktop.env["HOME"] = self.home
        # Nothing said of the engine's sandbox, as at a log-in (the tests run as root).
        desktop.env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
        debug_port = free_port()
        desktop.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % debug_port
        app = subprocess.Popen(command, env=desktop.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
        desktop.apps.append(app)
        self.assertTrue(desktop.wait_ready(app), "the installed program did not start")
        self.assertEqual(os.readlink("/proc/%d/exe" % app.pid),
                         os.path.join(self.root, "versions", self.version, "bin", PROGRAM))
        self.assertTrue(wait_until(desktop.tray_icon), "no tray icon")
        # Unpaired, it shows its main window, and the page in it runs.
        self.assertTrue(wait_until(desktop.visible_main_windows), "the main window did not show")
        page = Page(debug_port)
        self.assertTrue(wait_until(page.target), "the main page is not reachable")
        self.assertTrue(wait_until(lambda: page.evaluate(
            "document.readyState === 'complete' && typeof invoke === 'function'")),
            "the main page did not load")
        app.kill()
        app.wait()

        # The README's removal, where its relative path names the build folder.
        workdir = os.path.join(self.tmp, "checkout")
        os.mkdir(workdir)
        os.symlink(WORK, os.path.join(workdir, "build-run"))
        removal = readme_block("To remove an installation")
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", removal], cwd=workdir,
                              env=self.env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.installed(), [])


if __name__ == "__main__":
    if sys.argv[1:] == ["prepare"]:
        prepare()
    else:
        unittest.main()
