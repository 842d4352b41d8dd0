'use strict';
// Shared by both pages: the bridge to the native side, message lines, dialogs and Polish formatting.

// Polish word of each entity key: extraction scope and report counts, upload progress, manifest step.
const LABELS = Object.freeze({
  lookups: 'słowniki',
  customers: 'właściciele',
  animals: 'pacjenci',
  visits: 'wizyty',
  price_items: 'cennik',
  treatments: 'leczenie',
  prescriptions: 'recepty',
  exams: 'badania',
  lab_results: 'laboratorium',
  treatment_cards: 'karty leczenia',
  vaccinations: 'szczepienia',
  hospitalizations: 'hospitalizacja',
  observations: 'obserwacje',
  epicrises: 'epikryzy',
  invoices: 'faktury i paragony',
  payments: 'płatności',
  attachments: 'załączniki',
  price_tiers: 'ceny wielopoziomowe',
  stock: 'stany magazynowe',
  item_medical: 'dane lekowe',
  customer_prices: 'ceny klientów',
  item_dosing: 'dawkowanie',
  lookup: 'słowniki',
  customer: 'właściciele',
  animal: 'pacjenci',
  visit: 'wizyty',
  price_item: 'cennik',
  manifest: 'manifest paczki',
});

// CLDR Polish: decimal comma, no-break-space groups, grouping only from five digits on.
const PL_NUMBER = new Intl.NumberFormat('pl-PL');

function $(id) {
  return document.getElementById(id);
}

// Calls a native command; resolves with its JSON answer, rejects with its failure text.
function invoke(command, args) {
  return window.velmora.invoke(command, args || {});
}

// The handler gets {event, payload}. Pages register once, when their script runs.
function listen(event, handler) {
  window.velmora.listen(event, handler);
}

// The text of a failed command as the user sees it (the bridge rejects with a plain string).
function failureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// Texts may come from the service, a printer or a file name: always set as text, never as HTML.
function setMsg(el, text, kind) {
  el.textContent = text;
  el.className = kind ? 'msg ' + kind : 'msg';
}

function openDialog(id) {
  const dialog = $(id);
  if (typeof dialog.showModal === 'function') {
    if (!dialog.open) dialog.showModal();
  } else {
    dialog.setAttribute('open', '');
  }
}

function closeDialog(id) {
  const dialog = $(id);
  if (typeof dialog.close === 'function') dialog.close();
  else dialog.removeAttribute('open');
}

function number(n) {
  return PL_NUMBER.format(n);
}

function label(key) {
  return Object.prototype.hasOwnProperty.call(LABELS, key) ? LABELS[key] : key;
}
