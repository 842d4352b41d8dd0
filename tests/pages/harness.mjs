// Serves web/ on 127.0.0.1 under the pages' content security policy, drives Debian's Chromium
// through playwright-core, and stands in for the native bridge with a scripted stub.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOTS = [
  { prefix: '/__fixtures__/', dir: path.join(here, 'fixtures') },
  { prefix: '/', dir: path.resolve(here, '../../web') },
];

// As strict as the shell's: scripts and styles from files only, nothing inline, no eval.
export const CSP =
  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; " +
  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function serve(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const root = ROOTS.find((r) => url.pathname.startsWith(r.prefix));
  const file = path.normalize(path.join(root.dir, decodeURIComponent(url.pathname.slice(root.prefix.length))));
  if (!file.startsWith(root.dir + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  try {
    const body = await fs.readFile(file);
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
}

let server;
let browser;
let origin;

before(async () => {
  server = http.createServer((req, res) => void serve(req, res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  // playwright-core gives every launch a fresh temporary user-data-dir.
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: CHROMIUM_FLAGS,
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

// Runs in the page before its scripts. Each command answers from its queue in `script`: an entry
// is {ok: value}, {err: text} or "hold" (the call waits until the test answers it); the last entry
// repeats, and a command without a queue holds every call.
function installStub(script) {
  const queues = {};
  for (const [command, answers] of Object.entries(script)) queues[command] = answers.slice();
  const calls = [];
  const held = [];
  const listeners = {};
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const settle = (call, answer) => {
    if ('err' in answer) call.reject(answer.err);
    else call.resolve(copy(answer.ok));
  };
  const cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    cspViolations.push(`${e.violatedDirective}: ${e.blockedURI || e.sample}`),
  );
  window.velmora = {
    invoke(command, args) {
      calls.push({ command, args: copy(args) });
      return new Promise((resolve, reject) => {
        const call = { command, resolve, reject };
        const queue = queues[command];
        const answer = queue && queue.length ? (queue.length > 1 ? queue.shift() : queue[0]) : 'hold';
        if (answer === 'hold') held.push(call);
        else settle(call, answer);
      });
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
    },
  };
  Object.defineProperty(window, '__stub', { value: { calls, held, queues, listeners, settle, cspViolations } });
}

// Lets pending promise chains of the page run to their end (a message-channel task is not a timer,
// so it runs also under the fake clock).
async function flush(page) {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        }),
    );
  }
}

function bridgeOf(page) {
  return {
    calls: (command) =>
      page.evaluate((c) => window.__stub.calls.filter((x) => c === undefined || x.command === c), command),
    count: async (command) => (await page.evaluate((c) => window.__stub.calls.filter((x) => x.command === c).length, command)),
    // Settles the oldest held call of the command.
    async answer(command, answer) {
      const found = await page.evaluate(
        ([c, a]) => {
          const i = window.__stub.held.findIndex((x) => x.command === c);
          if (i < 0) return false;
          window.__stub.settle(window.__stub.held.splice(i, 1)[0], a);
          return true;
        },
        [command, answer],
      );
      assert.ok(found, `no held call of ${command} to answer`);
      await flush(page);
    },
    async script(command, answers) {
      await page.evaluate(([c, a]) => (window.__stub.queues[c] = a), [command, answers]);
    },
    async emit(event, payload) {
      await page.evaluate(
        ([e, p]) => (window.__stub.listeners[e] ?? []).forEach((h) => h({ event: e, payload: p })),
        [event, payload],
      );
      await flush(page);
    },
  };
}

// Opens a page in a fresh context, of the main window's size unless told. The test fails when the
// page throws, breaks the content security policy or misses one of its files.
export async function openPage(
  t,
  pagePath,
  { script = {}, colorScheme = 'light', locale = 'pl-PL', clock = false, viewport = { width: 420, height: 380 } } = {},
) {
  const context = await browser.newContext({
    viewport,
    locale,
    timezoneId: 'Europe/Warsaw',
    colorScheme,
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`${r.status()} ${r.url()}`));
  page.on('requestfailed', (r) => problems.push(`failed ${r.url()}`));
  await page.addInitScript(installStub, script);
  if (clock) await page.clock.install({ time: new Date('2026-12-16T09:00:00Z') });
  t.after(async () => {
    const csp = page.isClosed() ? [] : await page.evaluate(() => window.__stub.cspViolations);
    await context.close();
    assert.deepEqual([...problems, ...csp], [], 'the page ran cleanly');
  });
  await page.goto(origin + pagePath);
  // From here the fake clock stands still: timers fire only when the test moves time on. The
  // page sets no timer by itself before that, so the time that passed while loading is harmless.
  if (clock) await page.clock.pauseAt(new Date('2026-12-16T10:00:00Z'));
  await flush(page);
  return { page, bridge: bridgeOf(page), flush: () => flush(page) };
}
