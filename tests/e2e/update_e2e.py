"""Self-update end to end: the real program installed by its install rules in a temporary root
updates itself at start from a loopback update host that serves a newer version made and signed
by scripts/release.

`update_e2e.py prepare` makes what the cases need in <build>-update-e2e, beside the build folder
so that the compiler cache serves it what the build compiled, and kept so that later runs rebuild
little: a minisign key pair made here, a build of the program that
carries its public key and the update host's loopback address, made as the next version and
released, then made again as the running version for the cases to install; and a second site
whose release of the next version answers --version but dies at every start."""

import base64
import http.server
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

sys.path.insert(0, os.path.dirname(__file__))
from cloud_e2e import Page, free_port  # noqa: E402
from desktop import APP_ID, Desktop, wait_until  # noqa: E402

SOURCE_DIR = os.environ.get("VV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("VV_BUILD_DIR", "build")
FAKE_SERVICE = os.environ.get("VV_FAKE_SERVICE", os.path.join(BUILD_DIR, "tests/e2e/vv-fake-service"))
PRINTER = os.environ.get("VV_PRINTER_SIMULATOR",
                         os.path.join(BUILD_DIR, "tests/support/printer_simulator"))
WORK = os.path.normpath(os.path.abspath(BUILD_DIR)) + "-update-e2e"
PROGRAM = "vevudizizu-velmora"
JOBS_PATH = "/v1/connector/fiscal/jobs"
# An address of the loopback net that nothing else here binds; the port is picked once.
UPDATE_HOST = "127.83.0.1"


def cached(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return ""


def versions():
    running = cached(BUILD_DIR, "CMAKE_PROJECT_VERSION")
    major, minor, patch = running.split(".")
    return running, "%s.%s.%d" % (major, minor, int(patch) + 1)


def user_agent(version):
    return "velmora-vevudizizu/" + version


def run(args, **kwargs):
    print("+", " ".join(args), flush=True)
    subprocess.run(args, check=True, **kwargs)


def prepare():
    """The key pair and the address once; the builds and the release every time (incremental)."""
    os.makedirs(WORK, exist_ok=True)
    keys = os.path.join(WORK, "keys")
    if not os.path.exists(os.path.join(keys, "key.sec")):
        os.makedirs(keys, exist_ok=True)
        run(["minisign", "-G", "-W", "-f", "-p", os.path.join(keys, "key.pub"),
             "-s", os.path.join(keys, "key.sec")], stdout=subprocess.DEVNULL)
    with open(os.path.join(keys, "key.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    address_file = os.path.join(WORK, "address")
    if not os.path.exists(address_file):
        with socket.socket() as s:
            s.bind((UPDATE_HOST, 0))
            port = s.getsockname()[1]
        with open(address_file, "w") as f:
            f.write("%s:%d" % (UPDATE_HOST, port))
    with open(address_file) as f:
        base_url = "http://%s/vevudizizu" % f.read().strip()

    # One build folder for both versions, so that the second one rebuilds only what the version
    # touches: the next version is built and released, then the running one is built and left
    # there for the cases to install. The test runs alone: every core is its own.
    running, newer = versions()
    build = WORK
    jobs = str(os.cpu_count() or 1)
    build_type = cached(BUILD_DIR, "CMAKE_BUILD_TYPE") or "RelWithDebInfo"
    configure = ["cmake", "-S", SOURCE_DIR, "-B", build, "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=" + build_type,
                 "-DVV_TEST_BUILD=ON", "-DVV_BUILD_TESTS=OFF", "-DVV_BUILD_SHELL=ON",
                 "-DVV_UPDATE_PUBKEY=" + pubkey, "-DVV_UPDATE_BASE_URL=" + base_url]
    # The build's compiler launcher (the cache with its settings) and flags, so that the cache
    # serves these builds what the build compiled.
    for name in ("CMAKE_CXX_COMPILER_LAUNCHER", "CMAKE_C_COMPILER_LAUNCHER",
                 "CMAKE_CXX_FLAGS", "CMAKE_C_FLAGS",
                 "CMAKE_CXX_FLAGS_" + build_type.upper(), "CMAKE_C_FLAGS_" + build_type.upper()):
        value = cached(BUILD_DIR, name)
        if value:
            configure.append("-D%s=%s" % (name, value))
    run(configure + ["-DVV_VERSION_OVERRIDE=" + newer], stdout=subprocess.DEVNULL)
    run([os.path.join(SOURCE_DIR, "scripts", "release"), "--build-dir", build,
         "--secret-key", os.path.join(keys, "key.sec"), "--out", os.path.join(WORK, "site"),
         "--channel", "stable", "--allow-test-build"],
        env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=jobs))
    release_crashing(newer, base_url, os.path.join(keys, "key.sec"),
                     os.path.join(WORK, "site-crash"))
    run(configure + ["-DVV_VERSION_OVERRIDE="], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", jobs, "--target", PROGRAM])
    if cached(build, "CMAKE_PROJECT_VERSION") != running:
        raise SystemExit("the build of the running version says it is " +
                         cached(build, "CMAKE_PROJECT_VERSION"))


CRASHING_PROGRAM = """#!/bin/sh
# Answers the installer's question, then dies at every start.
if [ "$1" = --version ]; then echo "Vevudizizu Velmora %s"; exit 0; fi
kill -SEGV $$
"""


def release_crashing(version, base_url, secret_key, site):
    """A signed release of `version` whose program answers --version and crashes at start, with
    its manifest, as scripts/release lays them out."""
    name = "%s-%s-linux-x86_64.tar.gz" % (PROGRAM, version)
    out = os.path.join(site, "stable")
    os.makedirs(out, exist_ok=True)
    package = os.path.join(out, name)
    program = (CRASHING_PROGRAM % version).encode()
    with tarfile.open(package, "w:gz") as tar:
        folder = tarfile.TarInfo("bin")
        folder.type, folder.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(folder)
        entry = tarfile.TarInfo("bin/" + PROGRAM)
        entry.size, entry.mode = len(program), 0o755
        tar.addfile(entry, io.BytesIO(program))
    if os.path.exists(package + ".minisig"):
        os.remove(package + ".minisig")
    run(["minisign", "-S", "-s", secret_key, "-m", package,
         "-t", "timestamp:1\tfile:%s\tversion:%s" % (name, version)], stdout=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    write_json(os.path.join(out, "latest-linux.json"), {
        "version": version,
        "platforms": {"linux-x86_64-tar": {"url": "%s/stable/%s" % (base_url, name),
                                           "signature": signature}}})


class UpdateHost:
    """The update host on loopback: serves <site> below /vevudizizu/, the package with one byte
    changed when told, and records each request's path and user agent."""

    def __init__(self, address, site, tamper=False):
        host, port = address.split(":")
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append((self.path, self.headers.get("User-Agent", "")))
                prefix = "/vevudizizu/"
                relative = self.path[len(prefix):] if self.path.startswith(prefix) else ""
                path = os.path.join(site, *relative.split("/"))
                if not relative or ".." in relative.split("/") or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    body = bytearray(f.read())
                if tamper and path.endswith(".tar.gz"):
                    body[len(body) // 2] ^= 0x01
                self.send_response(200)
                self.send_header("Content-Type", "application/json" if path.endswith(".json")
                                 else "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class FakeService:
    """vv-fake-service knowing one paired connector, asked for its requests while it runs."""

    def __init__(self, connector_id, public_key, jobs=0):
        self.process = subprocess.Popen([FAKE_SERVICE, "VLM-UNUSED-CODE1", "Klinika Łapa",
                                         connector_id, public_key, "--jobs", str(jobs)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        self.results = []

    def requests(self):
        self.process.stdin.write("requests\n")
        self.process.stdin.flush()
        lines = []
        for line in self.process.stdout:
            if line == ".\n":
                break
            if line.startswith("result "):
                self.results.append(line.rstrip("\n").split(" ", 2)[1:])
                continue
            lines.append(line.rstrip("\n").split(" ", 2))
        return lines

    def job_lists_by(self, agent):
        return [r for r in self.requests() if r[:2] == ["GET", JOBS_PATH] and r[2] == agent]

    def finish(self):
        """Ends the service: its exit status and what it found wrong."""
        self.process.stdin.close()
        said = self.process.stdout.read()
        return self.process.wait(timeout=30), said

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=30)
        self.process.stdout.close()


class UpdateE2E(unittest.TestCase):
    def setUp(self):
        for needed in ("CMakeCache.txt", "site/stable/latest-linux.json",
                       "site-crash/stable/latest-linux.json", "address"):
            if not os.path.exists(os.path.join(WORK, needed)):
                self.fail("nothing prepared in %s: run update_e2e.py prepare" % WORK)
        self.running, self.newer = versions()
        self.tmp = tempfile.mkdtemp(prefix="vv-update-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.prefix = os.path.join(self.tmp, "prefix")
        env = dict(os.environ, HOME=os.path.join(self.tmp, "home"))
        for name in ("XDG_CONFIG_HOME", "DESTDIR", "DISPLAY"):
            env.pop(name, None)
        done = subprocess.run(["cmake", "--install", WORK, "--prefix",
                               self.prefix], env=env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.root = os.path.join(self.prefix, "share", APP_ID)

        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.config = self.desktop.config_dir
        os.makedirs(self.config, mode=0o700, exist_ok=True)
        # A printer is set up, so the job poller asks for jobs.
        write_json(os.path.join(self.config, "fiscal.json"),
                   {"model": "posnet", "connection": "network", "host": "127.0.0.1",
                    "tcp_port": free_port()})

    def start(self, site="site", tamper=False, jobs=0):
        """The service knowing this computer as paired, with `jobs` receipts queued, the update
        host serving `site`, and the installed program started as the menu entry starts it."""
        seed = os.urandom(32)
        public = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        self.service = FakeService("conn-e2e", b64url(public), jobs)
        self.addCleanup(self.service.close)
        write_json(os.path.join(self.config, "connector.json"),
                   {"connector_id": "conn-e2e", "api_url": self.service.url,
                    "update_channel": "stable"})
        with open(os.path.join(self.config, "device.key"), "w") as f:
            f.write(b64url(seed))
        os.chmod(os.path.join(self.config, "device.key"), 0o600)
        with open(os.path.join(WORK, "address")) as f:
            self.host = UpdateHost(f.read().strip(), os.path.join(WORK, site), tamper)
        self.addCleanup(self.host.close)
        self.debug_port = free_port()
        self.desktop.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % self.debug_port
        app = self.desktop.start(os.path.join(self.prefix, "bin", PROGRAM))
        self.assertTrue(self.desktop.wait_ready(app), "the installed program did not start")
        return app

    def program_of(self, version):
        return os.path.join(self.root, "versions", version, "bin", PROGRAM)

    def update_state(self):
        with open(os.path.join(self.config, "update.json")) as f:
            return json.load(f)

    def test_start_installs_the_newer_version_and_restarts_into_it(self):
        app = self.start()
        # The restart goes through the launcher, which watches the new version's first start.
        running = lambda: app.poll() is None and self.program_of(self.newer) in programs_of(app.pid)
        self.assertTrue(wait_until(running, timeout=120), "no restart into the new version")
        self.assertEqual(os.readlink("/proc/%d/exe" % app.pid),
                         os.path.join(self.root, PROGRAM + "-launcher"))
        self.assertEqual(os.readlink(os.path.join(self.root, "current")), "versions/" + self.newer)
        self.assertEqual(os.readlink(os.path.join(self.root, "previous")), "versions/" + self.running)
        self.assertEqual(self.update_state()["startup_attempt"],
                         {"version": self.newer, "from": self.running})
        # The old version fetched the release; printing started only in the new one.
        paths = [(path, agent) for path, agent in self.host.requests]
        self.assertIn(("/vevudizizu/stable/latest-linux.json", user_agent(self.running)), paths)
        self.assertIn(("/vevudizizu/stable/%s-%s-linux-x86_64.tar.gz" % (PROGRAM, self.newer),
                       user_agent(self.running)), paths)
        self.assertTrue(wait_until(lambda: self.service.job_lists_by(user_agent(self.newer)),
                                   timeout=90), "the new version's job poller never asked")
        self.assertEqual(self.service.job_lists_by(user_agent(self.running)), [])
        self.assertTrue(self.desktop.wait_ready(app), "the new version is not running")
        # A minute with its threads up, and the new version confirms its start.
        self.assertTrue(wait_until(lambda: self.update_state().get("confirmed") == self.newer,
                                   timeout=150), self.update_state())
        self.assertTrue(running(), "the new version ended")
        # The fake service expects the running version in assertions; the new one says its own.
        _, said = self.service.finish()
        faults = {line for line in said.splitlines() if line.startswith("fault: ")}
        self.assertEqual(faults - {'fault: version "%s"' % self.newer}, set(), said)

    def test_release_that_dies_at_start_gives_way_to_the_old_version_which_prints_again(self):
        journal = os.path.join(self.tmp, "journal.tsv")
        printer = subprocess.Popen([PRINTER, "--protocol", "posnet", "--journal", journal],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop, printer)
        port = printer.stdout.readline().strip()
        write_json(os.path.join(self.config, "fiscal.json"),
                   {"model": "posnet", "connection": "usb", "port": port, "host": "",
                    "tcp_port": 0, "baud": 9600, "cashier": "", "print_buyer": False})
        app = self.start(site="site-crash", jobs=1)

        def reported():
            self.service.requests()
            return self.service.results
        self.assertTrue(wait_until(reported, timeout=240), "no receipt was printed")
        job, body = self.service.results[0]
        self.assertEqual((job, json.loads(body)["outcome"]), ("e2e-0", "printed"))
        with open(journal) as f:
            self.assertEqual(len([line for line in f if line.strip()]), 1)
        self.assertEqual(self.service.job_lists_by(user_agent(self.newer)), [])

        # The launcher went back to the running version after two failed starts, and says why.
        self.assertEqual(os.readlink(os.path.join(self.root, "current")), "versions/" + self.running)
        self.assertFalse(os.path.lexists(os.path.join(self.root, "previous")))
        self.assertEqual(self.update_state()["given_up"],
                         {"version": self.newer, "back_to": self.running, "reason": "sygnał 11"})
        self.assertEqual(os.readlink("/proc/%d/exe" % app.pid), self.program_of(self.running))
        status = self.update_status(app)
        self.assertEqual(status["state"], "error", status)
        self.assertEqual(status["message"], "Wersja %s nie uruchomiła się (sygnał 11), więc "
                         "wróciłem do wersji %s. Zainstaluję dopiero nowszą."
                         % (self.newer, self.running))
        # Offered again after the return, the same version is not fetched again.
        packages = [path for path, _ in self.host.requests if path.endswith(".tar.gz")]
        manifests = [path for path, _ in self.host.requests if path.endswith(".json")]
        self.assertEqual(len(packages), 1, self.host.requests)
        self.assertGreaterEqual(len(manifests), 2, self.host.requests)
        status, said = self.service.finish()
        self.assertEqual(status, 0, said)

    def test_tampered_package_leaves_the_old_version_running_and_says_why(self):
        app = self.start(tamper=True)
        self.assertTrue(wait_until(lambda: self.service.job_lists_by(user_agent(self.running)),
                                   timeout=150), "the job poller never started")
        status = self.update_status(app)
        self.assertEqual(status["state"], "error", status)
        self.assertEqual(status["message"], "Nie udało się pobrać wersji %s: Podpis paczki się "
                         "nie zgadza." % self.newer)
        self.assertIsNone(status["available"])
        self.assertEqual(status["channel"], "stable")
        self.assertEqual(os.readlink("/proc/%d/exe" % app.pid), self.program_of(self.running))
        self.assertEqual(os.readlink(os.path.join(self.root, "current")), "versions/" + self.running)
        self.assertFalse(os.path.lexists(os.path.join(self.root, "previous")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "versions", self.newer)))
        self.assertIsNone(self.update_state().get("startup_attempt"))
        status, said = self.service.finish()
        self.assertEqual(status, 0, said)

    def update_status(self, app):
        """update_status as the main page's bridge answers it; the tray's click shows the page."""
        icon = wait_until(self.desktop.tray_icon)
        self.assertTrue(icon, "no tray icon")
        # The icon shows before the program is done with what its start asked of it.
        self.assertTrue(self.desktop.caught_up(app), "the program ended")
        self.desktop.click(*icon, 1)
        self.assertTrue(wait_until(self.desktop.visible_main_windows), "the main window did not show")
        page = Page(self.debug_port)
        self.assertTrue(wait_until(page.target), "the main page is not reachable")
        answer = wait_until(lambda: page.evaluate("invoke('update_status')", await_promise=True))
        return json.loads(answer) if isinstance(answer, str) else answer


def programs_of(pid):
    """The executables of a process and of its children: an installed program runs in its
    launcher's place, or under it while the launcher watches a new version's start."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                pids.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    exes = []
    for p in pids:
        try:
            exes.append(os.readlink("/proc/%d/exe" % p))
        except OSError:
            pass
    return exes


def stop(process):
    if process.poll() is None:
        process.terminate()
        process.wait(timeout=30)
    if process.stdout:
        process.stdout.close()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


if __name__ == "__main__":
    if sys.argv[1:] == ["prepare"]:
        prepare()
    else:
        unittest.main()
