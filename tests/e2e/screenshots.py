"""Screenshots of the real program's main window under Xvfb: unpaired and paired, light and dark.

    /usr/bin/python3 tests/e2e/screenshots.py build/vevudizizu-velmora docs/screenshots
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, wait_until  # noqa: E402

# The page asks the native side for its state when it loads; give it time to show the answer.
SETTLE = 3.0


def shoot(program, out_dir, paired, dark):
    desktop = Desktop(with_tray=False)
    try:
        if dark:
            desktop.env["GTK_THEME"] = "Adwaita-dark"
        if paired:
            desktop.store_pairing()
        app = desktop.start(program)
        windows = wait_until(desktop.visible_main_windows, timeout=60)
        if not windows:
            raise SystemExit("the main window did not appear")
        time.sleep(SETTLE)
        name = "main-%s-%s.png" % ("paired" if paired else "unpaired", "dark" if dark else "light")
        path = os.path.join(out_dir, name)
        subprocess.run(["import", "-window", str(windows[0]), path], env=desktop.env, check=True)
        app.kill()
        print(path)
    finally:
        desktop.close()


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for paired in (False, True):
        for dark in (False, True):
            shoot(program, out_dir, paired, dark)


if __name__ == "__main__":
    main()
