"""A throw-away X desktop for driving the real program: Xvfb, trayer as the tray host, xdotool."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X, display as xdisplay, protocol

TITLE = "Vevudizizu Velmora"
APP_ID = "pl.velmora.vevudizizu"
MAIN_SIZE = (420, 380)


def wait_until(check, timeout=30.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


class Desktop:
    def __init__(self, with_tray=True):
        self.tmp = tempfile.mkdtemp(prefix="vv-e2e-")
        self.xvfb = self.trayer = None
        self.apps = []
        try:
            self._start(with_tray)
        except BaseException:
            self.close()
            raise

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        self.display = ":" + number
        return number and wait_until(self._connects, timeout=5)

    def _connects(self):
        try:
            xdisplay.Display(self.display).close()
            return True
        except Exception:
            return False

    def _start(self, with_tray):
        # Another X server starting at the same moment can take the number this one announced.
        for _ in range(3):
            if self._start_xvfb():
                break
            self.xvfb.kill()
            self.xvfb.wait()
        else:
            raise AssertionError("Xvfb did not start")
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
            if not wait_until(self._tray_manager_present, timeout=20):
                self.trayer.kill()
                raise AssertionError("trayer did not take the tray: "
                                     + self.trayer.stderr.read().decode(errors="replace"))

    def close(self):
        for app in self.apps:
            if app.poll() is None:
                app.kill()
                app.wait()
            app.stdout.close()
        for proc in (self.trayer, self.xvfb):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                proc.wait()
        if self.trayer:
            self.trayer.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _tray_manager_present(self):
        conn = xdisplay.Display(self.display)
        try:
            owner = conn.get_selection_owner(conn.intern_atom("_NET_SYSTEM_TRAY_S0"))
            return owner != X.NONE and owner is not None and getattr(owner, "id", owner) != 0
        finally:
            conn.close()

    @property
    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], APP_ID)

    def store_pairing(self):
        os.makedirs(self.config_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.config_dir, "connector.json"), "w") as f:
            json.dump({"connector_id": "c-e2e"}, f, indent=2)

    def start(self, program):
        app = subprocess.Popen([program], env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
        self.apps.append(app)
        return app

    def wait_ready(self, app):
        """The program answers second starts once its setup is done."""
        runtime = self.env["XDG_RUNTIME_DIR"]
        return wait_until(lambda: app.poll() is not None
                          or any(n.endswith(".sock") for n in os.listdir(runtime)), timeout=60) \
            and app.poll() is None

    # Windows

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        """Every window as (id, name, x, y, width, height, viewable), positions on the screen."""
        conn = xdisplay.Display(self.display)
        found = []
        try:
            root = conn.screen().root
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
                    name = window.get_full_text_property(conn.intern_atom("_NET_WM_NAME")) \
                        or window.get_wm_name() or ""
                except Exception:  # the window went away meanwhile
                    continue
                found.append((window.id, str(name), pos.x, pos.y, geo.width, geo.height,
                              attrs.map_state == X.IsViewable))
        finally:
            conn.close()
        return found

    def windows_by_id(self):
        return {w[0]: w for w in self.windows()}

    def _windows_named(self, name, visible=False):
        return [w[0] for w in self.windows() if w[1] == name and (w[6] or not visible)]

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
        conn = xdisplay.Display(self.display)
        try:
            hints = conn.create_resource_object("window", window).get_wm_normal_hints()
            return hints.min_width, hints.min_height
        finally:
            conn.close()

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
        self.xdotool("mousemove", str(x), str(y), "click", str(button))

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        conn = xdisplay.Display(self.display)
        try:
            target = conn.create_resource_object("window", window)
            protocols = conn.intern_atom("WM_PROTOCOLS")
            delete = conn.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            conn.flush()
        finally:
            conn.close()
