// The settings window page against a scripted bridge: frame, printer tab, address dialog, footer.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from './harness.mjs';
import {
  CLOUD,
  CONFIG,
  ELZAB_USB,
  expectView,
  FISCAL_OFF,
  POSNET_USB,
  settingsScript,
  UPDATE,
  VIEWPORT,
} from './settings-fixtures.mjs';

function openSettings(t, options = {}) {
  const { clock, ...script } = options;
  return openPage(t, '/settings.html', { script: settingsScript(script), viewport: VIEWPORT, clock });
}

// What a person sees of the page, by name.
async function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => !el.hidden && el.getClientRects().length > 0;
    const msg = (id) => [$(id).textContent, $(id).className];
    const LINES = {
      connection: 'fiscalConnectionLine',
      host: 'fiscalHostLine',
      tcpPort: 'fiscalTcpPortLine',
      found: 'fiscalFoundLine',
      hint: 'fiscalNetHintLine',
      port: 'fiscalPortLine',
      baud: 'fiscalBaudLine',
    };
    const lines = Object.entries(LINES)
      .filter(([, id]) => {
        const parts = [$(id), ...document.querySelectorAll(`[data-for="${id}"]`)];
        const visible = parts.map(shown);
        if (new Set(visible).size !== 1) throw new Error(`${id}: label and control disagree`);
        return visible[0];
      })
      .map(([name]) => name);
    if (shown($('btnFiscalScan'))) lines.push('scan');
    return {
      lines: lines.join(' '),
      always: shown($('fiscalCashier')) && shown($('fiscalBuyer')),
      model: $('fiscalModel').value,
      connection: $('fiscalConnection').value,
      host: $('fiscalHost').value,
      tcpPort: $('fiscalTcpPort').value,
      port: $('fiscalPort').value,
      portOptions: [...$('fiscalPort').options].map((o) => o.textContent),
      found: [...$('fiscalFound').children].map((b) => b.textContent),
      fiscalMsg: msg('fiscalMsg'),
      badge: [$('fiscalState').textContent, $('fiscalState').className, $('fiscalState').title],
      counters: $('fiscalCounters').textContent,
      trace: $('fiscalTrace').hidden ? null : $('fiscalTrace').textContent,
      traceNote: !document.querySelector('.trace-empty').hidden,
      panels: ['fiscal', 'migration', 'devices'].filter((p) => !$(`panel-${p}`).hidden).join(),
      selected: ['fiscal', 'migration', 'devices'].filter((p) => $(`tab-${p}`).getAttribute('aria-selected') === 'true').join(),
      migrationBar: !$('migrationBar').hidden,
      apiShown: $('apiShown').textContent,
      apiUrl: $('apiUrl').value,
      apiOpen: $('dlgApi').open,
      apiMsg: msg('apiMsg'),
      runMsg: msg('runMsg'),
      send: [$('btnSend').disabled, $('btnSend').title],
      version: $('versionLine').textContent,
      versionMsg: msg('versionMsg'),
      check: $('btnUpdateCheck').disabled,
      restart: $('btnUpdateRestart').hidden ? null : [$('btnUpdateRestart').textContent, $('btnUpdateRestart').disabled],
    };
  });
}


test('start: each command once, the printer tab in front, the form drawn from the saved settings', async (t) => {
  const config = { ...CONFIG, model: 'posnet', port: '/dev/ttyACM0', baud: 19200, cashier: 'Anna', print_buyer: true };
  const { page, bridge } = await openSettings(t, { config, ports: ['/dev/ttyACM0'] });
  const commands = (await bridge.calls()).map((c) => c.command).sort();
  assert.deepEqual(commands, [
    'cloud_status',
    'fiscal_config_get',
    'fiscal_detect',
    'fiscal_ports',
    'fiscal_status',
    'ostrevo_detected',
    'update_status',
  ]);
  expectView(await view(page), {
    panels: 'fiscal',
    selected: 'fiscal',
    migrationBar: false,
    model: 'posnet',
    connection: 'usb',
    port: '/dev/ttyACM0',
    lines: 'connection port baud',
    badge: ['Wyłączona', 'status', 'Drukarka nie jest skonfigurowana.'],
    fiscalMsg: ['', 'msg'],
    apiShown: 'api.velmora.example',
    apiUrl: 'https://api.velmora.example',
    version: 'Wersja 0.3.0 · kanał stable',
  });
  assert.equal(await page.inputValue('#fiscalBaud'), '19200');
  assert.equal(await page.inputValue('#fiscalCashier'), 'Anna');
  assert.equal(await page.isChecked('#fiscalBuyer'), true);
});

test('lines shown over model x connection; leaving the network empties the found list', async (t) => {
  const { page } = await openSettings(t, {
    fiscal_scan_network: [{ ok: { found: [{ host: '192.168.1.9', port: 6001, label: 'Elzab, protokół ELZAB' }, { host: '192.168.1.10', port: 6001, label: 'Elzab, protokół ELZAB' }], partial: false } }],
  });
  const rows = [
    // [model, connection, lines]
    ['none', 'usb', ''],
    ['none', 'network', ''],
    ['posnet', 'usb', 'connection port baud'],
    ['posnet', 'network', 'connection host tcpPort'],
    ['elzab', 'usb', 'connection port baud'],
    ['elzab', 'network', 'connection host tcpPort hint scan'],
  ];
  for (const [model, connection, lines] of rows) {
    // The connection select shows only while a printer is chosen.
    await page.selectOption('#fiscalModel', 'posnet');
    await page.selectOption('#fiscalConnection', connection);
    await page.selectOption('#fiscalModel', model);
    expectView(await view(page), { lines, always: true }, `${model} ${connection}`);
  }
  await page.fill('#fiscalTcpPort', '6001');
  await page.click('#btnFiscalScan');
  expectView(await view(page), { lines: 'connection host tcpPort found hint scan' });
  await page.selectOption('#fiscalConnection', 'usb');
  await page.selectOption('#fiscalConnection', 'network');
  expectView(await view(page), { lines: 'connection host tcpPort hint scan', found: [] });
});

test('the form as sent: key order, trimming, a speed not offered, and the TCP port table', async (t) => {
  const config = { ...CONFIG, model: 'elzab', connection: 'network', host: '192.168.1.50', tcp_port: 6001, baud: 14400 };
  const { page, bridge } = await openSettings(t, {
    config,
    fiscal_config_set: [{ ok: config }],
    fiscal_scan_network: ['hold'],
  });
  expectView(await view(page), { host: '192.168.1.50', tcpPort: '6001' });
  assert.equal(await page.inputValue('#fiscalBaud'), '', 'a speed that is none of the choices');
  await page.fill('#fiscalHost', '  192.168.1.51 ');
  await page.fill('#fiscalCashier', ' Ola  ');
  const rows = [
    // [typed, tcp_port sent, scanned]
    ['', 0, false],
    ['0', 0, false],
    ['65536', 0, false],
    ['12a', 12, false],
    [' 9100 ', 9100, true],
  ];
  for (const [typed, sent, scanned] of rows) {
    await page.fill('#fiscalTcpPort', typed);
    await page.click('#btnFiscalSave');
    const [save] = (await bridge.calls('fiscal_config_set')).slice(-1);
    assert.deepEqual(Object.keys(save.args.config), ['model', 'connection', 'host', 'tcp_port', 'port', 'baud', 'cashier', 'print_buyer']);
    assert.deepEqual(
      save.args.config,
      { model: 'elzab', connection: 'network', host: '192.168.1.51', tcp_port: sent, port: '', baud: 9600, cashier: 'Ola', print_buyer: false },
      typed,
    );
    const scansBefore = await bridge.count('fiscal_scan_network');
    await page.click('#btnFiscalScan');
    const scans = await bridge.calls('fiscal_scan_network');
    if (scanned) {
      assert.deepEqual(scans.slice(scansBefore), [{ command: 'fiscal_scan_network', args: { port: sent } }], typed);
    } else {
      assert.equal(scans.length, scansBefore, typed);
      expectView(await view(page), { fiscalMsg: ['Najpierw wpisz port TCP z menu drukarki (liczba od 1 do 65535).', 'msg err'] }, typed);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'fiscalTcpPort', typed);
    }
  }
});

test('port list: detected labels, a saved port that is gone stays last and selected, the empty list', async (t) => {
  const rows = [
    {
      name: 'listed and detected ports, the saved one gone',
      ports: ['/dev/ttyUSB0', '/dev/ttyACM0'],
      detected: [{ ...POSNET_USB, model: 'elzab', label: 'Elzab Omega' }],
      saved: '/dev/ttyS9',
      options: ['/dev/ttyUSB0', '/dev/ttyACM0 · Elzab Omega', '/dev/ttyS9'],
      selected: '/dev/ttyS9',
    },
    {
      name: 'the saved port listed',
      ports: ['/dev/ttyUSB0', '/dev/ttyACM0'],
      detected: [],
      saved: '/dev/ttyACM0',
      options: ['/dev/ttyUSB0', '/dev/ttyACM0'],
      selected: '/dev/ttyACM0',
    },
    { name: 'nothing at all', ports: [], detected: [], saved: '', options: ['nie widzę żadnego portu'], selected: '' },
    { name: 'nothing listed, a port saved', ports: [], detected: [], saved: '/dev/ttyS9', options: ['/dev/ttyS9'], selected: '/dev/ttyS9' },
    {
      name: 'both lists fail',
      ports: { err: 'x' },
      detected: { err: 'y' },
      saved: '',
      options: ['nie widzę żadnego portu'],
      selected: '',
    },
  ];
  for (const row of rows) {
    const answer = (v) => (Array.isArray(v) ? [{ ok: v }] : [v]);
    const { page } = await openPage(t, '/settings.html', {
      viewport: VIEWPORT,
      script: {
        ...settingsScript({ config: { ...CONFIG, model: 'posnet', port: row.saved } }),
        fiscal_ports: answer(row.ports),
        fiscal_detect: answer(row.detected),
      },
    });
    expectView(await view(page), { portOptions: row.options, port: row.selected, fiscalMsg: ['', 'msg'] }, row.name);
  }
});

test('the refresh button rebuilds around the chosen port and suggests from the form', async (t) => {
  const { page, bridge } = await openSettings(t, {
    config: { ...CONFIG, model: 'posnet', port: '/dev/ttyS0' },
    ports: ['/dev/ttyS0', '/dev/ttyS1'],
  });
  await page.selectOption('#fiscalPort', '/dev/ttyS1');
  await bridge.script('fiscal_ports', [{ ok: ['/dev/ttyS0', '/dev/ttyACM0'] }]);
  await bridge.script('fiscal_detect', [{ ok: [POSNET_USB] }]);
  await page.click('#btnFiscalPorts');
  expectView(await view(page), {
    portOptions: ['/dev/ttyS0', '/dev/ttyACM0 · Posnet', '/dev/ttyS1'],
    port: '/dev/ttyACM0',
    model: 'posnet',
    fiscalMsg: ['Wykryto drukarkę Posnet na porcie /dev/ttyACM0. Zapisz, żeby z niej drukować.', 'msg ok'],
  });
  assert.equal(await bridge.count('fiscal_config_set'), 0, 'nothing is saved');
});

test('suggestions: detected printers x saved settings x connection', async (t) => {
  const SUGGEST_POSNET = 'Wykryto drukarkę Posnet na porcie /dev/ttyACM0. Zapisz, żeby z niej drukować.';
  const SEVERAL = 'Widzę 2 drukarki. Wybierz port tej, z której drukujesz, i zapisz.';
  const posnet = (port, connection = 'usb') => ({ ...CONFIG, model: 'posnet', port, connection });
  const rows = [
    // [name, detected, saved, expected model, expected port, message]
    ['none detected', [], CONFIG, 'none', '', ['', 'msg']],
    ['one, model none', [POSNET_USB], CONFIG, 'posnet', '/dev/ttyACM0', [SUGGEST_POSNET, 'msg ok']],
    ['one, no port', [POSNET_USB], { ...CONFIG, model: 'elzab' }, 'posnet', '/dev/ttyACM0', [SUGGEST_POSNET, 'msg ok']],
    ['one, gone, same model', [POSNET_USB], posnet('/dev/ttyS9'), 'posnet', '/dev/ttyACM0', [SUGGEST_POSNET, 'msg ok']],
    ['one, gone, other model', [ELZAB_USB], posnet('/dev/ttyS9'), 'posnet', '/dev/ttyS9', ['', 'msg']],
    ['one, valid', [POSNET_USB], posnet('/dev/ttyACM0'), 'posnet', '/dev/ttyACM0', ['', 'msg']],
    ['one, unset, network', [POSNET_USB], { ...CONFIG, connection: 'network' }, 'none', '/dev/ttyACM0', ['', 'msg']],
    ['several, unset', [POSNET_USB, ELZAB_USB], CONFIG, 'none', '/dev/ttyACM0', [SEVERAL, 'msg']],
    ['several, gone', [POSNET_USB, ELZAB_USB], posnet('/dev/ttyS9'), 'posnet', '/dev/ttyS9', ['', 'msg']],
    ['several, valid', [POSNET_USB, ELZAB_USB], posnet('/dev/ttyUSB1'), 'posnet', '/dev/ttyUSB1', ['', 'msg']],
    ['several, unset, network', [POSNET_USB, ELZAB_USB], posnet('', 'network'), 'posnet', '/dev/ttyACM0', ['', 'msg']],
  ];
  for (const [name, detected, config, model, port, fiscalMsg] of rows) {
    const { page, bridge } = await openSettings(t, { config, detected, ports: detected.map((d) => d.port) });
    expectView(await view(page), { model, port, fiscalMsg }, name);
    assert.equal(await bridge.count('fiscal_config_set'), 0, name);
  }
});

test('network scan: none found, partial, one, three, a failure; the button waits for the answer', async (t) => {
  const ELZAB = 'Elzab, protokół ELZAB';
  const hit = (host) => ({ host, port: 6001, label: ELZAB });
  const NOTE = 'Sprawdziłem tylko część sieci, spróbuj ponownie albo wpisz adres.';
  const { page, bridge } = await openSettings(t, {
    config: { ...CONFIG, model: 'elzab', connection: 'network', host: '10.0.0.2', tcp_port: 6001 },
    fiscal_scan_network: ['hold'],
  });
  const scan = async (answer) => {
    await page.click('#btnFiscalScan');
    expectView(await view(page), { fiscalMsg: ['Szukam drukarki w sieci, to potrwa kilka sekund…', 'msg'], found: [] });
    assert.equal(await page.isDisabled('#btnFiscalScan'), true);
    await bridge.answer('fiscal_scan_network', answer);
    assert.equal(await page.isDisabled('#btnFiscalScan'), false);
    return view(page);
  };
  expectView(await scan({ ok: { found: [], partial: false } }), {
    fiscalMsg: [
      'Nie znalazłem drukarki na porcie 6001. Sprawdź, czy jest włączona i w tej samej sieci, ma tryb pracy „serwer” i wyłączone szyfrowanie transmisji.',
      'msg err',
    ],
    host: '10.0.0.2',
  });
  expectView(await scan({ ok: { found: [], partial: true } }), { fiscalMsg: [NOTE, 'msg err'] });
  expectView(await scan({ ok: { found: [{ host: '192.168.1.9', port: 6001, label: ELZAB }], partial: true } }), {
    host: '192.168.1.9',
    tcpPort: '6001',
    found: [],
    fiscalMsg: [`Drukarka ${ELZAB} pod adresem 192.168.1.9, port 6001. Zapisz, żeby z niej drukować. ${NOTE}`, 'msg ok'],
  });
  const three = [hit('192.168.1.9'), hit('192.168.1.10'), hit('192.168.1.200')];
  expectView(await scan({ ok: { found: three, partial: false } }), {
    lines: 'connection host tcpPort found hint scan',
    found: three.map((h) => `${h.host}:6001 · ${ELZAB}`),
    fiscalMsg: ['Znalazłem 3 drukarki. Wybierz tę, z której drukujesz, i zapisz.', 'msg'],
    host: '192.168.1.9',
  });
  await page.fill('#fiscalTcpPort', '6002');
  await page.click('#fiscalFound button:nth-child(2)');
  expectView(await view(page), {
    host: '192.168.1.10',
    tcpPort: '6001',
    found: three.map((h) => `${h.host}:6001 · ${ELZAB}`),
    fiscalMsg: [`Drukarka ${ELZAB} pod adresem 192.168.1.10, port 6001. Zapisz, żeby z niej drukować.`, 'msg ok'],
  });
  expectView(await scan({ err: 'Drukarka drukuje, spróbuj za chwilę.' }), {
    found: [],
    lines: 'connection host tcpPort hint scan',
    fiscalMsg: ['Drukarka drukuje, spróbuj za chwilę.', 'msg err'],
  });
  assert.equal(await bridge.count('fiscal_config_set'), 0, 'nothing is saved');
});

test('save and connection test: the form goes out, answers and refusals come back as they are', async (t) => {
  const config = { ...CONFIG, model: 'posnet', port: '/dev/ttyACM0' };
  const { page, bridge } = await openSettings(t, {
    config,
    ports: ['/dev/ttyACM0'],
    fiscal_config_set: [{ ok: config }, { err: 'Podaj port, do ktorego podlaczona jest drukarka.' }],
    fiscal_test_print: ['hold'],
  });
  await page.click('#btnFiscalSave');
  expectView(await view(page), { fiscalMsg: ['Zapisane. Drukarka odbierze zlecenia od razu.', 'msg ok'] });
  await page.click('#btnFiscalSave');
  expectView(await view(page), { fiscalMsg: ['Podaj port, do ktorego podlaczona jest drukarka.', 'msg err'] });

  await page.selectOption('#fiscalBaud', '115200');
  await page.click('#btnFiscalTest');
  expectView(await view(page), { fiscalMsg: ['Sprawdzam…', 'msg'] });
  const [testCall] = await bridge.calls('fiscal_test_print');
  assert.equal(testCall.args.config.baud, 115200, 'the form, not the saved settings');
  await bridge.answer('fiscal_test_print', { ok: 'Drukarka odpowiada: gotowa.' });
  expectView(await view(page), { fiscalMsg: ['Drukarka odpowiada: gotowa.', 'msg ok'] });
  await page.click('#btnFiscalTest');
  await bridge.answer('fiscal_test_print', { err: 'Drukarka zajęta, spróbuj za chwilę.' });
  expectView(await view(page), { fiscalMsg: ['Drukarka zajęta, spróbuj za chwilę.', 'msg err'] });
});

test('a failure while reading the saved settings is shown on the printer tab', async (t) => {
  const { page } = await openSettings(t, { fiscal_config_get: [{ err: 'Blad watku: x' }] });
  expectView(await view(page), { fiscalMsg: ['Blad watku: x', 'msg err'], badge: ['Sprawdzam…', 'status', ''] });
});

test('printer status: badge word and kind, live suffix, counters, the trace as text', async (t) => {
  const { page, bridge } = await openSettings(t);
  expectView(await view(page), {
    badge: ['Wyłączona', 'status', 'Drukarka nie jest skonfigurowana.'],
    counters: 'Wydrukowane: 0 · nieudane: 0',
    traceNote: true,
  });
  const markup = '<b onclick="x">06</b>';
  const rows = [
    // [status, badge, counters, trace shown]
    [{ state: 'idle', socket: true, message: 'Czekam na paragony.' }, ['Gotowa · na żywo', 'status ok', 'Czekam na paragony.'], 'Wydrukowane: 0 · nieudane: 0', null],
    [
      { state: 'printing', printed_total: 12, failed_total: 1, last_number: '000123', last_trace: '> 1B 54\n< 06' },
      ['Drukuje', 'status', 'Drukarka nie jest skonfigurowana.'],
      'Wydrukowane: 12 · nieudane: 1 · ostatni numer: 000123',
      '> 1B 54\n< 06',
    ],
    [
      { state: 'error', message: 'Brak papieru.', failed_total: 2, last_error: 'Brak papieru.', last_trace: markup },
      ['Błąd', 'status err', 'Brak papieru.'],
      'Wydrukowane: 0 · nieudane: 2 · Brak papieru.',
      markup,
    ],
    [{ state: 'unpaired', message: undefined }, ['Niesparowany', 'status', ''], 'Wydrukowane: 0 · nieudane: 0', null],
    [{ state: 'paused', socket: false }, ['paused', 'status', 'Drukarka nie jest skonfigurowana.'], 'Wydrukowane: 0 · nieudane: 0', null],
  ];
  await page.click('details.disclosure summary');
  for (const [change, badge, counters, trace] of rows) {
    await bridge.emit('fiscal:status', { ...FISCAL_OFF, ...change });
    expectView(await view(page), { badge, counters, trace, traceNote: trace === null }, JSON.stringify(change));
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#fiscalTrace *').length), 0, 'a trace is text');
});

test('footer with a fixed clock: checked today or another day, download, error, ready, disabled', async (t) => {
  // The clock stands at 2026-12-16 11:00 in Warsaw.
  const { page, bridge } = await openSettings(t, { clock: true });
  expectView(await view(page), { version: 'Wersja 0.3.0 · kanał stable', versionMsg: ['', 'msg'], check: false, restart: null });
  const today = Date.parse('2026-12-16T08:07:00Z');
  const march = Date.parse('2026-03-05T08:07:00Z');
  const rows = [
    // [status change, version line, message, check disabled, restart]
    [{ state: 'uptodate', checked_at_ms: today, message: 'Masz najnowszą wersję.' }, 'Wersja 0.3.0 · kanał stable · sprawdzono 09:07', ['', 'msg'], false, null],
    [{ state: 'checking', checked_at_ms: march, message: 'Sprawdzam aktualizacje…' }, 'Wersja 0.3.0 · kanał stable · sprawdzono 5.03 09:07', ['Sprawdzam aktualizacje…', 'msg'], true, null],
    [
      { state: 'downloading', channel: 'dev', available: '0.4.0', progress: 42, checked_at_ms: today, message: 'Pobieram wersję 0.4.0…' },
      'Wersja 0.3.0 · kanał dev · sprawdzono 09:07',
      ['Pobieram wersję 0.4.0… 42%', 'msg'],
      true,
      null,
    ],
    [{ state: 'error', message: 'Nie udało się pobrać wersji 0.4.0: przerwane' }, 'Wersja 0.3.0 · kanał stable', ['Nie udało się pobrać wersji 0.4.0: przerwane', 'msg err'], false, null],
    [{ state: 'offline', message: 'Brak połączenia z serwerem aktualizacji.' }, 'Wersja 0.3.0 · kanał stable', ['Brak połączenia z serwerem aktualizacji.', 'msg'], false, null],
    [{ state: 'ready', available: '0.4.0', message: 'Wersja 0.4.0 czeka na instalację.' }, 'Wersja 0.3.0 · kanał stable', ['Wersja 0.4.0 czeka na instalację.', 'msg ok'], false, ['Uruchom ponownie teraz (0.4.0)', false]],
    [{ state: 'ready', available: null, message: 'Wersja ? czeka na instalację.' }, 'Wersja 0.3.0 · kanał stable', ['Wersja ? czeka na instalację.', 'msg'], false, null],
    [{ state: 'disabled', message: 'Aktualizacje jeszcze nie są włączone.' }, 'Wersja 0.3.0 · kanał stable', ['Aktualizacje jeszcze nie są włączone.', 'msg'], true, null],
  ];
  for (const [change, version, versionMsg, check, restart] of rows) {
    await bridge.emit('update:status', { ...UPDATE, ...change });
    expectView(await view(page), { version, versionMsg, check, restart }, JSON.stringify(change));
  }
});

test('"Sprawdź teraz" draws the answer, shows a refusal muted; restart waits, a failure is an error', async (t) => {
  const READY = { ...UPDATE, state: 'ready', available: '0.4.0', message: 'Wersja 0.4.0 czeka na instalację.' };
  const { page, bridge: b } = await openSettings(t, {
    update_check_now: ['hold'],
    update_restart_now: ['hold'],
  });
  await page.click('#btnUpdateCheck');
  expectView(await view(page), { check: true });
  await b.answer('update_check_now', { err: 'Sprawdzanie już trwa.' });
  expectView(await view(page), { check: false, versionMsg: ['Sprawdzanie już trwa.', 'msg'] });
  await page.click('#btnUpdateCheck');
  await b.answer('update_check_now', { ok: READY });
  expectView(await view(page), {
    check: false,
    versionMsg: ['Wersja 0.4.0 czeka na instalację.', 'msg ok'],
    restart: ['Uruchom ponownie teraz (0.4.0)', false],
  });
  await page.click('#btnUpdateRestart');
  expectView(await view(page), {
    restart: ['Uruchom ponownie teraz (0.4.0)', true],
    versionMsg: ['Czekam, aż drukarka skończy, i instaluję…', 'msg'],
  });
  await b.answer('update_restart_now', { err: 'Instalacja wersji 0.4.0 się nie udała: brak miejsca' });
  expectView(await view(page), {
    restart: ['Uruchom ponownie teraz (0.4.0)', false],
    versionMsg: ['Instalacja wersji 0.4.0 się nie udała: brak miejsca', 'msg err'],
  });
});

test('an update status that cannot be read leaves the footer at "Wersja …"', async (t) => {
  const { page } = await openSettings(t, { update_status: [{ err: 'x' }] });
  expectView(await view(page), { version: 'Wersja …', versionMsg: ['', 'msg'] });
});

test('tabs: a locked tab ignores clicks, the devices tab shows its placeholder', async (t) => {
  const { page } = await openSettings(t);
  assert.equal(await page.getAttribute('#tab-migration', 'aria-disabled'), 'true');
  assert.match(await page.getAttribute('#tab-migration', 'title'), /tylko na Windows/);
  await page.click('#tab-migration', { force: true });
  expectView(await view(page), { panels: 'fiscal', selected: 'fiscal', migrationBar: false });
  await page.click('#tab-devices');
  expectView(await view(page), { panels: 'devices', selected: 'devices', migrationBar: false });
  assert.equal(await page.textContent('#panel-devices .status'), 'Wkrótce');
  await page.click('#tab-fiscal');
  expectView(await view(page), { panels: 'fiscal', selected: 'fiscal' });
});

test('API address: the dialog sends the field as typed, shows a failure inside, closes on success', async (t) => {
  const PAIRED = { ...CLOUD, paired: true, api_url: 'http://127.0.0.1:8080/api', identity: { organizationName: 'Klinika Łapa' } };
  const { page, bridge: b } = await openSettings(t, {
    cloud_set_api_url: [{ err: 'Nieprawidłowy adres serwera.' }, { ok: PAIRED }],
    cloud_status: [{ ok: CLOUD }, { ok: PAIRED }],
  });
  expectView(await view(page), { apiOpen: false, send: [true, 'Najpierw połącz vevudizizu z lecznicą w oknie głównym.'] });
  await page.click('#btnApi');
  expectView(await view(page), { apiOpen: true, apiUrl: 'https://api.velmora.example', apiMsg: ['', 'msg'] });
  await page.fill('#apiUrl', ' ftp://x ');
  await page.click('#btnApiSave');
  expectView(await view(page), {
    apiOpen: true,
    apiMsg: ['Nieprawidłowy adres serwera.', 'msg err'],
    runMsg: ['Nieprawidłowy adres serwera.', 'msg err'],
  });
  await page.fill('#apiUrl', 'http://127.0.0.1:8080/api');
  await page.press('#apiUrl', 'Enter');
  assert.deepEqual(
    (await b.calls('cloud_set_api_url')).map((c) => c.args.url),
    [' ftp://x ', 'http://127.0.0.1:8080/api'],
  );
  expectView(await view(page), {
    apiOpen: false,
    apiShown: '127.0.0.1:8080/api',
    apiUrl: 'http://127.0.0.1:8080/api',
    send: [false, 'Wyślij do lecznicy Klinika Łapa'],
  });
  await page.click('#btnApi');
  expectView(await view(page), { apiOpen: true, apiMsg: ['', 'msg'] });
  await page.click('#btnApiCancel');
  expectView(await view(page), { apiOpen: false });
  assert.equal(await b.count('cloud_set_api_url'), 2);
});

test('cloud:changed refreshes the pairing state; a failed refresh goes to the migration line', async (t) => {
  const { page, bridge: b } = await openSettings(t, {
    cloud_status: [{ ok: { ...CLOUD, paired: true, identity: null } }, { err: 'Blad watku: x' }],
  });
  expectView(await view(page), { send: [false, 'Wyślij do lecznicy '] });
  await b.emit('cloud:changed', null);
  expectView(await view(page), { send: [false, 'Wyślij do lecznicy '], runMsg: ['Blad watku: x', 'msg err'] });
});

test('printer status: a new printer error takes the place of an older line; the same error again does not', async (t) => {
  const { page, bridge } = await openSettings(t, { fiscal_config_set: [{ ok: null }] });
  const error = (message) => ({ ...FISCAL_OFF, state: 'error', message, last_error: message });
  await page.click('#btnFiscalSave');
  expectView(await view(page), { fiscalMsg: ['Zapisane. Drukarka odbierze zlecenia od razu.', 'msg ok'] });
  await bridge.emit('fiscal:status', error('Brak papieru.'));
  expectView(await view(page), { fiscalMsg: ['', 'msg'], badge: ['Błąd', 'status err', 'Brak papieru.'] });
  // The poller reports the same error every round: the person's newer line stays.
  await page.click('#btnFiscalSave');
  await bridge.emit('fiscal:status', error('Brak papieru.'));
  expectView(await view(page), { fiscalMsg: ['Zapisane. Drukarka odbierze zlecenia od razu.', 'msg ok'] });
  await bridge.emit('fiscal:status', error('Drukarka nie odpowiada.'));
  expectView(await view(page), { fiscalMsg: ['', 'msg'] });
});

test('printer status: an error standing when the page opens leaves the suggestion in place', async (t) => {
  const { page } = await openSettings(t, {
    detected: [POSNET_USB],
    fiscal_status: [{ ok: { ...FISCAL_OFF, state: 'error', message: 'Brak papieru.' } }],
  });
  expectView(await view(page), {
    fiscalMsg: ['Wykryto drukarkę Posnet na porcie /dev/ttyACM0. Zapisz, żeby z niej drukować.', 'msg ok'],
  });
});

test('long texts of the printer tab wrap without covering anything, at both window sizes and schemes', async (t) => {
  const long =
    'Drukarka pod adresem 192.168.100.200 nie odpowiada. Sprawdź, czy jest włączona i podłączona do sieci, a w jej menu, czy nadal ma ten adres.';
  for (const viewport of [
    { width: 640, height: 460 },
    { width: 760, height: 560 },
  ]) {
    for (const colorScheme of ['light', 'dark']) {
      const { page, bridge, flush } = await openPage(t, '/settings.html', {
        script: settingsScript({ fiscal_test_print: [{ err: long }] }),
        viewport,
        colorScheme,
      });
      await bridge.emit('fiscal:status', {
        ...FISCAL_OFF,
        state: 'error',
        message: long,
        printed_total: 1234,
        failed_total: 56,
        last_number: '000123',
        last_error: long,
      });
      await page.click('#btnFiscalTest');
      await flush();
      const overlaps = await page.evaluate(() => {
        const boxes = [
          ['title', document.querySelector('.card-head.compact > .ttl')],
          ['counters', document.getElementById('fiscalCounters')],
          ['message', document.getElementById('fiscalMsg')],
          ['test', document.getElementById('btnFiscalTest')],
          ['save', document.getElementById('btnFiscalSave')],
        ].map(([name, el]) => {
          // A text by the boxes of its lines, a button by its own box.
          const range = document.createRange();
          range.selectNodeContents(el);
          const rects = el.tagName === 'BUTTON' ? [el.getBoundingClientRect()] : [...range.getClientRects()];
          return [name, rects.filter((r) => r.width && r.height)];
        });
        const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
        const out = [];
        for (let i = 0; i < boxes.length; i++) {
          for (let j = i + 1; j < boxes.length; j++) {
            if (boxes[i][1].some((a) => boxes[j][1].some((b) => meet(a, b)))) out.push(`${boxes[i][0]}/${boxes[j][0]}`);
          }
        }
        const card = document.getElementById('fiscalCounters').closest('.card').getBoundingClientRect();
        const counters = document.getElementById('fiscalCounters').getBoundingClientRect();
        if (counters.right > card.right || counters.left < card.left) out.push('counters leave the card');
        return out;
      });
      assert.deepEqual(overlaps, [], `${viewport.width} x ${viewport.height} ${colorScheme}`);
    }
  }
});
