"""A throw-away X desktop for driving the real program: an X server of the test's own (Xvfb),
trayer as the tray host, xdotool for the pointer.

Every wait has one generous limit (LIMIT) that only a fault reaches: a loaded two-core machine
may take seconds where a quiet one takes milliseconds."""

import contextlib
import itertools
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

from Xlib import X, display as xdisplay, error as xerror, protocol
from Xlib.support import unix_connect

TITLE = "Vevudizizu Velmora"
APP_ID = "pl.velmora.vevudizizu"
MAIN_SIZE = (420, 380)
LIMIT = 60.0
# Two clicks of one button closer than the toolkit's double-click interval (400 ms) are one double
# click, which the tray icon takes for something else.
DOUBLE_CLICK_GAP = 0.6
# Tries at an X server of our own before giving up.
SERVER_TRIES = 5


def wait_until(check, timeout=LIMIT, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


class ServerNotOurs(AssertionError):
    """The X server behind the test's display number is not the one the test started."""


def _abstract_socket_first(dname, protocol, host, dno, file_first=unix_connect.get_socket):
    """python-xlib looks for a local server's socket file first, libxcb (the program, trayer,
    xdotool) for the abstract socket of the same name. A server in another network namespace
    shares only the file, and can take it over: the harness looks where the program looks."""
    if not host and protocol in (None, "unix"):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect("\0/tmp/.X11-unix/X%d" % dno)
            return sock
        except OSError:
            sock.close()
    return file_first(dname, protocol, host, dno)


unix_connect.get_socket = _abstract_socket_first


def lock_path(number):
    return "/tmp/.X%s-lock" % number


def lock_owner(number):
    """The process id that the display's lock file names, None without a readable one."""
    try:
        with open(lock_path(number)) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def take_lock(number, pid):
    """Writes the display's lock file naming `pid`, as X servers lock the numbers they serve (Xvfb
    takes none for a number it picked itself), so that a server started with a fixed number keeps
    off it. False when a live process other than `pid` holds the number."""
    fd, draft = tempfile.mkstemp(prefix=".tX%s-" % number, dir="/tmp")
    try:
        with os.fdopen(fd, "w") as f:
            f.write("%10d\n" % pid)
        os.chmod(draft, 0o444)
        for _ in range(3):
            try:
                os.link(draft, lock_path(number))
                return True
            except FileExistsError:
                owner = lock_owner(number)
                if owner == pid:
                    return True
                if owner is not None and alive(owner):
                    return False
                # A lock left by a server that is gone, as X servers themselves treat it.
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(lock_path(number))
        return False
    finally:
        os.unlink(draft)


def release_lock(number, pid):
    if number and lock_owner(number) == pid:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(lock_path(number))


def peer_pid(conn):
    """The process at the other end of an X connection over a local socket."""
    creds = conn.display.socket.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                           struct.calcsize("3i"))
    return struct.unpack("3i", creds)[0]


class Desktop:
    def __init__(self, with_tray=True):
        self.tmp = tempfile.mkdtemp(prefix="vv-e2e-")
        self.xvfb = self.trayer = None
        self.apps = []
        self._outputs = {}
        self._last_click = {}
        self._clicks = []
        self._watch = None
        self._seen = []
        self._pings = itertools.count(1)
        try:
            self._start(with_tray)
        except BaseException:
            self.close()
            raise

    # The X server

    def _start_xvfb(self, log):
        """An Xvfb on a number of its own choosing: the number, or None when it gave none."""
        read_fd, write_fd = os.pipe()
        # -noreset: a server resets when its last client leaves, and drops clients that connect
        # meanwhile; before trayer connects, the harness's own short connections are its only ones.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1280x800x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            # The number comes once the server listens; an empty read means it ended.
            if not select.select([pipe], [], [], LIMIT)[0]:
                return None
            return pipe.readline().strip() or None

    def _start(self, with_tray):
        self._own_server()
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, DISPLAY=self.display, XDG_CONFIG_HOME=self.tmp + "/config",
                        XDG_RUNTIME_DIR=runtime,
                        QTWEBENGINE_DISABLE_SANDBOX="1",
                        QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu")
        for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "GTK_THEME"):
            self.env.pop(name, None)
        if with_tray:
            self.trayer = subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                 "--width", "100", "--heighttype", "pixel", "--height", "32"],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wait_until(lambda: self.trayer.poll() is not None or self._tray_manager_present())
            if self.trayer.poll() is not None or not self._tray_manager_present():
                self._stop(self.trayer)
                raise AssertionError("trayer did not take the tray: "
                                     + self.trayer.stderr.read().decode(errors="replace"))

    def _own_server(self):
        """Starts Xvfb until the server behind the number it announces is the one started. A
        server that lost its number stays up until then, so that the next one picks another."""
        aside = []
        try:
            with open(os.path.join(self.tmp, "xvfb.log"), "w") as log:
                for _ in range(SERVER_TRIES):
                    self.number = self._start_xvfb(log)
                    if self.number and take_lock(self.number, self.xvfb.pid):
                        self.display = ":" + self.number
                        try:
                            with self.connection():
                                return
                        except (ServerNotOurs, xerror.DisplayError, xerror.ConnectionClosedError,
                                OSError):
                            pass
                    aside.append((self.xvfb, self.number))
                    self.xvfb = None
            raise AssertionError("no X server of the test's own in %d tries: %s" % (
                SERVER_TRIES, self._xvfb_log()))
        finally:
            for server, number in aside:
                self._stop(server)
                release_lock(number, server.pid)

    def _xvfb_log(self):
        with open(os.path.join(self.tmp, "xvfb.log"), errors="replace") as f:
            return f.read()[-2000:]

    def _stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        proc.wait()

    def check_server(self):
        """Raises ServerNotOurs unless the display's X server is still the test's own."""
        if self.xvfb.poll() is not None:
            raise ServerNotOurs("the test's Xvfb on %s ended with status %s: %s" % (
                self.display, self.xvfb.returncode, self._xvfb_log()))
        owner = lock_owner(self.number)
        if owner != self.xvfb.pid:
            raise ServerNotOurs("the lock of %s names process %s, not the test's Xvfb (%d)" % (
                self.display, owner, self.xvfb.pid))

    @contextlib.contextmanager
    def connection(self):
        """An X connection to the test's own server, checked at both ends. What it sent has been
        done once the block ends: the server drops what it had not read yet from a client that
        hangs up."""
        conn = self._connect()
        try:
            yield conn
            conn.sync()
        finally:
            conn.close()

    def _connect(self):
        self.check_server()
        conn = xdisplay.Display(self.display)
        reached = peer_pid(conn)
        if reached != self.xvfb.pid:
            conn.close()
            raise ServerNotOurs("%s reached process %d, not the test's Xvfb (%d)" % (
                self.display, reached, self.xvfb.pid))
        return conn

    def close(self):
        if self._watch:
            self._watch.close()
        for app in self.apps:
            if app.poll() is None:
                app.kill()
                app.wait()
        for proc in (self.trayer, self.xvfb):
            if proc:
                self._stop(proc)
        if self.trayer:
            self.trayer.stderr.close()
        if self.xvfb:
            release_lock(self.number, self.xvfb.pid)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _tray_manager_present(self):
        with self.connection() as conn:
            owner = conn.get_selection_owner(conn.intern_atom("_NET_SYSTEM_TRAY_S0"))
            return owner != X.NONE and owner is not None and getattr(owner, "id", owner) != 0

    # The program

    @property
    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], APP_ID)

    def store_pairing(self):
        os.makedirs(self.config_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.config_dir, "connector.json"), "w") as f:
            json.dump({"connector_id": "c-e2e"}, f, indent=2)

    def start(self, program):
        self.check_server()
        # Into a file, so that what it said so far can be read while it runs.
        path = os.path.join(self.tmp, "program-%d.log" % len(self.apps))
        with open(path, "wb") as log:
            app = subprocess.Popen([program], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.apps.append(app)
        self._outputs[app.pid] = path
        return app

    def output(self, app):
        """What the program wrote to its standard output and error so far."""
        with open(self._outputs[app.pid], "rb") as f:
            return f.read().decode(errors="replace")

    def wait_ready(self, app):
        """The program answers second starts once its setup is done."""
        runtime = self.env["XDG_RUNTIME_DIR"]
        return wait_until(lambda: app.poll() is not None
                          or any(n.endswith(".sock") for n in os.listdir(runtime))) \
            and app.poll() is None

    def caught_up(self, app):
        """Waits until the program has done what it was asked so far, including the work that
        handling it posted to its own queue: a client answers a _NET_WM_PING in turn with its other
        events, and the toolkit runs posted work before it reads the next batch of events, so the
        answer to a second ping comes after that work. False when the program ended."""
        window = wait_until(self._program_window)
        return bool(window) and self._ping(app, window) and self._ping(app, window)

    def _program_window(self):
        # The tray icon, else the main window: windows of the toolkit that answer pings.
        ours = [w for w in self.windows() if w[1] == TITLE and w[4] > 1]
        return ours[0][0] if ours else None

    def _ping(self, app, window):
        token = next(self._pings)
        with self.connection() as conn:
            root = conn.screen().root
            root.change_attributes(event_mask=X.StructureNotifyMask)
            ping = conn.intern_atom("_NET_WM_PING")
            target = conn.create_resource_object("window", window)
            target.send_event(protocol.event.ClientMessage(
                window=target, client_type=conn.intern_atom("WM_PROTOCOLS"),
                data=(32, [ping, token, window, 0, 0])), event_mask=X.NoEventMask)
            conn.flush()
            deadline = time.monotonic() + LIMIT
            while app.poll() is None and time.monotonic() < deadline:
                if not conn.pending_events():
                    select.select([conn.fileno()], [], [], 0.1)
                    continue
                event = conn.next_event()
                if event.type == X.ClientMessage and list(event.data[1][:2]) == [ping, token]:
                    return True
        return False

    # Windows

    def xdotool(self, *args):
        self.check_server()
        # xdotool waits for the server's answer before it leaves, so what it did is done.
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              check=True).stdout

    def windows(self):
        """Every window as (id, name, x, y, width, height, viewable), positions on the screen."""
        found = []
        with self.connection() as conn:
            root = conn.screen().root
            name_atom = conn.intern_atom("_NET_WM_NAME")
            stack = [root]
            while stack:
                window = stack.pop()
                try:
                    tree = window.query_tree()
                    stack.extend(tree.children)
                    if window == root:
                        continue
                    attrs = window.get_attributes()
                    geo = window.get_geometry()
                    pos = root.translate_coords(window, 0, 0)
                    name = window.get_full_text_property(name_atom) or window.get_wm_name() or ""
                except (xerror.BadWindow, xerror.BadDrawable):  # the window went away meanwhile
                    continue
                found.append((window.id, str(name), pos.x, pos.y, geo.width, geo.height,
                              attrs.map_state == X.IsViewable))
        return found

    def stacking(self):
        """The top-level windows from the bottom of the stack up."""
        with self.connection() as conn:
            return [w.id for w in conn.screen().root.query_tree().children]

    def windows_by_id(self):
        return {w[0]: w for w in self.windows()}

    def _ours(self, visible=True):
        return [w for w in self.windows() if w[1] == TITLE and (w[6] or not visible)]

    def visible_main_windows(self):
        return [w[0] for w in self._ours() if (w[4], w[5]) == MAIN_SIZE]

    def visible_named(self, name):
        return [w for w in self.windows() if w[1] == name and w[6]]

    def existing_named(self, name):
        return [w for w in self.windows() if w[1] == name]

    def gear(self, main_window):
        """The main page's settings button, top right of the main window."""
        x, y = self.windows_by_id()[main_window][2:4]
        return x + MAIN_SIZE[0] - 10 - 15, y + 10 + 15

    def min_size(self, window):
        with self.connection() as conn:
            hints = conn.create_resource_object("window", window).get_wm_normal_hints()
            return hints.min_width, hints.min_height

    def _panel(self):
        panels = [w for w in self.windows() if w[1] == "panel" and w[6]]
        return panels[0][2:6] if panels else None

    def tray_icon(self):
        """The centre of our icon inside the tray panel."""
        panel = self._panel()
        if not panel:
            return None
        px, py, pw, ph = panel
        for _, _, x, y, width, height, _ in self._ours():
            if px <= x < px + pw and py <= y < py + ph and 8 <= width <= pw and 8 <= height <= ph:
                return x + width // 2, y + height // 2
        return None

    def popup_menu(self):
        """The tray menu once it is open: a viewable window of ours below the tray panel."""
        panel = self._panel()
        if not panel:
            return None
        for _, _, x, y, width, height, _ in self._ours():
            if (width, height) != MAIN_SIZE and y >= panel[1] + 8 and 30 < height < 200:
                return x, y, width, height
        return None

    def click(self, x, y, button):
        """Clicks at (x, y) on the screen, after the double-click gap since the last click of
        the same button."""
        since = time.monotonic() - self._last_click.get(button, float("-inf"))
        if since < DOUBLE_CLICK_GAP:
            time.sleep(DOUBLE_CLICK_GAP - since)
        self._watch_windows()
        self.xdotool("mousemove", str(x), str(y), "click", str(button))
        self._last_click[button] = time.monotonic()
        self._clicks.append((self._last_click[button], button, x, y))
        self._seen.append("click %d at %d, %d" % (button, x, y))

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        with self.connection() as conn:
            target = conn.create_resource_object("window", window)
            protocols = conn.intern_atom("WM_PROTOCOLS")
            delete = conn.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)

    # What a failed wait saw

    def _watch_windows(self):
        """From the first click on, hears every top-level window mapped and unmapped, in order
        with the clicks: a menu that opened and closed again shows there."""
        if self._watch is None:
            self._watch = self._connect()
            self._watch.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
            self._watch.sync()
        while self._watch.pending_events():
            event = self._watch.next_event()
            if event.send_event:  # a client's own notice of what the server reported already
                continue
            if event.type == X.MapNotify:
                self._seen.append("mapped 0x%x%s" % (
                    event.window.id, " (override-redirect)" if event.override else ""))
            elif event.type == X.UnmapNotify:
                self._seen.append("unmapped 0x%x" % event.window.id)

    def report(self, apps=()):
        """The screen as it is now, the clicks sent, the windows mapped and unmapped since the
        first click, and what the programs said: the message of a wait that ended without its
        state."""
        now = time.monotonic()
        lines = ["clicks (button at x, y, seconds ago): " + ", ".join(
            "%d at %d, %d, %.1f" % (button, x, y, now - when) for when, button, x, y in self._clicks)
            or "none"]
        try:
            if self._watch:
                self._watch_windows()
                lines.append("since the first click, in order: " + "; ".join(self._seen))
            lines.append("tray panel %s, our icon's centre %s" % (self._panel(), self.tray_icon()))
            lines.extend(self._screen())
        except Exception as e:  # the report must not hide the failure it explains
            lines.append("the screen could not be read: %r" % e)
        for app in apps:
            state = "running" if app.poll() is None else "ended with %s" % app.returncode
            lines.append("program %d, %s, said:\n%s" % (app.pid, state, self.output(app)[-4000:]))
        return "\n".join(lines)

    def _screen(self):
        states = {X.IsUnmapped: "unmapped", X.IsUnviewable: "unviewable", X.IsViewable: "viewable"}
        with self.connection() as conn:
            root = conn.screen().root
            pointer = root.query_pointer()
            focus = conn.get_input_focus().focus
            lines = ["pointer at %d, %d in window 0x%x; input focus 0x%x" % (
                pointer.root_x, pointer.root_y, getattr(pointer.child, "id", pointer.child),
                getattr(focus, "id", focus))]
            name_atom = conn.intern_atom("_NET_WM_NAME")
            lines.append("windows, top of the stack first (id, name, state, override-redirect,"
                         " x, y, width, height):")
            stack = [(child, 1) for child in root.query_tree().children]
            while stack:
                window, depth = stack.pop()
                try:
                    attrs = window.get_attributes()
                    geo = window.get_geometry()
                    pos = root.translate_coords(window, 0, 0)
                    name = window.get_full_text_property(name_atom) or window.get_wm_name() or ""
                    children = window.query_tree().children
                except (xerror.BadWindow, xerror.BadDrawable):
                    continue
                lines.append("%s0x%x %r %s%s %d,%d %dx%d" % (
                    "  " * depth, window.id, str(name), states.get(attrs.map_state),
                    " override-redirect" if attrs.override_redirect else "",
                    pos.x, pos.y, geo.width, geo.height))
                stack.extend((child, depth + 1) for child in children)
        return lines
