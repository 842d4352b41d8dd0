"""The harness's X desktop stays the test's own while other programs start X servers: a number
another server holds is left alone, a server that took the test's number is refused, and what the
harness reads comes from the server the program draws on."""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, ServerNotOurs, lock_owner, take_lock, wait_until  # noqa: E402


def abstract_displays():
    """Display numbers whose abstract socket is taken in this network namespace."""
    with open("/proc/net/unix") as f:
        return {int(n) for n in re.findall(r"@/tmp/\.X11-unix/X(\d+)", f.read())}


def file_socket_owner(number):
    """The process listening on the display's socket file, None when nothing does."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        try:
            sock.connect("/tmp/.X11-unix/X%s" % number)
        except OSError:
            return None
        creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", creds)[0]


class DesktopE2E(unittest.TestCase):
    def start_foreign(self, args):
        """Another program's X server, stopped at the end."""
        server = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            server.terminate()
            server.wait()
        self.addCleanup(stop)
        return server

    def test_connections_one_after_another_are_all_served(self):
        # Before trayer or the program connect, the harness's short connections are the server's
        # only clients: a server that resets when its last client leaves dropped some of them.
        desktop = Desktop(with_tray=False)
        self.addCleanup(desktop.close)
        for _ in range(300):
            desktop.windows()

    def test_a_number_another_server_holds_is_left_to_it(self):
        holder = subprocess.Popen(["sleep", "infinity"])
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        # The lowest free number, which the next Xvfb would pick, is locked by a live process.
        taken = abstract_displays()
        number = str(next(n for n in range(1000) if n not in taken and lock_owner(n) is None))
        self.assertTrue(take_lock(number, holder.pid))
        self.addCleanup(os.unlink, "/tmp/.X%s-lock" % number)
        desktop = Desktop()
        self.addCleanup(desktop.close)
        self.assertNotEqual(desktop.display, ":" + number)
        self.assertEqual(lock_owner(number), holder.pid)
        self.assertTrue(desktop.windows())

    def test_a_server_that_took_the_number_is_refused(self):
        desktop = Desktop(with_tray=False)
        self.addCleanup(desktop.close)
        desktop.xvfb.kill()
        desktop.xvfb.wait()
        # Another program's server on the number, without a lock of its own.
        foreign = self.start_foreign(["Xvfb", desktop.display, "-nolock", "-nolisten", "tcp"])
        self.assertTrue(wait_until(lambda: file_socket_owner(desktop.number) == foreign.pid))
        with self.assertRaises(ServerNotOurs):
            desktop.windows()

    @unittest.skipUnless(shutil.which("unshare") and os.geteuid() == 0,
                         "needs to make a network namespace")
    def test_the_harness_reads_the_server_the_program_uses(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        # A server in a network namespace of its own takes the same number: its abstract socket
        # is apart, but it replaces the socket file in /tmp, which the namespaces share. The
        # program (and xdotool) reach the abstract socket first.
        foreign = self.start_foreign(["unshare", "-n", "Xvfb", desktop.display, "-nolock",
                                      "-nolisten", "tcp"])
        self.assertTrue(wait_until(lambda: file_socket_owner(desktop.number) == foreign.pid))
        self.assertTrue(desktop.visible_named("panel"), "the tray panel of the test's own server")


if __name__ == "__main__":
    unittest.main()
