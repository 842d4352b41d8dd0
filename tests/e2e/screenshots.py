"""Screenshots of the real program under Xvfb, light and dark: the main window unpaired and paired,
the settings window at its opening size and at its minimum size.

    /usr/bin/python3 tests/e2e/screenshots.py build/vevudizizu-velmora docs/screenshots
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cloud_e2e import Page, free_port  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402

SETTINGS_TITLE = "Ustawienia: Vevudizizu Velmora"
SETTINGS_SIZES = ((760, 560), (640, 460))
# The middle of the second tab in the settings page's top bar, from the window's corner.
MIGRATION_TAB = (190, 21)
# A network Elzab shows every line the printer tab has for a network printer.
FISCAL = {"model": "elzab", "connection": "network", "port": "", "host": "192.168.1.50",
          "tcp_port": 6001, "baud": 9600, "cashier": "Recepcja", "print_buyer": True}


def capture(desktop, window, out_dir, name):
    path = os.path.join(out_dir, name)
    subprocess.run(["import", "-window", str(window), path], env=desktop.env, check=True)
    print(path)


def settle(page, expression, what):
    """Waits until the page shows what the native side answered, then for a frame."""
    if not wait_until(lambda: page.target() and page.evaluate(expression)) or not page.drawn():
        raise SystemExit("the page did not show " + what)


def start(program, paired, dark, fiscal=None):
    desktop = Desktop(with_tray=False)
    if dark:
        desktop.env["GTK_THEME"] = "Adwaita-dark"
    if paired:
        desktop.store_pairing()
    if fiscal:
        os.makedirs(desktop.config_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(desktop.config_dir, "fiscal.json"), "w") as f:
            json.dump(fiscal, f, indent=2)
    debug_port = free_port()
    desktop.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % debug_port
    app = desktop.start(program)
    windows = wait_until(desktop.visible_main_windows)
    if not windows:
        desktop.close()
        raise SystemExit("the main window did not appear")
    settle(Page(debug_port), "document.getElementById('hubPill').textContent !== 'Sprawdzam…'",
           "the pairing state")
    return desktop, app, windows[0], debug_port


def shoot_main(program, out_dir, paired, dark):
    desktop, app, main, _ = start(program, paired, dark)
    try:
        scheme = "dark" if dark else "light"
        capture(desktop, main, out_dir, "main-%s-%s.png" % ("paired" if paired else "unpaired", scheme))
        app.kill()
    finally:
        desktop.close()


def shoot_locked_tab(desktop, window, out_dir, scheme):
    """The locked migration tab with its tooltip, which is a window of its own: taken from the
    screen around the settings window's top."""
    x, y, width = desktop.windows_by_id()[window][2:5]
    shown = {w[0] for w in desktop.windows() if w[6]}
    desktop.xdotool("mousemove", str(x + MIGRATION_TAB[0]), str(y + MIGRATION_TAB[1]))
    if not wait_until(lambda: {w[0] for w in desktop.windows() if w[6]} - shown):
        raise SystemExit("the tab's tooltip did not appear")
    path = os.path.join(out_dir, "settings-migration-locked-%s.png" % scheme)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, 120, x, y), path],
                   env=desktop.env, check=True)
    desktop.xdotool("mousemove", "0", "0")
    print(path)


def shoot_settings(program, out_dir, dark):
    desktop, app, main, debug_port = start(program, False, dark, FISCAL)
    try:
        desktop.click(*desktop.gear(main), 1)
        shown = wait_until(lambda: desktop.visible_named(SETTINGS_TITLE))
        if not shown:
            raise SystemExit("the settings window did not appear")
        window = shown[0][0]
        page = Page(debug_port, "settings.html")
        settle(page, "document.getElementById('versionLine').textContent.startsWith('Wersja ') && "
               "document.getElementById('fiscalState').textContent !== 'Sprawdzam…' && "
               "document.getElementById('fiscalHost').value === '192.168.1.50' && "
               "document.getElementById('tab-migration').getAttribute('aria-disabled') === 'true'",
               "the settings' answers")
        scheme = "dark" if dark else "light"
        for width, height in SETTINGS_SIZES:
            desktop.xdotool("windowsize", str(window), str(width), str(height))
            settle(page, "innerWidth === %d && innerHeight === %d" % (width, height),
                   "the size %dx%d" % (width, height))
            capture(desktop, window, out_dir, "settings-%dx%d-%s.png" % (width, height, scheme))
            if (width, height) == SETTINGS_SIZES[0]:
                shoot_locked_tab(desktop, window, out_dir, scheme)
        app.kill()
    finally:
        desktop.close()


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for dark in (False, True):
        for paired in (False, True):
            shoot_main(program, out_dir, paired, dark)
        shoot_settings(program, out_dir, dark)


if __name__ == "__main__":
    main()
