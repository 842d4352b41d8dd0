// The main window page against a scripted bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from './harness.mjs';

const CLINIC = {
  connectorId: 'c-1',
  organizationId: 'o-1',
  organizationName: 'Klinika Weterynaryjna „Pod Lipami”',
  locationId: 'l-1',
  locationName: 'Gdańsk, ul. Długa 5',
  name: 'Recepcja',
  kind: 'desktop',
  scopes: ['fiscal'],
};
const status = (paired, online, identity = null) => ({
  api_url: 'https://api.example.test',
  paired,
  identity,
  key_storage: 'file',
  online,
  message: '',
});
const UNPAIRED = status(false, false);
const PAIRED = status(true, true, CLINIC);

async function hub(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const cards = [!$('paneUnpaired').hidden && 'unpaired', !$('panePaired').hidden && 'paired'].filter(Boolean);
    return {
      cards: cards.join(',') || 'none',
      pill: [$('hubPill').textContent, $('hubPill').className],
      org: $('pairedOrg').textContent,
      loc: $('pairedLoc').textContent,
      msg: [$('hubMsg').textContent, $('hubMsg').className],
      pane: $('pairPaneCode').hidden ? 'show' : 'code',
      tabs: [$('pairTabCode').getAttribute('aria-selected'), $('pairTabShow').getAttribute('aria-selected')],
      code: $('pairShowCode').textContent,
      field: $('pairCode').value,
    };
  });
}

function expectHub(actual, expected, note) {
  const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, actual[k]]));
  assert.deepEqual(picked, expected, note);
}

async function focus(page, flush) {
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await flush();
}

test('before the first status both cards are hidden and the pill says it is checking', async (t) => {
  const { page, bridge } = await openPage(t, '/index.html', { script: { cloud_status: ['hold'] } });
  expectHub(await hub(page), { cards: 'none', pill: ['Sprawdzam…', 'pill'], msg: ['', 'msg'] });
  assert.deepEqual(await bridge.calls(), [{ command: 'cloud_status', args: {} }]);
});

test('render: paired x online x identity, and a failed refresh leaves the cards as they were', async (t) => {
  const markup = '<img src=x onerror="window.__pwned=1">Vet';
  const rows = [
    // [status, cards, pill, org, loc]
    [status(false, false), 'unpaired', ['Niepołączony', 'pill'], null, null],
    [status(false, true), 'unpaired', ['Niepołączony', 'pill'], null, null],
    [status(true, true, CLINIC), 'paired', ['Połączono', 'pill ok'], CLINIC.organizationName, CLINIC.locationName],
    [status(true, false, { ...CLINIC, locationName: undefined }), 'paired', ['Bez łączności', 'pill err'], CLINIC.organizationName, ''],
    [status(true, true, null), 'paired', ['Połączono', 'pill ok'], '…', ''],
    [status(true, false, null), 'paired', ['Bez łączności', 'pill err'], '…', ''],
    [status(true, true, { ...CLINIC, organizationName: markup, locationName: markup }), 'paired', ['Połączono', 'pill ok'], markup, markup],
  ];
  // Every row is preceded by a failed refresh, so the message line holds an error when it is drawn.
  const answers = rows.flatMap(([s]) => [{ err: 'Serwer nie odpowiada.' }, { ok: s }]);
  const { page, flush } = await openPage(t, '/index.html', { script: { cloud_status: [{ ok: UNPAIRED }, ...answers] } });
  let cards = 'unpaired';
  for (const [s, expectedCards, pill, org, loc] of rows) {
    const note = JSON.stringify(s);
    await focus(page, flush);
    expectHub(await hub(page), { cards, msg: ['Serwer nie odpowiada.', 'msg err'] }, note);
    await focus(page, flush);
    const expected = { cards: expectedCards, pill };
    if (org !== null) Object.assign(expected, { org, loc });
    // Drawing an unpaired status clears the message line; a paired one keeps it.
    expected.msg = s.paired ? ['Serwer nie odpowiada.', 'msg err'] : ['', 'msg'];
    expectHub(await hub(page), expected, note);
    cards = expectedCards;
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#panePaired img').length + (window.__pwned ?? 0)), 0);
});

test('a typed code is trimmed; shorter than 8 characters it is refused without a call', async (t) => {
  const rows = [
    // [typed, how, sent code or null]
    ['  VLM-123  ', 'click', null],
    ['', 'click', null],
    ['  VLM-1234 ', 'click', 'VLM-1234'],
    ['VLM-AB12C-9XY7Q', 'enter', 'VLM-AB12C-9XY7Q'],
  ];
  for (const [typed, how, sent] of rows) {
    const { page, bridge } = await openPage(t, '/index.html', {
      script: { cloud_status: [{ ok: UNPAIRED }, { ok: PAIRED }], cloud_pair_with_code: ['hold'] },
    });
    await page.fill('#pairCode', typed);
    if (how === 'enter') await page.press('#pairCode', 'Enter');
    else await page.click('#btnPairSubmit');
    const calls = await bridge.calls('cloud_pair_with_code');
    if (sent === null) {
      assert.deepEqual(calls, [], typed);
      expectHub(await hub(page), { msg: ['Wpisz kod z panelu.', 'msg err'] }, typed);
      continue;
    }
    assert.deepEqual(calls, [{ command: 'cloud_pair_with_code', args: { code: sent } }], typed);
    expectHub(await hub(page), { msg: ['Łączę…', 'msg'], field: typed }, typed);
    await bridge.answer('cloud_pair_with_code', { ok: CLINIC });
    expectHub(
      await hub(page),
      { cards: 'paired', field: '', msg: [`Połączono z lecznicą ${CLINIC.organizationName}.`, 'msg ok'] },
      typed,
    );
    assert.equal(await bridge.count('cloud_status'), 2, 'refreshed after pairing');
  }
});

test('a refused typed code shows the service text and keeps the field', async (t) => {
  const refusal = 'Kod parowania nie istnieje albo wygasł.';
  const { page } = await openPage(t, '/index.html', {
    script: { cloud_status: [{ ok: UNPAIRED }], cloud_pair_with_code: [{ err: refusal }] },
  });
  await page.fill('#pairCode', 'VLM-AB12C-9XY7Q');
  await page.click('#btnPairSubmit');
  expectHub(await hub(page), { cards: 'unpaired', field: 'VLM-AB12C-9XY7Q', msg: [refusal, 'msg err'] });
});

test('a typed code is sent once while its request runs, and again after it failed', async (t) => {
  const refusal = 'Serwer nie odpowiada.';
  const { page, bridge } = await openPage(t, '/index.html', {
    script: { cloud_status: [{ ok: UNPAIRED }], cloud_pair_with_code: ['hold'] },
  });
  await page.fill('#pairCode', 'VLM-AB12C-9XY7Q');
  await page.press('#pairCode', 'Enter');
  await page.press('#pairCode', 'Enter');
  await page.click('#btnPairSubmit');
  assert.equal(await bridge.count('cloud_pair_with_code'), 1);
  expectHub(await hub(page), { msg: ['Łączę…', 'msg'] });
  await bridge.answer('cloud_pair_with_code', { err: refusal });
  expectHub(await hub(page), { cards: 'unpaired', msg: [refusal, 'msg err'] });
  await page.press('#pairCode', 'Enter');
  assert.equal(await bridge.count('cloud_pair_with_code'), 2, 'a failed request frees the form');
});

const CODE_1 = { code: 'K7PX-2M4Q', expiresAt: '2026-12-16T10:15:00Z' };
const CODE_2 = { code: 'R9TW-5HBN', expiresAt: '2026-12-16T10:25:00Z' };
const VALID_1 = 'Zatwierdź w panelu. Kod ważny do 11:15:00.';
const VALID_2 = 'Zatwierdź w panelu. Kod ważny do 11:25:00.';
const POLL = 'cloud_poll_pairing';
const answer = (status, identity = null) => ({ ok: { status, identity } });

// Each scenario starts on the show pane and asks for a code (answered CODE_1, then CODE_2); poll
// calls are held until a step answers them. Steps: tick ms, answer [command, answer], click id,
// focus, polls n (poll calls so far), statuses n (cloud_status calls so far), expect {...}.
const POLL_SCENARIOS = [
  {
    name: 'pending keeps the poll going, changes nothing, and calls do not wait for each other',
    steps: [
      { expect: { code: CODE_1.code, msg: [VALID_1, 'msg'], pane: 'show', tabs: ['false', 'true'] } },
      { tick: 1999 },
      { polls: 0 },
      { tick: 1 },
      { tick: 2000 },
      { polls: 2 },
      { answer: [POLL, answer('pending')] },
      { answer: [POLL, answer('something-new')] },
      { expect: { cards: 'unpaired', code: CODE_1.code, msg: [VALID_1, 'msg'] } },
      { tick: 2000 },
      { polls: 3 },
    ],
  },
  {
    name: 'paired stops the poll, names the clinic and refreshes',
    statuses: [UNPAIRED, PAIRED],
    steps: [
      { tick: 2000 },
      { answer: [POLL, answer('pending')] },
      { tick: 2000 },
      { answer: [POLL, answer('paired', CLINIC)] },
      { statuses: 2 },
      { expect: { cards: 'paired', pill: ['Połączono', 'pill ok'], msg: [`Połączono z lecznicą ${CLINIC.organizationName}.`, 'msg ok'] } },
      { tick: 10000 },
      { polls: 2 },
    ],
  },
  ...['expired', 'rejected'].map((word) => ({
    name: `${word} stops the poll and asks for a new code`,
    steps: [
      { tick: 2000 },
      { answer: [POLL, answer(word)] },
      { expect: { cards: 'unpaired', pane: 'show', code: CODE_1.code, msg: ['Kod wygasł. Wygeneruj nowy.', 'msg err'] } },
      { tick: 10000 },
      { polls: 1 },
      { statuses: 1 },
    ],
  })),
  {
    name: 'a failed poll stops it and shows the failure text',
    steps: [
      { tick: 2000 },
      { answer: [POLL, { err: 'Blad watku: przerwano' }] },
      { expect: { msg: ['Blad watku: przerwano', 'msg err'] } },
      { tick: 10000 },
      { polls: 1 },
    ],
  },
  {
    name: 'switching to "Mam kod" stops the poll and its late answer is ignored',
    steps: [
      { tick: 2000 },
      { click: 'pairTabCode' },
      { expect: { pane: 'code', tabs: ['true', 'false'] } },
      { answer: [POLL, answer('paired', CLINIC)] },
      { expect: { cards: 'unpaired', msg: [VALID_1, 'msg'] } },
      { statuses: 1 },
      { tick: 10000 },
      { polls: 1 },
      { click: 'pairTabShow' },
      { expect: { pane: 'show', tabs: ['false', 'true'] } },
      { tick: 10000 },
      { polls: 1 },
    ],
  },
  {
    name: 'a new code replaces the poll: one timer, and the old poll answers are ignored',
    steps: [
      { tick: 2000 },
      { click: 'btnPairNew' },
      { expect: { code: CODE_2.code, msg: [VALID_2, 'msg'] } },
      { answer: [POLL, answer('expired')] },
      { expect: { code: CODE_2.code, msg: [VALID_2, 'msg'] } },
      { tick: 2000 },
      { polls: 2 },
      { tick: 2000 },
      { polls: 3 },
    ],
  },
  {
    name: 'a status drawn as paired stops the poll',
    statuses: [UNPAIRED, PAIRED],
    steps: [
      { tick: 2000 },
      { focus: true },
      { expect: { cards: 'paired' } },
      { answer: [POLL, answer('expired')] },
      { expect: { msg: [VALID_1, 'msg'] } },
      { tick: 10000 },
      { polls: 1 },
    ],
  },
  {
    name: 'regaining the focus while unpaired clears the validity line and the poll goes on',
    steps: [
      { focus: true },
      { expect: { cards: 'unpaired', code: CODE_1.code, msg: ['', 'msg'] } },
      { tick: 2000 },
      { polls: 1 },
    ],
  },
  {
    name: 'a refused request shows its text and starts no poll',
    request: [{ err: 'Serwer odrzucil zadanie (429).' }],
    steps: [
      { expect: { code: '…', msg: ['Serwer odrzucil zadanie (429).', 'msg err'] } },
      { tick: 10000 },
      { polls: 0 },
    ],
  },
  {
    name: 'a code that arrives after switching to "Mam kod" starts no poll',
    request: ['hold'],
    steps: [
      { expect: { msg: ['Proszę o kod…', 'msg'] } },
      { click: 'pairTabCode' },
      { answer: ['cloud_request_pairing', { ok: CODE_1 }] },
      { expect: { code: '…', pane: 'code' } },
      { tick: 10000 },
      { polls: 0 },
    ],
  },
  ...[
    ['', 'Zatwierdź w panelu.'],
    ['jutro rano', 'Zatwierdź w panelu. Kod ważny do jutro rano.'],
  ].map(([expiresAt, text]) => ({
    name: `validity "${expiresAt}" is shown as "${text}"`,
    request: [{ ok: { code: 'ABCD-EFGH', expiresAt } }],
    steps: [{ expect: { code: 'ABCD-EFGH', msg: [text, 'msg'] } }, { tick: 2000 }, { polls: 1 }],
  })),
  {
    name: 'an empty code from the service is shown empty, not as the waiting mark',
    request: [{ ok: { code: '', expiresAt: '' } }],
    steps: [{ expect: { code: '', msg: ['Zatwierdź w panelu.', 'msg'] } }],
  },
];

for (const scenario of POLL_SCENARIOS) {
  test(`pairing-code poll: ${scenario.name}`, async (t) => {
    const { page, bridge, flush } = await openPage(t, '/index.html', {
      clock: true,
      script: {
        cloud_status: (scenario.statuses ?? [UNPAIRED]).map((s) => ({ ok: s })),
        cloud_request_pairing: scenario.request ?? [{ ok: CODE_1 }, { ok: CODE_2 }],
        cloud_poll_pairing: ['hold'],
      },
    });
    await page.click('#pairTabShow');
    assert.equal(await bridge.count('cloud_request_pairing'), 0, 'showing the pane asks for nothing');
    await page.click('#btnPairNew');
    await flush();
    for (const [i, step] of scenario.steps.entries()) {
      const note = `step ${i}: ${JSON.stringify(step)}`;
      if ('tick' in step) {
        await page.clock.runFor(step.tick);
        await flush();
      } else if ('answer' in step) await bridge.answer(...step.answer);
      else if ('click' in step) {
        await page.click(`#${step.click}`);
        await flush();
      } else if ('focus' in step) await focus(page, flush);
      else if ('polls' in step) assert.equal(await bridge.count(POLL), step.polls, note);
      else if ('statuses' in step) assert.equal(await bridge.count('cloud_status'), step.statuses, note);
      else if ('expect' in step) expectHub(await hub(page), step.expect, note);
      else assert.fail(`unknown step ${note}`);
    }
  });
}

test('revocation: the page returns to the pairing card and keeps the text as an error', async (t) => {
  const revoked = 'Urzadzenie zostalo wyrejestrowane w panelu.';
  for (const [payload, msg] of [
    [revoked, [revoked, 'msg err']],
    [null, ['', 'msg']],
  ]) {
    const { page, bridge } = await openPage(t, '/index.html', {
      script: { cloud_status: [{ ok: PAIRED }, 'hold', { ok: UNPAIRED }] },
    });
    expectHub(await hub(page), { cards: 'paired' });
    await bridge.emit('cloud:changed', payload);
    await bridge.answer('cloud_status', { ok: UNPAIRED });
    expectHub(await hub(page), { cards: 'unpaired', pill: ['Niepołączony', 'pill'], msg }, String(payload));
  }
});

test('unpairing asks first; declined makes no call, accepted draws the answer', async (t) => {
  const question = 'Odłączyć ten komputer od lecznicy? Klucz urządzenia zostanie skasowany.';
  for (const accept of [false, true]) {
    const { page, bridge } = await openPage(t, '/index.html', {
      script: { cloud_status: [{ ok: PAIRED }], cloud_unpair: ['hold'] },
    });
    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push([dialog.type(), dialog.message()]);
      void (accept ? dialog.accept() : dialog.dismiss());
    });
    await page.click('#btnUnpair');
    assert.deepEqual(asked, [['confirm', question]]);
    if (!accept) {
      assert.equal(await bridge.count('cloud_unpair'), 0);
      expectHub(await hub(page), { cards: 'paired', msg: ['', 'msg'] });
      continue;
    }
    expectHub(await hub(page), { msg: ['Odłączam…', 'msg'] });
    await bridge.answer('cloud_unpair', { ok: UNPAIRED });
    expectHub(await hub(page), { cards: 'unpaired', pill: ['Niepołączony', 'pill'], msg: ['Odłączono.', 'msg'] });
  }
});

test('command failures show their text unchanged: unpair and the gear button', async (t) => {
  const { page, bridge } = await openPage(t, '/index.html', {
    script: {
      cloud_status: [{ ok: PAIRED }],
      cloud_unpair: [{ err: 'Blad watku: brak pamieci' }],
      open_settings: [{ err: 'Nie moge otworzyc ustawien: brak ekranu' }],
    },
  });
  page.on('dialog', (dialog) => void dialog.accept());
  await page.click('#btnUnpair');
  expectHub(await hub(page), { cards: 'paired', msg: ['Blad watku: brak pamieci', 'msg err'] });
  await page.click('#btnSettings');
  assert.deepEqual(await bridge.calls('open_settings'), [{ command: 'open_settings', args: {} }]);
  expectHub(await hub(page), { msg: ['Nie moge otworzyc ustawien: brak ekranu', 'msg err'] });
});
