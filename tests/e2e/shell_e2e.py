"""The real program under Xvfb with a tray host: start-up, tray clicks, closing, second start, quit."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cloud_e2e import Page, free_port  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402

PROGRAM = os.environ.get("VV_PROGRAM", "build/vevudizizu-velmora")
TRAY_MENU_PROBE = os.environ.get("VV_TRAY_MENU_PROBE", "build/tests/e2e/vv-tray-menu-probe")
SETTINGS_TITLE = "Ustawienia: Vevudizizu Velmora"


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return f.read().split()


class ShellE2E(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def start_ready(self, program=PROGRAM):
        """The program with its setup done, its tray icon embedded, and what the setup asked of
        its event loop (showing the main window when unpaired) done: a click now cannot race it."""
        app = self.desktop.start(program)
        self.assertTrue(self.desktop.wait_ready(app), self.output(app))
        self.wait_for(self.desktop.tray_icon, "no tray icon", app)
        self.assertTrue(self.desktop.caught_up(app), self.output(app))
        return app

    def output(self, app):
        return self.desktop.output(app)

    def wait_for(self, check, what, app):
        """Waits for check's state; without it, fails with what the screen showed then."""
        value = wait_until(check)
        if not value:
            self.fail(what + "\n" + self.desktop.report([app]))
        return value

    def assert_hidden(self, app):
        """No main window once the program has done everything asked of it so far."""
        self.assertTrue(self.desktop.caught_up(app), self.output(app))
        self.assertEqual(self.desktop.visible_main_windows(), [])

    def test_unpaired_start_shows_the_main_window(self):
        self.start_ready()
        self.assertTrue(wait_until(self.desktop.visible_main_windows))

    def test_paired_start_stays_in_the_tray(self):
        self.desktop.store_pairing()
        app = self.start_ready()
        self.assert_hidden(app)
        # No window has shown a page, so the web engine has not started its processes, nor has
        # the program loaded its libraries.
        self.assertEqual(children(app.pid), [])
        with open(f"/proc/{app.pid}/maps") as f:
            maps = f.read()
        self.assertNotIn("libQt6WebEngine", maps)
        self.assertNotIn(os.path.basename(PROGRAM) + "-pages.so", maps)

    def test_without_its_page_module_the_program_stays_and_says_why(self):
        alone = os.path.join(self.desktop.tmp, "alone")
        os.mkdir(alone)
        program = os.path.join(alone, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, program)
        app = self.start_ready(program)
        self.assertTrue(wait_until(self.desktop.visible_main_windows))
        self.assertTrue(self.desktop.caught_up(app),
                        "a window without its page must not end the program: " + self.output(app))
        app.terminate()
        app.wait()
        self.assertIn("Nie można wczytać modułu stron", self.output(app))

    def test_left_clicks_toggle_and_right_click_opens_the_menu(self):
        self.desktop.store_pairing()
        app = self.start_ready()
        icon = self.desktop.tray_icon()
        self.desktop.click(*icon, 1)
        self.wait_for(self.desktop.visible_main_windows, "the first click shows", app)
        self.desktop.click(*icon, 1)
        self.wait_for(lambda: not self.desktop.visible_main_windows(), "the second click hides", app)
        self.desktop.click(*icon, 3)
        self.wait_for(self.desktop.popup_menu, "right click opens the menu", app)
        self.assert_hidden(app)

    def test_the_menu_outlives_the_deactivation_of_a_window_hidden_before_it(self):
        # The right click that follows a left click's hide within moments, on a busy computer:
        # the application's deactivation, due to the hidden window, lands after the menu opened.
        probe = subprocess.run([TRAY_MENU_PROBE], env=self.desktop.env, capture_output=True,
                               text=True, timeout=120)
        self.assertEqual((probe.returncode, probe.stdout.strip()), (0, "open"), probe.stderr)

    def test_closing_the_main_window_keeps_the_program(self):
        app = self.start_ready()
        windows = self.desktop.visible_main_windows()
        self.assertTrue(windows)
        self.desktop.request_close(windows[0])
        self.assertTrue(wait_until(lambda: not self.desktop.visible_main_windows()),
                        "still shown after a close request")
        self.assertTrue(self.desktop.caught_up(app),
                        "closing the last window must not end the program: " + self.output(app))
        self.desktop.click(*self.desktop.tray_icon(), 1)
        self.wait_for(self.desktop.visible_main_windows, "the tray brings it back", app)

    def assert_second_start_shows_the_first_ones_window(self):
        self.desktop.store_pairing()
        first = self.start_ready()
        self.assert_hidden(first)
        second = self.desktop.start(PROGRAM)
        self.assertEqual(second.wait(timeout=60), 0, self.output(second))
        self.assertTrue(wait_until(self.desktop.visible_main_windows))
        self.assertIsNone(first.poll())

    def test_second_start_shows_the_first_ones_window_and_exits(self):
        self.assert_second_start_shows_the_first_ones_window()

    def test_second_start_reaches_the_first_with_a_long_configuration_path(self):
        # Far past the 107 bytes a socket path may have.
        self.desktop.env["XDG_CONFIG_HOME"] = os.path.join(self.desktop.tmp, "c" * 100, "d" * 100)
        self.assert_second_start_shows_the_first_ones_window()

    def test_settings_window_opens_once_and_is_built_anew_after_closing(self):
        debug_port = free_port()
        self.desktop.env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{debug_port}"
        self.start_ready()
        main = self.desktop.visible_main_windows()
        self.assertTrue(main)
        gear = self.desktop.gear(main[0])
        self.assertTrue(Page(debug_port).drawn(), "the main page did not load")
        self.desktop.click(*gear, 1)
        first = wait_until(lambda: self.desktop.visible_named(SETTINGS_TITLE))
        self.assertEqual(len(first), 1, "the gear opens the settings window")
        settings = first[0][0]
        self.assertEqual(first[0][4:6], (760, 560))
        self.assertEqual(self.desktop.min_size(settings), (640, 460))
        # Without a window manager both windows open at the screen's corner: the settings window
        # moves aside, under the main window, so that the gear can be reached and the second
        # open seen to bring it forward.
        self.desktop.xdotool("windowmove", str(settings), "440", "0")
        self.desktop.xdotool("windowraise", str(main[0]))
        self.assertTrue(wait_until(lambda: self.desktop.windows_by_id()[settings][2] == 440
                                   and self.above(main[0], settings)))
        self.desktop.click(*gear, 1)
        self.assertTrue(wait_until(lambda: self.above(settings, main[0])),
                        "a second open brings the settings window forward")
        self.assertEqual([w[0] for w in self.desktop.existing_named(SETTINGS_TITLE)],
                         [settings], "a second open makes no second window")
        self.desktop.request_close(settings)
        self.assertTrue(wait_until(lambda: not self.desktop.existing_named(SETTINGS_TITLE)),
                        "closing destroys the settings window")
        self.desktop.click(*gear, 1)
        again = wait_until(lambda: self.desktop.visible_named(SETTINGS_TITLE))
        self.assertEqual(len(again), 1)
        self.assertTrue(self.desktop.visible_main_windows(), "the main window stays")

    def above(self, upper, lower):
        stack = self.desktop.stacking()
        return stack.index(upper) > stack.index(lower)

    def test_quit_item_ends_with_status_zero(self):
        app = self.start_ready()
        self.desktop.click(*self.desktop.tray_icon(), 3)
        menu = self.wait_for(self.desktop.popup_menu, "menu did not open", app)
        mx, my, width, height = menu
        # Two items, "Pokaż" and "Zakończ": the lower half is the quit item.
        self.desktop.click(mx + width // 2, my + height * 3 // 4, 1)
        self.assertEqual(app.wait(timeout=60), 0)


class NoTrayE2E(unittest.TestCase):
    def test_paired_start_without_a_tray_shows_the_main_window(self):
        desktop = Desktop(with_tray=False)
        self.addCleanup(desktop.close)
        desktop.store_pairing()
        app = desktop.start(PROGRAM)
        self.assertTrue(desktop.wait_ready(app))
        self.assertTrue(wait_until(desktop.visible_main_windows))

    def test_start_without_a_display_fails_with_status_101(self):
        env = dict(os.environ, DISPLAY=":99999", QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 101)
        self.assertIn("Nie udalo sie uruchomic aplikacji", done.stderr)


if __name__ == "__main__":
    unittest.main()
