'use strict';
// Settings window: the fiscal printer, the migration of the legacy data, the devices placeholder,
// the API address and the version footer with its update actions.

// ---- frame and tabs ----

const TABS = ['fiscal', 'migration', 'devices'];

// The last known pairing state: the migration bar's send button depends on it.
let cloudPaired = false;
let cloudOrganization = '';

function showTab(name) {
  for (const tab of TABS) {
    $(`tab-${tab}`).setAttribute('aria-selected', String(tab === name));
    $(`panel-${tab}`).hidden = tab !== name;
  }
  drawMigrationBar();
}

function shownTab() {
  return TABS.find((tab) => $(`tab-${tab}`).getAttribute('aria-selected') === 'true');
}

// The action bar belongs to the working panel of the migration tab.
function drawMigrationBar() {
  $('migrationBar').hidden = !(shownTab() === 'migration' && !$('ostrev').hidden);
}

function onTabClick(event) {
  const tab = event.currentTarget;
  if (tab.getAttribute('aria-disabled') === 'true') return;
  showTab(tab.id.slice('tab-'.length));
}

// ---- cloud: the API address and the pairing state ----

// Nothing is sent while the computer is not paired or while a run or an upload is under way.
function drawSendButton() {
  const send = $('btnSend');
  send.disabled = !cloudPaired || migrationBusy;
  send.title = cloudPaired
    ? `Wyślij do lecznicy ${cloudOrganization}`
    : 'Najpierw połącz vevudizizu z lecznicą w oknie głównym.';
}

async function refreshCloud() {
  try {
    const status = await invoke('cloud_status');
    cloudPaired = status.paired === true;
    cloudOrganization = status.identity?.organizationName ?? '';
    const address = typeof status.api_url === 'string' ? status.api_url : '';
    $('apiShown').textContent = address.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, '');
    $('apiUrl').value = address;
    drawSendButton();
  } catch (failure) {
    setMsg($('runMsg'), failureText(failure), 'err');
  }
}

function openApiDialog() {
  setMsg($('apiMsg'), '', '');
  openDialog('dlgApi');
}

async function saveApiUrl(event) {
  event.preventDefault();
  setMsg($('apiMsg'), '', '');
  try {
    await invoke('cloud_set_api_url', { url: $('apiUrl').value });
  } catch (failure) {
    // The migration bar's line is hidden while that tab is locked: the dialog says it too.
    const text = failureText(failure);
    setMsg($('apiMsg'), text, 'err');
    setMsg($('runMsg'), text, 'err');
    return;
  }
  closeDialog('dlgApi');
  await refreshCloud();
}

// ---- fiscal printer ----

const fiscalMsg = $('fiscalMsg');
const PRINTER_MODELS = ['posnet', 'elzab'];
const DEFAULT_BAUD = 9600;
const NO_PORT = 'nie widzę żadnego portu';
const PARTIAL_SCAN = 'Sprawdziłem tylko część sieci, spróbuj ponownie albo wpisz adres.';

const STATE_WORDS = Object.freeze({
  idle: 'Gotowa',
  printing: 'Drukuje',
  error: 'Błąd',
  off: 'Wyłączona',
  unpaired: 'Niesparowany',
});
const STATE_KINDS = Object.freeze({ idle: 'ok', error: 'err' });

function showFiscalFailure(failure) {
  setMsg(fiscalMsg, failureText(failure), 'err');
}

// A line is its label (which carries the id) and every control that names it in data-for.
function showLine(id, shown) {
  $(id).hidden = !shown;
  for (const control of document.querySelectorAll(`[data-for="${id}"]`)) control.hidden = !shown;
}

// The TCP port as the form sends it: the leading decimal digits when they make 1 to 65535, else 0.
function tcpPortOf(text) {
  const value = Number.parseInt(text, 10);
  return value >= 1 && value <= 65535 ? value : 0;
}

// The TCP port the scan accepts: digits only, 1 to 65535; else 0.
function scanPortOf(text) {
  const trimmed = text.trim();
  if (!/^\d{1,5}$/.test(trimmed)) return 0;
  const value = Number(trimmed);
  return value <= 65535 ? value : 0;
}

function formConfig() {
  return {
    model: $('fiscalModel').value,
    connection: $('fiscalConnection').value,
    host: $('fiscalHost').value.trim(),
    tcp_port: tcpPortOf($('fiscalTcpPort').value),
    port: $('fiscalPort').value.trim(),
    baud: Number.parseInt($('fiscalBaud').value, 10) || DEFAULT_BAUD,
    cashier: $('fiscalCashier').value.trim(),
    print_buyer: $('fiscalBuyer').checked,
  };
}

function fillForm(config) {
  $('fiscalModel').value = config.model ?? '';
  $('fiscalConnection').value = config.connection === 'network' ? 'network' : 'usb';
  $('fiscalHost').value = config.host ?? '';
  $('fiscalTcpPort').value = config.tcp_port ? String(config.tcp_port) : '';
  // A speed that is none of the choices leaves the select without one.
  $('fiscalBaud').value = String(config.baud ?? '');
  $('fiscalCashier').value = config.cashier ?? '';
  $('fiscalBuyer').checked = config.print_buyer === true;
}

function switchLines() {
  const model = $('fiscalModel').value;
  const printer = PRINTER_MODELS.includes(model);
  const network = printer && $('fiscalConnection').value === 'network';
  const usb = printer && !network;
  const scannable = network && model === 'elzab';
  showLine('fiscalConnectionLine', printer);
  showLine('fiscalPortLine', usb);
  showLine('fiscalBaudLine', usb);
  showLine('fiscalHostLine', network);
  showLine('fiscalTcpPortLine', network);
  showLine('fiscalNetHintLine', scannable);
  $('btnFiscalScan').hidden = !scannable;
  if (!network) clearFound();
}

async function listOrEmpty(answer) {
  try {
    const list = await answer;
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

// Rebuilds the port select around `selected` and answers the detected printers.
async function loadPorts(selected) {
  const [ports, detected] = await Promise.all([
    listOrEmpty(invoke('fiscal_ports')),
    listOrEmpty(invoke('fiscal_detect')),
  ]);
  const names = ports.map(String);
  if (selected && !names.includes(selected)) names.push(selected);
  const select = $('fiscalPort');
  if (!names.length) {
    select.replaceChildren(new Option(NO_PORT, ''));
    return detected;
  }
  select.replaceChildren(
    ...names.map((name) => {
      const printer = detected.find((d) => d.port === name);
      const option = new Option(printer ? `${name} · ${printer.label}` : name, name);
      option.selected = name === selected;
      return option;
    }),
  );
  return detected;
}

function selectPort(port) {
  const select = $('fiscalPort');
  if (![...select.options].some((o) => o.value === port)) select.add(new Option(port, port));
  select.value = port;
}

// Fills the form from what is plugged in; saving stays the decision of the person at the counter.
function suggest(detected, { model, port, connection }) {
  if (!detected.length || connection === 'network') return;
  const unset = model === 'none' || !port;
  const gone = Boolean(port) && !detected.some((d) => d.port === port);
  if (detected.length > 1) {
    if (unset) setMsg(fiscalMsg, `Widzę ${detected.length} drukarki. Wybierz port tej, z której drukujesz, i zapisz.`, '');
    return;
  }
  const [printer] = detected;
  if (!unset && !(gone && model === printer.model)) return;
  $('fiscalModel').value = printer.model;
  selectPort(printer.port);
  switchLines();
  setMsg(fiscalMsg, `Wykryto drukarkę ${printer.label} na porcie ${printer.port}. Zapisz, żeby z niej drukować.`, 'ok');
}

async function initFiscal() {
  try {
    const config = await invoke('fiscal_config_get');
    fillForm(config);
    const saved = {
      model: config.model,
      port: config.port ?? '',
      connection: $('fiscalConnection').value,
    };
    const detected = await loadPorts(saved.port);
    switchLines();
    suggest(detected, saved);
    drawFiscalStatus(await invoke('fiscal_status'));
  } catch (failure) {
    showFiscalFailure(failure);
  }
}

async function refreshPorts() {
  const detected = await loadPorts($('fiscalPort').value);
  const form = formConfig();
  suggest(detected, { model: form.model, port: form.port, connection: form.connection });
}

function clearFound() {
  $('fiscalFound').replaceChildren();
  showLine('fiscalFoundLine', false);
}

function useFound(printer, note) {
  $('fiscalHost').value = printer.host;
  $('fiscalTcpPort').value = String(printer.port);
  setMsg(
    fiscalMsg,
    `Drukarka ${printer.label} pod adresem ${printer.host}, port ${printer.port}. Zapisz, żeby z niej drukować.${note}`,
    'ok',
  );
}

function showFound(found, note) {
  $('fiscalFound').replaceChildren(
    ...found.map((printer) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'small';
      button.textContent = `${printer.host}:${printer.port} · ${printer.label}`;
      button.addEventListener('click', () => useFound(printer, note));
      return button;
    }),
  );
  showLine('fiscalFoundLine', true);
}

async function scanNetwork() {
  const field = $('fiscalTcpPort');
  const port = scanPortOf(field.value);
  if (!port) {
    setMsg(fiscalMsg, 'Najpierw wpisz port TCP z menu drukarki (liczba od 1 do 65535).', 'err');
    field.focus();
    return;
  }
  const button = $('btnFiscalScan');
  button.disabled = true;
  clearFound();
  setMsg(fiscalMsg, 'Szukam drukarki w sieci, to potrwa kilka sekund…', '');
  try {
    const answer = await invoke('fiscal_scan_network', { port });
    const found = Array.isArray(answer?.found) ? answer.found : [];
    const partial = answer?.partial === true;
    const note = partial ? ` ${PARTIAL_SCAN}` : '';
    if (!found.length) {
      const text = partial
        ? PARTIAL_SCAN
        : `Nie znalazłem drukarki na porcie ${port}. Sprawdź, czy jest włączona i w tej samej sieci, ma tryb pracy „serwer” i wyłączone szyfrowanie transmisji.`;
      setMsg(fiscalMsg, text, 'err');
    } else if (found.length === 1) {
      useFound(found[0], note);
    } else {
      showFound(found, note);
      setMsg(fiscalMsg, `Znalazłem ${found.length} drukarki. Wybierz tę, z której drukujesz, i zapisz.${note}`, '');
    }
  } catch (failure) {
    showFiscalFailure(failure);
  } finally {
    button.disabled = false;
  }
}

async function saveFiscal() {
  try {
    await invoke('fiscal_config_set', { config: formConfig() });
    setMsg(fiscalMsg, 'Zapisane. Drukarka odbierze zlecenia od razu.', 'ok');
  } catch (failure) {
    showFiscalFailure(failure);
  }
}

// Tries the settings as they stand in the form, not the saved ones.
async function testFiscal() {
  setMsg(fiscalMsg, 'Sprawdzam…', '');
  try {
    setMsg(fiscalMsg, String(await invoke('fiscal_test_print', { config: formConfig() })), 'ok');
  } catch (failure) {
    showFiscalFailure(failure);
  }
}

// The printer's error as last drawn; undefined until a status is drawn.
let printerError;

function drawFiscalStatus(status) {
  if (!status || typeof status !== 'object') return;
  const state = String(status.state ?? '');
  // A new printer error is newer than what the message line says, which then gives way; the
  // error that stands when the page opens, or that comes again, leaves the line alone.
  const error = state === 'error' ? String(status.message ?? '') : '';
  if (printerError !== undefined && error && error !== printerError) setMsg(fiscalMsg, '', '');
  printerError = error;
  const badge = $('fiscalState');
  const word = Object.hasOwn(STATE_WORDS, state) ? STATE_WORDS[state] : state;
  badge.textContent = status.socket === true ? `${word} · na żywo` : word;
  badge.className = Object.hasOwn(STATE_KINDS, state) ? `status ${STATE_KINDS[state]}` : 'status';
  badge.title = status.message ?? '';

  let counters = `Wydrukowane: ${status.printed_total ?? 0} · nieudane: ${status.failed_total ?? 0}`;
  if (status.last_number) counters += ` · ostatni numer: ${status.last_number}`;
  if (status.last_error) counters += ` · ${status.last_error}`;
  $('fiscalCounters').textContent = counters;

  const trace = typeof status.last_trace === 'string' ? status.last_trace : '';
  $('fiscalTrace').textContent = trace;
  $('fiscalTrace').hidden = !trace;
  document.querySelector('.trace-empty').hidden = Boolean(trace);
}

// ---- migration ----

const connMsg = $('connMsg');
const runMsg = $('runMsg');
const LOCKED_TIP = 'Migracja z Ostrevo działa tylko na Windows, na komputerze z tym programem.';
// The default password of the legacy database's administrator account (the dialog's user field
// holds that account), pre-filled in the password field.
const DEFAULT_DB_PASSWORD = 'masterkey';
const DEFAULT_DB_PORT = 3050;
const MAX_REPORT_ERRORS = 50;

// The scope switches: [switch id, key sent], the 22 entities in their declared order.
const SCOPE = [
  ['e_lookups', 'lookups'],
  ['e_customers', 'customers'],
  ['e_animals', 'animals'],
  ['e_visits', 'visits'],
  ['e_price', 'price_items'],
  ['e_treat', 'treatments'],
  ['e_presc', 'prescriptions'],
  ['e_exams', 'exams'],
  ['e_lab', 'lab_results'],
  ['e_tcard', 'treatment_cards'],
  ['e_vacc', 'vaccinations'],
  ['e_hosp', 'hospitalizations'],
  ['e_obser', 'observations'],
  ['e_epi', 'epicrises'],
  ['e_inv', 'invoices'],
  ['e_pay', 'payments'],
  ['e_att', 'attachments'],
  ['e_tiers', 'price_tiers'],
  ['e_stock', 'stock'],
  ['e_imed', 'item_medical'],
  ['e_cprice', 'customer_prices'],
  ['e_dos', 'item_dosing'],
];

let migrationLocked = false;
// True from the start of an extraction or an upload until it answers.
let migrationBusy = false;
// One progress row per entity key, in the order of the first event.
const progressRows = new Map();

function setBadge(text, kind) {
  const badge = $('status');
  badge.textContent = text;
  badge.className = kind ? `status ${kind}` : 'status';
}

function lockMigration() {
  migrationLocked = true;
  const tab = $('tab-migration');
  tab.setAttribute('aria-disabled', 'true');
  tab.title = LOCKED_TIP;
  showTab('fiscal');
}

function showWorkingPanel(present) {
  $('noOstrev').hidden = present;
  $('ostrev').hidden = !present;
  showTab(present ? 'migration' : 'fiscal');
}

async function detectLegacy() {
  let presence;
  try {
    presence = await invoke('ostrevo_detected');
  } catch (failure) {
    setMsg(connMsg, failureText(failure), 'err');
    return;
  }
  // Only an explicit false locks: an answer without the field does not.
  if (presence?.supported === false) {
    lockMigration();
    return;
  }
  const present = presence?.present === true;
  showWorkingPanel(present);
  if (present) await autodetect();
}

// `typed`: the database path was typed by hand in the parameters dialog; it stays, and the
// detected library and folder fill only what is empty.
async function autodetect({ typed = false } = {}) {
  setBadge('Wykrywam…', '');
  let found;
  try {
    found = await invoke('autodetect');
  } catch (failure) {
    setBadge('Błąd wykrywania', 'err');
    setMsg(connMsg, failureText(failure), 'err');
    return;
  }
  const fill = (id, value) => {
    if (value && !(typed && $(id).value.trim())) $(id).value = value;
  };
  fill('fbclient', found.fbclient);
  fill('dbpath', found.db_path);
  if (!$('outdir').value.trim() && found.output_dir) $('outdir').value = found.output_dir;
  const dbPath = typed ? $('dbpath').value.trim() : String(found.db_path ?? '');
  $('factDb').textContent = dbPath.split(/[\\/]/).pop() || '…';
  $('factDb').title = dbPath;
  $('factCharset').textContent = found.charset ?? '…';
  if (typed) {
    // What autodetection connected to may be another database: check the one typed.
    await testConnection();
    return;
  }
  const kind = found.connected ? 'ok' : 'err';
  setBadge(found.connected ? 'Połączono' : 'Brak połączenia', kind);
  setMsg(connMsg, String(found.message ?? ''), kind);
}

function connConfig() {
  return {
    fbclient_path: $('fbclient').value.trim(),
    host: $('host').value.trim(),
    port: Number.parseInt($('port').value.trim(), 10) || DEFAULT_DB_PORT,
    db_path: $('dbpath').value.trim(),
    user: $('user').value.trim(),
    pass: $('pass').value,
  };
}

async function testConnection() {
  setMsg(connMsg, 'Łączę…', '');
  try {
    setMsg(connMsg, String(await invoke('test_connection', { conn: connConfig() })), 'ok');
    setBadge('Połączono', 'ok');
  } catch (failure) {
    setMsg(connMsg, failureText(failure), 'err');
    setBadge('Brak połączenia', 'err');
  }
}

async function countEntities() {
  setMsg(connMsg, 'Liczę…', '');
  try {
    const c = await invoke('count_entities', { conn: connConfig() });
    setMsg(connMsg, `Właściciele: ${c.customers}, pacjenci: ${c.animals}, wizyty: ${c.visits}, cennik: ${c.price_items}`, 'ok');
  } catch (failure) {
    setMsg(connMsg, failureText(failure), 'err');
  }
}

function closeParams() {
  closeDialog('dlgParams');
  if (migrationLocked || !$('dbpath').value.trim()) return;
  showWorkingPanel(true);
  autodetect({ typed: true });
}

function drawChip(input) {
  input.closest('label').classList.toggle('checked', input.checked);
}

// ---- migration: progress, summary and report ----

function setPercent(percent) {
  $('progressBar').style.width = `${percent}%`;
  $('progressPct').textContent = `${percent}%`;
}

function resetProgress(text) {
  progressRows.clear();
  $('progressList').replaceChildren();
  $('progressList').hidden = false;
  setPercent(0);
  $('progress').hidden = false;
  $('progress').classList.remove('done');
  $('summary').hidden = true;
  if (text) $('progressLabel').textContent = text;
}

function finishProgress(text) {
  setPercent(100);
  $('progress').classList.add('done');
  $('progressLabel').textContent = text;
  $('progressList').hidden = true;
}

function progressRow(key) {
  let row = progressRows.get(key);
  if (row) return row;
  row = document.createElement('li');
  row.className = 'step';
  const dot = document.createElement('span');
  dot.className = 'dot';
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = label(key);
  const count = document.createElement('span');
  count.className = 'count';
  row.append(dot, name, count);
  $('progressList').append(row);
  row.scrollIntoView({ block: 'nearest' });
  progressRows.set(key, row);
  return row;
}

function drawRow(key, state, count) {
  const row = progressRow(key);
  row.className = `step ${state}`;
  if (count !== undefined) row.querySelector('.count').textContent = count;
}

function onExtractProgress(event) {
  const p = event?.payload;
  if (!p || typeof p !== 'object') return;
  const total = Number(p.total) || 0;
  const done = p.phase === 'start' ? p.step - 1 : p.step;
  setPercent(total > 0 ? Math.round((done / total) * 100) : 0);
  if (p.phase === 'start') {
    drawRow(p.entity, 'running');
    $('progressLabel').textContent = `${label(p.entity)}: krok ${p.step} z ${p.total}`;
  } else if (p.phase === 'done') {
    drawRow(p.entity, 'done', p.entity === 'manifest' ? '' : number(p.count ?? 0));
  } else {
    drawRow(p.entity, 'failed', 'błąd');
  }
}

function onUploadProgress(event) {
  const p = event?.payload;
  if (!p || typeof p !== 'object') return;
  const share = p.total > 0 ? p.done / p.total : 0;
  const steps = Number(p.steps) || 0;
  const progressed = p.step - 1 + (p.phase === 'done' ? 1 : share);
  setPercent(steps > 0 ? Math.round((progressed / steps) * 100) : 0);
  if (p.phase === 'done') {
    drawRow(p.entity, 'done', number(p.done ?? 0));
  } else {
    drawRow(p.entity, 'running', p.total > 0 ? `${number(p.done ?? 0)} / ${number(p.total)}` : '');
    $('progressLabel').textContent = `${label(p.entity)}: wysyłam ${p.step} z ${p.steps}`;
  }
}

// Rows of [word, value]; the whole answer goes to the report dialog.
function showSummary(rows, note, answer) {
  $('summaryRows').replaceChildren(
    ...rows.map((cells) => {
      const tr = document.createElement('tr');
      for (const text of cells) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.append(td);
      }
      return tr;
    }),
  );
  $('summaryPath').textContent = note;
  $('report').textContent = JSON.stringify(answer, null, 2);
  const errors = Array.isArray(answer.errors) ? answer.errors.slice(0, MAX_REPORT_ERRORS) : [];
  $('summaryErrors').replaceChildren(
    ...errors.map((text) => {
      const li = document.createElement('li');
      li.textContent = String(text);
      return li;
    }),
  );
  $('summaryErrors').hidden = !errors.length;
  $('summary').hidden = false;
  $('btnReport').hidden = false;
}

function setMigrationBusy(busy) {
  migrationBusy = busy;
  $('btnRun').disabled = busy;
  drawSendButton();
}

// The marks of an earlier report name passes that saw no change time with null; the run takes
// texts only, so those members are left out.
function highWaterOf(text) {
  const value = JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return value;
  return Object.fromEntries(Object.entries(value).filter(([, mark]) => mark !== null));
}

async function runExtraction() {
  if (migrationBusy) return;
  const mode = $('mode').value;
  let highWater = null;
  const marks = $('hwm').value.trim();
  if (mode === 'incremental' && marks) {
    try {
      highWater = highWaterOf(marks);
    } catch {
      setMsg(runMsg, 'Błędny JSON znaczników.', 'err');
      return;
    }
  }
  const cfg = {
    conn: connConfig(),
    output_dir: $('outdir').value.trim(),
    mode,
    entities: Object.fromEntries(SCOPE.map(([id, key]) => [key, $(id).checked])),
    include_photos: $('photos').checked,
    include_attachments: $('attfiles').checked,
    high_water: highWater,
  };
  setMigrationBusy(true);
  setMsg(runMsg, '', '');
  resetProgress();
  try {
    const report = await invoke('run_extraction', { cfg });
    const ok = report.ok === true;
    finishProgress(ok ? 'Gotowe' : 'Zakończono z błędami');
    setMsg(runMsg, ok ? 'Paczka gotowa.' : 'Zakończono z błędami.', ok ? 'ok' : 'err');
    const counts = Object.entries(report.counts ?? {}).map(([key, count]) => [label(key), number(count)]);
    showSummary(counts, report.bundle_path ? `Paczka: ${report.bundle_path}` : '', report);
  } catch (failure) {
    $('progressLabel').textContent = 'Przerwane';
    setMsg(runMsg, failureText(failure), 'err');
  } finally {
    setMigrationBusy(false);
  }
}

async function sendBundle() {
  if (migrationBusy || !cloudPaired) return;
  const dir = $('outdir').value.trim();
  if (!dir) {
    setMsg(runMsg, 'Najpierw wskaż katalog z paczką.', 'err');
    return;
  }
  setMigrationBusy(true);
  setMsg(runMsg, '', '');
  resetProgress('Wysyłam paczkę…');
  try {
    const report = await invoke('cloud_upload', { dir });
    const ok = report.ok === true;
    finishProgress(ok ? 'Wysłano' : 'Wysłano z uwagami');
    setMsg(runMsg, ok ? 'Paczka wczytana w Velmora.' : 'Wysłano, część rekordów pominięto.', ok ? 'ok' : 'err');
    const of = (table, entity) => number(report[table]?.[entity] ?? 0);
    const rows = Object.entries(report.sent ?? {}).map(([entity, sent]) => [
      label(entity),
      `${number(sent)} · nowe ${of('created', entity)}, akt. ${of('updated', entity)}, pom. ${of('skipped', entity)}`,
    ]);
    const outside = Array.isArray(report.notSupported) ? report.notSupported : [];
    showSummary(rows, outside.length ? `Poza zakresem importu: ${outside.join(', ')}.` : '', report);
  } catch (failure) {
    $('progressLabel').textContent = 'Przerwane';
    setMsg(runMsg, failureText(failure), 'err');
  } finally {
    setMigrationBusy(false);
  }
}

// ---- version footer ----

const versionMsg = $('versionMsg');
const BUSY_STATES = ['checking', 'downloading', 'installing'];
const QUIET_STATES = ['idle', 'uptodate'];
const TIME_OF_DAY = new Intl.DateTimeFormat('pl-PL', { hour: '2-digit', minute: '2-digit' });
const DAY_AND_MONTH = new Intl.DateTimeFormat('pl-PL', { day: 'numeric', month: '2-digit' });

// The last status drawn; "Sprawdź teraz" follows it when a check is refused.
let updateStatus = null;

// 09:07 today; 5.03 09:07 on another day.
function checkedText(ms) {
  const when = new Date(ms);
  const now = new Date();
  const today =
    when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  const time = TIME_OF_DAY.format(when);
  return today ? time : `${DAY_AND_MONTH.format(when)} ${time}`;
}

const isBusy = (status) => BUSY_STATES.includes(status?.state);
const isReady = (status) => status?.state === 'ready' && status.available != null;

function checkAllowed(status) {
  return !isBusy(status) && status?.state !== 'disabled';
}

function drawUpdate(status) {
  if (!status || typeof status !== 'object') return;
  updateStatus = status;
  const parts = [`Wersja ${status.current}`, `kanał ${status.channel}`];
  if (status.checked_at_ms != null) parts.push(`sprawdzono ${checkedText(status.checked_at_ms)}`);
  $('versionLine').textContent = parts.join(' · ');

  const ready = isReady(status);
  let text = '';
  if (!QUIET_STATES.includes(status.state)) {
    text = String(status.message ?? '');
    if (status.state === 'downloading' && status.progress != null) text += ` ${status.progress}%`;
  }
  setMsg(versionMsg, text, status.state === 'error' ? 'err' : ready ? 'ok' : '');

  $('btnUpdateCheck').disabled = !checkAllowed(status);
  const restart = $('btnUpdateRestart');
  restart.hidden = !ready;
  if (ready) {
    restart.disabled = false;
    restart.textContent = `Uruchom ponownie teraz (${status.available})`;
  }
}

async function checkNow() {
  const button = $('btnUpdateCheck');
  button.disabled = true;
  try {
    drawUpdate(await invoke('update_check_now'));
  } catch (failure) {
    // The only refusal is a check already running: information, not an error.
    setMsg(versionMsg, failureText(failure), '');
    button.disabled = updateStatus ? !checkAllowed(updateStatus) : false;
  }
}

// After a successful install the program restarts and this window goes with it.
async function restartNow() {
  const button = $('btnUpdateRestart');
  button.disabled = true;
  setMsg(versionMsg, 'Czekam, aż drukarka skończy, i instaluję…', '');
  try {
    await invoke('update_restart_now');
  } catch (failure) {
    setMsg(versionMsg, failureText(failure), 'err');
    button.disabled = false;
  }
}

// ---- wiring ----

for (const tab of TABS) $(`tab-${tab}`).addEventListener('click', onTabClick);
$('btnApi').addEventListener('click', openApiDialog);
$('btnApiCancel').addEventListener('click', () => closeDialog('dlgApi'));
$('apiForm').addEventListener('submit', saveApiUrl);

$('fiscalModel').addEventListener('change', switchLines);
$('fiscalConnection').addEventListener('change', switchLines);
$('btnFiscalPorts').addEventListener('click', refreshPorts);
$('btnFiscalScan').addEventListener('click', scanNetwork);
$('btnFiscalSave').addEventListener('click', saveFiscal);
$('btnFiscalTest').addEventListener('click', testFiscal);

$('btnRedetect2').addEventListener('click', detectLegacy);
$('btnRedetect').addEventListener('click', () => autodetect());
$('btnParams').addEventListener('click', () => openDialog('dlgParams'));
$('btnParams2').addEventListener('click', () => openDialog('dlgParams'));
$('btnParamsClose').addEventListener('click', closeParams);
$('btnTest').addEventListener('click', testConnection);
$('btnCount').addEventListener('click', countEntities);
$('btnHwm').addEventListener('click', () => openDialog('dlgHwm'));
$('btnHwmClose').addEventListener('click', () => closeDialog('dlgHwm'));
$('btnReport').addEventListener('click', () => openDialog('dlgReport'));
$('btnReportClose').addEventListener('click', () => closeDialog('dlgReport'));
$('btnRun').addEventListener('click', runExtraction);
$('btnSend').addEventListener('click', sendBundle);
for (const input of document.querySelectorAll('.checks input')) {
  drawChip(input);
  input.addEventListener('change', () => drawChip(input));
}

$('btnUpdateCheck').addEventListener('click', checkNow);
$('btnUpdateRestart').addEventListener('click', restartNow);

listen('cloud:changed', () => refreshCloud());
listen('fiscal:status', (event) => drawFiscalStatus(event?.payload));
listen('update:status', (event) => drawUpdate(event?.payload));
listen('extract:progress', onExtractProgress);
listen('upload:progress', onUploadProgress);

$('pass').value = DEFAULT_DB_PASSWORD;
switchLines();
drawSendButton();
initFiscal();
invoke('update_status').then(drawUpdate, () => {});
document.addEventListener('DOMContentLoaded', () => {
  detectLegacy();
  refreshCloud();
});
