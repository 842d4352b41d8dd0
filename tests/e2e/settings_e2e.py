"""The real program's settings page under Xvfb, through the real bridge: it is drawn from the
native answers on Linux, and a save goes through the printer settings' checks to fiscal.json."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cloud_e2e import Page, free_port  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402

PROGRAM = os.environ.get("VV_PROGRAM", "build/vevudizizu-velmora")
SETTINGS_TITLE = "Ustawienia: Vevudizizu Velmora"
SAVED = {"model": "posnet", "connection": "usb", "port": "/dev/ttyS77", "host": "", "tcp_port": 0,
         "baud": 19200, "cashier": "Anna", "print_buyer": False}


class SettingsE2E(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(with_tray=False)
        self.addCleanup(self.desktop.close)

    def value(self, page, element_id, field="value"):
        return page.evaluate(f"document.getElementById({json.dumps(element_id)}).{field}")

    def test_the_page_draws_native_answers_and_saves_through_the_checks(self):
        os.makedirs(self.desktop.config_dir, mode=0o700, exist_ok=True)
        fiscal = os.path.join(self.desktop.config_dir, "fiscal.json")
        with open(fiscal, "w") as f:
            json.dump(SAVED, f)
        debug_port = free_port()
        self.desktop.env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{debug_port}"
        app = self.desktop.start(PROGRAM)
        self.assertTrue(self.desktop.wait_ready(app))
        main = wait_until(self.desktop.visible_main_windows)
        self.assertTrue(main, "unpaired: the main window shows")
        self.assertTrue(Page(debug_port).drawn(), "the main page did not load")
        self.desktop.click(*self.desktop.gear(main[0]), 1)
        self.assertTrue(wait_until(lambda: self.desktop.visible_named(SETTINGS_TITLE)))

        page = Page(debug_port, "settings.html")
        self.assertTrue(wait_until(page.target), "the settings page is not reachable")
        self.assertTrue(wait_until(lambda: (self.value(page, "versionLine", "textContent") or "")
                                   .startswith("Wersja 0.3.0 · kanał ")),
                        self.value(page, "versionLine", "textContent"))
        # Off Windows the migration tab is locked once the detection has answered.
        self.assertTrue(wait_until(lambda: page.evaluate(
            "document.getElementById('tab-migration').getAttribute('aria-disabled')") == "true"))
        # The form is filled from the saved settings; the port select, rebuilt once the ports are
        # listed, keeps the saved port though it is gone.
        form = {"fiscalModel": "posnet", "fiscalPort": "/dev/ttyS77", "fiscalBaud": "19200",
                "fiscalCashier": "Anna"}

        def shown():
            return {name: self.value(page, name) for name in form}
        self.assertTrue(wait_until(lambda: shown() == form), shown())
        # The job poller's first cycle finds the computer unpaired.
        self.assertTrue(wait_until(lambda: self.value(page, "fiscalState", "textContent")
                                   == "Niesparowany"),
                        self.value(page, "fiscalState", "textContent"))
        self.assertEqual(self.value(page, "apiShown", "textContent"), "api.velmora.example")

        # A network printer at a public address is refused, and the file stays as it was.
        page.evaluate("""(() => {
            const $ = (id) => document.getElementById(id);
            $('fiscalConnection').value = 'network';
            $('fiscalConnection').dispatchEvent(new Event('change'));
            $('fiscalHost').value = '8.8.8.8';
            $('fiscalTcpPort').value = '6001';
            $('btnFiscalSave').click();
        })()""")
        refused = "Podaj adres IP drukarki w sieci lokalnej"
        self.assertTrue(wait_until(lambda: (self.value(page, "fiscalMsg", "textContent") or "")
                                   .startswith(refused)),
                        self.value(page, "fiscalMsg", "textContent"))
        with open(fiscal) as f:
            self.assertEqual(json.load(f), SAVED)

        page.evaluate("""(() => {
            document.getElementById('fiscalHost').value = ' 192.168.1.50 ';
            document.getElementById('btnFiscalSave').click();
        })()""")
        self.assertTrue(wait_until(lambda: self.value(page, "fiscalMsg", "textContent")
                                   == "Zapisane. Drukarka odbierze zlecenia od razu."))
        with open(fiscal) as f:
            self.assertEqual(json.load(f), dict(SAVED, connection="network", host="192.168.1.50",
                                                tcp_port=6001))


if __name__ == "__main__":
    unittest.main()
