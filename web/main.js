'use strict';
// Main window: is this computer paired with a clinic? Pairs it by a typed or a shown code, unpairs it.

const POLL_MS = 2000;
const MIN_CODE_LENGTH = 8;

const msg = $('hubMsg');

// The running pairing-code session: from asking for a code until its poll stops. At most one
// exists; answers that arrive for a session that was stopped or replaced are ignored.
let session = null;

function showFailure(failure) {
  setMsg(msg, failureText(failure), 'err');
}

function setPill(text, kind) {
  const pill = $('hubPill');
  pill.textContent = text;
  pill.className = kind ? 'pill ' + kind : 'pill';
}

function render(status) {
  const paired = Boolean(status.paired);
  $('paneUnpaired').hidden = paired;
  $('panePaired').hidden = !paired;
  if (paired) stopSession();

  const identity = status.identity;
  $('pairedOrg').textContent = identity?.organizationName ?? '…';
  $('pairedLoc').textContent = identity?.locationName ?? '';

  if (!paired) setPill('Niepołączony', '');
  else if (status.online) setPill('Połączono', 'ok');
  else setPill('Bez łączności', 'err');

  if (!paired) setMsg(msg, '', '');
}

// Never rejects: a failure is shown and the cards stay as they were.
async function refresh() {
  try {
    render(await invoke('cloud_status'));
  } catch (failure) {
    showFailure(failure);
  }
}

function selectPane(showCode) {
  $('pairTabCode').setAttribute('aria-selected', String(!showCode));
  $('pairTabShow').setAttribute('aria-selected', String(showCode));
  $('pairPaneCode').hidden = showCode;
  $('pairPaneShow').hidden = !showCode;
  if (!showCode) stopSession();
}

function pairedWith(identity) {
  setMsg(msg, `Połączono z lecznicą ${identity?.organizationName ?? ''}.`, 'ok');
  return refresh();
}

// A code is used up by its first request, so a second submit while one runs is ignored.
let pairing = false;

async function pairWithCode(event) {
  event.preventDefault();
  if (pairing) return;
  const field = $('pairCode');
  const code = field.value.trim();
  if (code.length < MIN_CODE_LENGTH) {
    setMsg(msg, 'Wpisz kod z panelu.', 'err');
    return;
  }
  pairing = true;
  setMsg(msg, 'Łączę…', '');
  try {
    const identity = await invoke('cloud_pair_with_code', { code });
    field.value = '';
    await pairedWith(identity);
  } catch (failure) {
    showFailure(failure);
  } finally {
    pairing = false;
  }
}

function stopSession() {
  if (session) clearInterval(session.timer);
  session = null;
}

// The time of day in the system's locale; a time that cannot be read is shown as it came.
function validityText(expiresAt) {
  if (!expiresAt) return 'Zatwierdź w panelu.';
  const when = new Date(expiresAt);
  const shown = Number.isNaN(when.getTime()) ? String(expiresAt) : when.toLocaleTimeString();
  return `Zatwierdź w panelu. Kod ważny do ${shown}.`;
}

async function requestCode() {
  stopSession();
  const mine = { timer: 0 };
  session = mine;
  setMsg(msg, 'Proszę o kod…', '');
  let answer;
  try {
    answer = await invoke('cloud_request_pairing');
  } catch (failure) {
    if (session !== mine) return;
    session = null;
    showFailure(failure);
    return;
  }
  if (session !== mine) return;
  $('pairShowCode').textContent = answer.code ?? '';
  setMsg(msg, validityText(answer.expiresAt), '');
  // Calls may overlap: each is checked against the session when it answers.
  mine.timer = setInterval(() => pollOnce(mine), POLL_MS);
}

async function pollOnce(mine) {
  let answer;
  try {
    answer = await invoke('cloud_poll_pairing');
  } catch (failure) {
    if (session !== mine) return;
    stopSession();
    showFailure(failure);
    return;
  }
  if (session !== mine) return;
  if (answer.status === 'paired') {
    stopSession();
    await pairedWith(answer.identity);
  } else if (answer.status === 'expired' || answer.status === 'rejected') {
    stopSession();
    setMsg(msg, 'Kod wygasł. Wygeneruj nowy.', 'err');
  }
}

async function unpair() {
  if (!window.confirm('Odłączyć ten komputer od lecznicy? Klucz urządzenia zostanie skasowany.')) return;
  setMsg(msg, 'Odłączam…', '');
  try {
    render(await invoke('cloud_unpair'));
    setMsg(msg, 'Odłączono.', '');
  } catch (failure) {
    showFailure(failure);
  }
}

function openSettings() {
  invoke('open_settings').catch(showFailure);
}

// The service withdrew this computer: the payload, a text, says so once the status is redrawn.
async function onCloudChanged(event) {
  const payload = event && event.payload;
  await refresh();
  if (typeof payload === 'string') setMsg(msg, payload, 'err');
}

$('btnSettings').addEventListener('click', openSettings);
$('pairTabCode').addEventListener('click', () => selectPane(false));
$('pairTabShow').addEventListener('click', () => selectPane(true));
$('pairPaneCode').addEventListener('submit', pairWithCode);
$('btnPairNew').addEventListener('click', requestCode);
$('btnUnpair').addEventListener('click', unpair);
listen('cloud:changed', onCloudChanged);
// The settings window may have changed the address or unpaired meanwhile.
window.addEventListener('focus', () => refresh());
document.addEventListener('DOMContentLoaded', () => refresh());
