"""The real program under Xvfb prints the fake service's receipts on a printer simulator and is
killed (SIGKILL) at random moments while it prints, then started again: in the end every job has
one result at the service and no receipt is in the printer's journal twice."""

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, wait_until  # noqa: E402

PROGRAM = os.environ.get("VV_PROGRAM", "build/vevudizizu-velmora")
FAKE_SERVICE = os.environ.get("VV_FAKE_SERVICE", "build/tests/e2e/vv-fake-service")
PRINTER = os.environ.get("VV_PRINTER_SIMULATOR", "build/tests/support/printer_simulator")
JOBS = int(os.environ.get("VV_E2E_JOBS", "12"))
KILLS = int(os.environ.get("VV_E2E_KILLS", "6"))
SEED = int(os.environ.get("VV_E2E_SEED", str(int(time.time()))))
CHECK_PREFIX = "Nie wiadomo, czy paragon"


class Service:
    """The fake service with the computer paired and the jobs queued; results as they come."""

    def __init__(self, config_dir):
        self.proc = subprocess.Popen([FAKE_SERVICE, "VLM-E2E01-PAIR2", "Klinika", "--paired",
                                      config_dir, "--jobs", str(JOBS)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.api = self.proc.stdout.readline().strip()
        self.results = {}
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("result "):
                _, job, body = line.rstrip("\n").split(" ", 2)
                with self.lock:
                    self.results[job] = json.loads(body)

    def taken(self):
        with self.lock:
            return dict(self.results)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        self.reader.join(timeout=5)
        self.proc.stdout.close()


class ReceiptsE2E(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.journal = os.path.join(self.desktop.tmp, "journal.tsv")
        self.printer = subprocess.Popen([PRINTER, "--protocol", "posnet", "--journal",
                                         self.journal], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_printer)
        self.port = self.printer.stdout.readline().strip()
        self.assertTrue(self.port.startswith("/dev/"), self.port)
        os.makedirs(self.desktop.config_dir, mode=0o700, exist_ok=True)
        self.service = Service(self.desktop.config_dir)
        self.addCleanup(self.service.stop)
        self.assertTrue(self.service.api.startswith("http://127.0.0.1:"), self.service.api)
        with open(os.path.join(self.desktop.config_dir, "fiscal.json"), "w") as f:
            json.dump({"model": "posnet", "connection": "usb", "port": self.port, "host": "",
                       "tcp_port": 0, "baud": 9600, "cashier": "", "print_buyer": False}, f)

    def stop_printer(self):
        self.printer.send_signal(signal.SIGTERM)
        self.printer.wait(timeout=30)
        self.printer.stdout.close()

    def printed(self):
        """Receipts in the printer's journal: (number, total in grosze)."""
        try:
            with open(self.journal) as f:
                return [tuple(line.split("\t")[:2]) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def all_reported(self):
        return len(self.service.taken()) == JOBS

    def test_killed_while_printing_every_job_ends_with_one_result_and_no_double_print(self):
        dice = random.Random(SEED)
        print(f"seed {SEED}, {JOBS} jobs, {KILLS} kills", file=sys.stderr)
        kills = 0
        while kills < KILLS and not self.all_reported():
            app = self.desktop.start(PROGRAM)
            before = len(self.printed())
            # Printing begins once the program is up; the kill comes right after a receipt
            # closed (before the program learnt its outcome) or a moment later, mid-receipt.
            moved = wait_until(lambda: len(self.printed()) > before or self.all_reported(),
                               timeout=60, step=0.005)
            if moved and not self.all_reported() and dice.random() < 0.5:
                time.sleep(dice.uniform(0.0, 0.08))
            if app.poll() is None:
                app.send_signal(signal.SIGKILL)
                kills += 1
            app.wait()
        # Once more, left alone: whatever was cut short is settled and the rest printed.
        app = self.desktop.start(PROGRAM)
        self.assertTrue(wait_until(self.all_reported, timeout=90),
                        f"results for {sorted(self.service.taken())} of {JOBS} jobs")
        app.send_signal(signal.SIGKILL)
        app.wait()

        journal = self.printed()
        totals = [int(total) for _, total in journal]
        self.assertEqual(len(totals), len(set(totals)), f"a receipt printed twice: {journal}")
        taken = self.service.taken()
        numbers = {number for number, _ in journal}
        for i in range(JOBS):
            job, total = f"e2e-{i}", 1000 + 7 * i
            with self.subTest(job=job):
                result = taken[job]
                if result["outcome"] == "printed":
                    self.assertIn(total, totals)
                    self.assertIn(result["fiscalNumber"], numbers)
                else:
                    self.assertTrue(result["error"].startswith(CHECK_PREFIX), result)
        print(f"{kills} kills, {len(journal)} receipts printed", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
