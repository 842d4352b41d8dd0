// The settings page's migration tab against a scripted bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from './harness.mjs';
import { CLOUD, expectView, settingsScript, VIEWPORT } from './settings-fixtures.mjs';

const PRESENT = { supported: true, present: true };
const ABSENT = { supported: true, present: false };
const FOUND = {
  fbclient: 'C:\\Program Files\\Ostrevo\\fbclient.dll',
  db_path: 'C:\\Ostrevo\\Dane\\OSTREVO.FDB',
  output_dir: 'C:\\Users\\recepcja\\Documents\\velmora-paczka',
  charset: 'WIN1250',
  connected: true,
  message: 'Połączono z bazą.',
};
// Polish number groups are separated by no-break spaces.
const nb = (text) => text.replace(/(\d) (?=\d)/g, '$1\u00a0');
const PAIRED = { ...CLOUD, paired: true, identity: { organizationName: 'Klinika Łapa' } };
const MIGRATION_COMMANDS = ['autodetect', 'test_connection', 'count_entities', 'run_extraction', 'cloud_upload'];
const ENTITY_KEYS = [
  'lookups',
  'customers',
  'animals',
  'visits',
  'price_items',
  'treatments',
  'prescriptions',
  'exams',
  'lab_results',
  'treatment_cards',
  'vaccinations',
  'hospitalizations',
  'observations',
  'epicrises',
  'invoices',
  'payments',
  'attachments',
  'price_tiers',
  'stock',
  'item_medical',
  'customer_prices',
  'item_dosing',
];

function openMigration(t, { presence = PRESENT, found = FOUND, ...rest } = {}) {
  return openPage(t, '/settings.html', {
    viewport: VIEWPORT,
    script: settingsScript({
      ostrevo_detected: [{ ok: presence }],
      autodetect: [{ ok: found }],
      ...rest,
    }),
  });
}

async function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const msg = (id) => [$(id).textContent, $(id).className];
    const shown = (id) => !$(id).hidden;
    return {
      tab: [$('tab-migration').getAttribute('aria-disabled'), $('tab-migration').title],
      front: ['fiscal', 'migration', 'devices'].find((p) => !$(`panel-${p}`).hidden),
      panels: ['noOstrev', 'ostrev'].filter(shown).join(),
      bar: shown('migrationBar'),
      badge: [$('status').textContent, $('status').className],
      connMsg: msg('connMsg'),
      runMsg: msg('runMsg'),
      db: [$('factDb').textContent, $('factDb').title],
      charset: $('factCharset').textContent,
      fields: ['fbclient', 'dbpath', 'outdir'].map((id) => $(id).value),
      progress: shown('progress')
        ? [$('progressLabel').textContent, $('progressPct').textContent, $('progressBar').style.width, $('progress').classList.contains('done')]
        : null,
      rows: shown('progressList')
        ? [...$('progressList').children].map((li) => [li.className, li.querySelector('.name').textContent, li.querySelector('.count').textContent])
        : null,
      summary: shown('summary') ? [...$('summaryRows').rows].map((r) => [...r.cells].map((c) => c.textContent)) : null,
      summaryPath: $('summaryPath').textContent,
      errors: shown('summaryErrors') ? [...$('summaryErrors').children].map((li) => li.textContent) : [],
      reportButton: shown('btnReport'),
      run: $('btnRun').disabled,
      send: [$('btnSend').disabled, $('btnSend').title],
    };
  });
}

test('not on Windows: the tab is locked with its reason, ignores clicks, and no other migration command runs', async (t) => {
  const { page, bridge } = await openMigration(t, { presence: { supported: false, present: false } });
  const locked = ['true', 'Migracja z Ostrevo działa tylko na Windows, na komputerze z tym programem.'];
  expectView(await view(page), { tab: locked, front: 'fiscal', panels: '', bar: false });
  await page.click('#tab-migration', { force: true });
  expectView(await view(page), { tab: locked, front: 'fiscal', bar: false });
  // The parameters dialog cannot be reached by a person here; its button still does nothing.
  await page.evaluate(() => {
    document.getElementById('dbpath').value = 'C:\\baza.fdb';
    document.getElementById('btnParamsClose').click();
  });
  await page.click('#tab-devices');
  await page.click('#tab-migration', { force: true });
  expectView(await view(page), { front: 'devices', panels: '' });
  for (const command of MIGRATION_COMMANDS) assert.equal(await bridge.count(command), 0, command);
});

test('detection: an answer without `supported` does not lock; not found, then found on "Sprawdź ponownie"', async (t) => {
  const { page, bridge } = await openMigration(t, { presence: { present: false } });
  expectView(await view(page), { tab: [null, ''], front: 'fiscal', panels: 'noOstrev', bar: false });
  assert.equal(await bridge.count('autodetect'), 0);
  await page.click('#tab-migration');
  expectView(await view(page), { front: 'migration', panels: 'noOstrev', bar: false });

  await bridge.script('ostrevo_detected', [{ ok: PRESENT }]);
  await page.click('#btnRedetect2');
  expectView(await view(page), {
    front: 'migration',
    panels: 'ostrev',
    bar: true,
    badge: ['Połączono', 'status ok'],
    connMsg: ['Połączono z bazą.', 'msg ok'],
    db: ['OSTREVO.FDB', FOUND.db_path],
    charset: 'WIN1250',
    fields: [FOUND.fbclient, FOUND.db_path, FOUND.output_dir],
  });
  await page.click('#tab-fiscal');
  expectView(await view(page), { front: 'fiscal', bar: false });
});

test('autodetection: a typed folder stays, empty answers keep the fields, no connection and failures', async (t) => {
  const { page, bridge } = await openMigration(t, { autodetect: ['hold'] });
  expectView(await view(page), { badge: ['Wykrywam…', 'status'], front: 'migration' });
  await page.fill('#outdir', '  D:\\moja-paczka ');
  await bridge.answer('autodetect', { ok: FOUND });
  expectView(await view(page), { fields: [FOUND.fbclient, FOUND.db_path, '  D:\\moja-paczka '] });

  await page.click('#btnRedetect');
  await bridge.answer('autodetect', {
    ok: { fbclient: null, db_path: '', output_dir: 'C:\\inny', charset: null, connected: false, message: 'Nie znaleziono bazy.' },
  });
  expectView(await view(page), {
    badge: ['Brak połączenia', 'status err'],
    connMsg: ['Nie znaleziono bazy.', 'msg err'],
    db: ['…', ''],
    charset: '…',
    fields: [FOUND.fbclient, FOUND.db_path, '  D:\\moja-paczka '],
  });

  await page.click('#btnRedetect');
  await bridge.answer('autodetect', { ok: { ...FOUND, db_path: '/srv/bazy/ostrevo.fdb' } });
  expectView(await view(page), { db: ['ostrevo.fdb', '/srv/bazy/ostrevo.fdb'] });

  await page.click('#btnRedetect');
  await bridge.answer('autodetect', { err: 'Blad watku: x' });
  expectView(await view(page), { badge: ['Błąd wykrywania', 'status err'], connMsg: ['Blad watku: x', 'msg err'] });
});

test('connection settings: the port table, trimming, the password as typed; test and count answers', async (t) => {
  const { page, bridge } = await openMigration(t, {
    test_connection: [{ ok: 'Połączenie działa.' }],
    count_entities: [{ ok: { customers: 12345, animals: 20480, visits: 3, price_items: 0 } }, { err: 'Zapytanie nieudane: x' }],
  });
  assert.equal(await page.inputValue('#pass'), 'masterkey');
  await page.evaluate(() => {
    const set = (id, value) => (document.getElementById(id).value = value);
    set('fbclient', ' C:\\fb\\fbclient.dll ');
    set('dbpath', ' C:\\baza.fdb ');
    set('host', ' serwer ');
    set('user', ' sysdba ');
    set('pass', ' tajne ');
  });
  const rows = [
    // [typed port, sent port]
    ['', 3050],
    ['0', 3050],
    ['abc', 3050],
    [' 3051 ', 3051],
    ['70000', 70000],
  ];
  for (const [typed, sent] of rows) {
    await page.evaluate((v) => (document.getElementById('port').value = v), typed);
    await page.click('#btnTest');
    const [call] = (await bridge.calls('test_connection')).slice(-1);
    assert.deepEqual(
      call.args.conn,
      { fbclient_path: 'C:\\fb\\fbclient.dll', host: 'serwer', port: sent, db_path: 'C:\\baza.fdb', user: 'sysdba', pass: ' tajne ' },
      typed,
    );
  }
  expectView(await view(page), { connMsg: ['Połączenie działa.', 'msg ok'], badge: ['Połączono', 'status ok'] });
  await bridge.script('test_connection', [{ err: 'Polaczenie nieudane: io error: brak serwera' }]);
  await page.click('#btnTest');
  expectView(await view(page), {
    connMsg: ['Polaczenie nieudane: io error: brak serwera', 'msg err'],
    badge: ['Brak połączenia', 'status err'],
  });
  await page.click('#btnCount');
  expectView(await view(page), { connMsg: ['Właściciele: 12345, pacjenci: 20480, wizyty: 3, cennik: 0', 'msg ok'] });
  await page.click('#btnCount');
  expectView(await view(page), { connMsg: ['Zapytanie nieudane: x', 'msg err'] });
});

test('a database typed by hand: the working panel shows and the typed path is what gets checked', async (t) => {
  const { page, bridge } = await openMigration(t, {
    presence: ABSENT,
    test_connection: [{ ok: 'Połączenie działa.' }],
  });
  expectView(await view(page), { panels: 'noOstrev', front: 'fiscal' });
  await page.click('#tab-migration');
  await page.click('#btnParams2');
  await page.click('#btnParamsClose');
  expectView(await view(page), { panels: 'noOstrev' }, 'an empty path changes nothing');
  assert.equal(await bridge.count('autodetect'), 0);

  await page.click('#btnParams2');
  await page.fill('#dbpath', 'E:\\kopie\\STARA.FDB');
  await page.click('#btnParamsClose');
  expectView(await view(page), {
    panels: 'ostrev',
    front: 'migration',
    bar: true,
    fields: [FOUND.fbclient, 'E:\\kopie\\STARA.FDB', FOUND.output_dir],
    db: ['STARA.FDB', 'E:\\kopie\\STARA.FDB'],
    badge: ['Połączono', 'status ok'],
    connMsg: ['Połączenie działa.', 'msg ok'],
  });
  const [call] = await bridge.calls('test_connection');
  assert.equal(call.args.conn.db_path, 'E:\\kopie\\STARA.FDB');
});

test('the run settings: key order, the 22 switches, and the high-water table', async (t) => {
  const MARK = { customers: '2025-10-03 09:15:22' };
  const { page, bridge } = await openMigration(t, { run_extraction: [{ err: 'Blad watku: x' }] });
  await page.click('label:has(#e_visits)');
  await page.click('label:has(#photos)');
  assert.deepEqual(
    await page.evaluate(() => ['e_visits', 'e_lab', 'photos', 'attfiles'].map((id) => document.getElementById(id).closest('label').className)),
    ['', 'checked', 'checked', ''],
    'a chip is marked while its switch is on',
  );
  const rows = [
    // [mode, text, sent high_water or 'refused']
    ['full', '{nie json', null],
    ['full', JSON.stringify(MARK), null],
    ['incremental', '   ', null],
    ['incremental', '{nie json', 'refused'],
    ['incremental', JSON.stringify(MARK), MARK],
    ['incremental', JSON.stringify({ customers: MARK.customers, animals: null, visits: null }), MARK],
  ];
  for (const [mode, text, sent] of rows) {
    await page.selectOption('#mode', mode);
    await page.click('#btnHwm');
    await page.fill('#hwm', text);
    await page.click('#btnHwmClose');
    const before = await bridge.count('run_extraction');
    await page.click('#btnRun');
    const calls = await bridge.calls('run_extraction');
    if (sent === 'refused') {
      assert.equal(calls.length, before, text);
      expectView(await view(page), { runMsg: ['Błędny JSON znaczników.', 'msg err'] });
      continue;
    }
    const { cfg } = calls.at(-1).args;
    assert.deepEqual(Object.keys(cfg), ['conn', 'output_dir', 'mode', 'entities', 'include_photos', 'include_attachments', 'high_water']);
    assert.deepEqual(Object.keys(cfg.entities), ENTITY_KEYS);
    assert.deepEqual(
      Object.entries(cfg.entities).filter(([, on]) => !on).map(([key]) => key),
      ['visits'],
    );
    assert.deepEqual([cfg.mode, cfg.output_dir, cfg.include_photos, cfg.include_attachments], [mode, FOUND.output_dir, true, false]);
    assert.deepEqual(cfg.high_water, sent, `${mode} ${text}`);
    expectView(await view(page), { runMsg: ['Blad watku: x', 'msg err'], progress: ['Przerwane', '0%', '0%', false] });
  }
});

test('extraction progress: rows, percentages and "błąd"; the answer fills the summary and the report', async (t) => {
  const { page, bridge } = await openMigration(t, { run_extraction: ['hold'], cloud_status: [{ ok: PAIRED }] });
  await page.click('#btnRun');
  expectView(await view(page), { progress: ['Przygotowuję dane…', '0%', '0%', false], rows: [], run: true, send: [true, 'Wyślij do lecznicy Klinika Łapa'] });
  const steps = [
    // [event, label, percentage, rows]
    [{ step: 1, total: 3, entity: 'lookups', phase: 'start', count: null }, 'słowniki: krok 1 z 3', '0%', [['step running', 'słowniki', '']]],
    [{ step: 1, total: 3, entity: 'lookups', phase: 'done', count: 1234567 }, 'słowniki: krok 1 z 3', '33%', [['step done', 'słowniki', nb('1 234 567')]]],
    [{ step: 2, total: 3, entity: 'customers', phase: 'start', count: null }, 'właściciele: krok 2 z 3', '33%', [['step done', 'słowniki', nb('1 234 567')], ['step running', 'właściciele', '']]],
    [{ step: 2, total: 3, entity: 'customers', phase: 'error', count: null }, 'właściciele: krok 2 z 3', '67%', [['step done', 'słowniki', nb('1 234 567')], ['step failed', 'właściciele', 'błąd']]],
    [{ step: 3, total: 3, entity: 'manifest', phase: 'start', count: null }, 'manifest paczki: krok 3 z 3', '67%', null],
    [{ step: 3, total: 3, entity: 'manifest', phase: 'done', count: 0 }, 'manifest paczki: krok 3 z 3', '100%', [['step done', 'słowniki', nb('1 234 567')], ['step failed', 'właściciele', 'błąd'], ['step done', 'manifest paczki', '']]],
  ];
  for (const [payload, text, percent, rows] of steps) {
    await bridge.emit('extract:progress', payload);
    const seen = await view(page);
    assert.deepEqual(seen.progress.slice(0, 2), [text, percent], JSON.stringify(payload));
    if (rows) assert.deepEqual(seen.rows, rows, JSON.stringify(payload));
  }
  const errors = Array.from({ length: 60 }, (_, i) => `customers: błąd ${i + 1}`);
  const report = {
    ok: false,
    bundle_path: 'C:\\paczka',
    mode: 'full',
    counts: { customers: 0, animals: 20480, lookups: 1234567 },
    high_water_marks: { animals: null },
    errors,
  };
  await bridge.answer('run_extraction', { ok: report });
  expectView(await view(page), {
    progress: ['Zakończono z błędami', '100%', '100%', true],
    rows: null,
    runMsg: ['Zakończono z błędami.', 'msg err'],
    summary: [['właściciele', '0'], ['pacjenci', nb('20 480')], ['słowniki', nb('1 234 567')]],
    summaryPath: 'Paczka: C:\\paczka',
    errors: errors.slice(0, 50),
    reportButton: true,
    run: false,
    send: [false, 'Wyślij do lecznicy Klinika Łapa'],
  });
  assert.deepEqual(JSON.parse(await page.textContent('#report')), report);
  assert.match(await page.textContent('#report'), /^\{\n {2}"ok": false,/);
  await page.click('#btnReport');
  assert.equal(await page.evaluate(() => document.getElementById('dlgReport').open), true);
  await page.click('#btnReportClose');
  assert.equal(await page.evaluate(() => document.getElementById('dlgReport').open), false);

  await page.click('#btnRun');
  await bridge.answer('run_extraction', { ok: { ...report, ok: true, counts: {}, errors: [], bundle_path: '' } });
  expectView(await view(page), {
    progress: ['Gotowe', '100%', '100%', true],
    runMsg: ['Paczka gotowa.', 'msg ok'],
    summary: [],
    summaryPath: '',
    errors: [],
  });
});

test('upload: progress rows, the summary in answer order, names outside the import', async (t) => {
  const { page, bridge } = await openMigration(t, { cloud_upload: ['hold'], cloud_status: [{ ok: PAIRED }] });
  await page.click('#btnSend');
  assert.deepEqual(await bridge.calls('cloud_upload'), [{ command: 'cloud_upload', args: { dir: FOUND.output_dir } }]);
  expectView(await view(page), { progress: ['Wysyłam paczkę…', '0%', '0%', false], run: true, send: [true, 'Wyślij do lecznicy Klinika Łapa'] });
  await page.click('#btnSend', { force: true });
  assert.equal(await bridge.count('cloud_upload'), 1, 'no second upload while one runs');
  const steps = [
    // [event, label, percentage, last row]
    [{ entity: 'lookup', done: 0, total: 0, step: 1, steps: 5, phase: 'start' }, 'słowniki: wysyłam 1 z 5', '0%', ['step running', 'słowniki', '']],
    [{ entity: 'lookup', done: 40, total: 40, step: 1, steps: 5, phase: 'done' }, 'słowniki: wysyłam 1 z 5', '20%', ['step done', 'słowniki', '40']],
    [{ entity: 'customer', done: 5000, total: 20000, step: 2, steps: 5, phase: 'chunk' }, 'właściciele: wysyłam 2 z 5', '25%', ['step running', 'właściciele', nb('5000 / 20 000')]],
  ];
  for (const [payload, text, percent, row] of steps) {
    await bridge.emit('upload:progress', payload);
    const seen = await view(page);
    assert.deepEqual([...seen.progress.slice(0, 2), seen.rows.at(-1)], [text, percent, row], JSON.stringify(payload));
  }
  await bridge.answer('cloud_upload', {
    ok: {
      ok: false,
      packageId: 'p-1',
      sent: { visit: 12000, customer: 20000 },
      created: { customer: 19000 },
      updated: { customer: 1000, visit: 2 },
      skipped: { visit: 11998 },
      notSupported: ['exams.ndjson', 'stock.ndjson'],
      errors: ['visit 7: brak pacjenta'],
    },
  });
  expectView(await view(page), {
    progress: ['Wysłano z uwagami', '100%', '100%', true],
    runMsg: ['Wysłano, część rekordów pominięto.', 'msg err'],
    summary: [
      ['wizyty', nb('12 000 · nowe 0, akt. 2, pom. 11 998')],
      ['właściciele', nb('20 000 · nowe 19 000, akt. 1000, pom. 0')],
    ],
    summaryPath: 'Poza zakresem importu: exams.ndjson, stock.ndjson.',
    errors: ['visit 7: brak pacjenta'],
    run: false,
    send: [false, 'Wyślij do lecznicy Klinika Łapa'],
  });
  await page.click('#btnSend');
  await bridge.answer('cloud_upload', { err: 'Serwer odmówił.' });
  expectView(await view(page), { progress: ['Przerwane', '0%', '0%', false], runMsg: ['Serwer odmówił.', 'msg err'] });
});

test('"Wyślij": disabled while unpaired, also after a run; an empty folder is refused', async (t) => {
  const { page, bridge } = await openMigration(t, { run_extraction: [{ ok: { ok: true, counts: {}, errors: [], bundle_path: 'C:\\p' } }] });
  const UNPAIRED = [true, 'Najpierw połącz vevudizizu z lecznicą w oknie głównym.'];
  expectView(await view(page), { send: UNPAIRED });
  await page.click('#btnRun');
  expectView(await view(page), { runMsg: ['Paczka gotowa.', 'msg ok'], send: UNPAIRED });
  await bridge.script('cloud_status', [{ ok: PAIRED }]);
  await bridge.emit('cloud:changed', null);
  await page.fill('#outdir', '   ');
  await page.click('#btnSend');
  expectView(await view(page), { runMsg: ['Najpierw wskaż katalog z paczką.', 'msg err'] });
  assert.equal(await bridge.count('cloud_upload'), 0);
});
