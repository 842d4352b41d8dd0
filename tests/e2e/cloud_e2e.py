"""The real program under Xvfb pairs with a typed code through the main page, against the fake
clinic service on loopback; the page is driven over the web engine's debugging protocol."""

import asyncio
import json
import os
import socket
import subprocess
import sys
import unittest
import urllib.request

import aiohttp

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, wait_until  # noqa: E402

PROGRAM = os.environ.get("VV_PROGRAM", "build/vevudizizu-velmora")
FAKE_SERVICE = os.environ.get("VV_FAKE_SERVICE", "build/tests/e2e/vv-fake-service")
CODE = "VLM-E2E01-PAIR2"
ORGANISATION = "Klinika Łapa"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Page:
    """A page of ours (the main page unless told), reached through the web engine's remote
    debugging port on loopback."""

    def __init__(self, port, file="index.html"):
        self.port = port
        self.file = file
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def target(self):
        try:
            with self.opener.open(f"http://127.0.0.1:{self.port}/json", timeout=2) as reply:
                pages = json.load(reply)
        except OSError:
            return None
        for page in pages:
            if page.get("type") == "page" and page.get("url", "").endswith("/" + self.file):
                return page["webSocketDebuggerUrl"]
        return None

    def evaluate(self, expression, await_promise=False):
        async def run():
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(self.target(), max_msg_size=0) as ws:
                    await ws.send_json({"id": 1, "method": "Runtime.evaluate",
                                        "params": {"expression": expression,
                                                   "returnByValue": True,
                                                   "awaitPromise": await_promise}})
                    while True:
                        message = await ws.receive_json()
                        if message.get("id") == 1:
                            # None as well when the page was between documents.
                            return message.get("result", {}).get("result", {}).get("value")
        return asyncio.run(run())

    def drawn(self):
        """Waits until the page has loaded and drawn a frame since: the engine drops the clicks
        that come before a page's first frame."""
        return bool(wait_until(lambda: self.target() and self.evaluate(
            "document.readyState === 'complete' && new Promise(r => "
            "requestAnimationFrame(() => requestAnimationFrame(() => r(true))))",
            await_promise=True)))

    def text(self, element_id):
        return self.evaluate(f"(document.getElementById({json.dumps(element_id)}) || {{}}).textContent")


class CloudE2E(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.fake = subprocess.Popen([FAKE_SERVICE, CODE, ORGANISATION], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_fake)
        self.api = self.fake.stdout.readline().strip()
        self.assertTrue(self.api.startswith("http://127.0.0.1:"), self.api)

    def stop_fake(self):
        if self.fake.poll() is None:
            self.fake.stdin.close()
            self.fake.wait(timeout=30)
        self.fake.stdout.close()

    def test_pairing_with_a_typed_code_through_the_main_page(self):
        os.makedirs(self.desktop.config_dir, mode=0o700, exist_ok=True)
        connector = os.path.join(self.desktop.config_dir, "connector.json")
        with open(connector, "w") as f:
            json.dump({"api_url": self.api}, f)
        debug_port = free_port()
        self.desktop.env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{debug_port}"
        app = self.desktop.start(PROGRAM)
        self.assertTrue(self.desktop.wait_ready(app))
        self.assertTrue(wait_until(self.desktop.visible_main_windows), "unpaired: the window shows")
        page = Page(debug_port)
        self.assertTrue(wait_until(page.target), "the main page is not reachable")
        self.assertTrue(wait_until(lambda: page.text("hubPill") == "Niepołączony"))
        self.assertIsNotNone(wait_until(self.desktop.tray_icon))

        page.evaluate(f"document.getElementById('pairCode').value = '  {CODE} ';"
                      "document.getElementById('btnPairSubmit').click();")
        done = wait_until(lambda: page.text("hubMsg") == f"Połączono z lecznicą {ORGANISATION}.")
        self.assertTrue(done, page.text("hubMsg"))
        self.assertTrue(wait_until(lambda: page.text("hubPill") == "Połączono"))
        self.assertEqual(page.text("pairedOrg"), ORGANISATION)

        with open(connector) as f:
            stored = json.load(f)
        self.assertEqual(stored["connector_id"], "conn-e2e")
        self.assertEqual(stored["identity"]["organizationName"], ORGANISATION)
        self.assertEqual(len(stored["public_key"]), 43)

        self.fake.stdin.close()
        self.assertEqual(self.fake.wait(timeout=30), 0, "the service found faults")
        log = self.fake.stdout.read()
        self.assertIn("POST /v1/connector/enroll", log)
        self.assertIn("GET /v1/connector/self", log)


if __name__ == "__main__":
    unittest.main()
