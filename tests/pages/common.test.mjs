// The shared page script and the style sheet in the browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from './harness.mjs';

const NBSP = '\u00a0';

test('number formats like pl-PL whatever the system locale', async (t) => {
  const { page } = await openPage(t, '/__fixtures__/blank.html', { locale: 'en-US' });
  const cases = [
    [0, '0'],
    [999, '999'],
    [1234, '1234'],
    [12345, `12${NBSP}345`],
    [1234567, `1${NBSP}234${NBSP}567`],
    [-1234, '-1234'],
    [-12345, `-12${NBSP}345`],
    [1234.5, '1234,5'],
    [12345.678, `12${NBSP}345,678`],
  ];
  const shown = await page.evaluate((ns) => ns.map((n) => number(n)), cases.map(([n]) => n));
  assert.deepEqual(
    shown,
    cases.map(([, text]) => text),
  );
});

test('label gives the Polish word, or the key itself when the table has none', async (t) => {
  const { page } = await openPage(t, '/__fixtures__/blank.html');
  const shown = await page.evaluate(() =>
    ['customers', 'customer', 'treatment_cards', 'manifest', 'unknown_entity', 'toString', 'constructor'].map(label),
  );
  assert.deepEqual(shown, [
    'właściciele',
    'właściciele',
    'karty leczenia',
    'manifest paczki',
    'unknown_entity',
    'toString',
    'constructor',
  ]);
});

test('setMsg replaces the text and the whole class list, and never parses HTML', async (t) => {
  const { page } = await openPage(t, '/__fixtures__/blank.html');
  const seen = await page.evaluate(() => {
    const el = document.createElement('div');
    el.className = 'msg err stale';
    document.body.append(el);
    const states = [];
    for (const [text, kind] of [
      ['Zapisano.', 'ok'],
      ['Neutralnie', ''],
      ['<img src=x onerror="window.__pwned=1">Błąd', 'err'],
    ]) {
      setMsg(el, text, kind);
      states.push([el.className, el.textContent, el.children.length]);
    }
    return states;
  });
  assert.deepEqual(seen, [
    ['msg ok', 'Zapisano.', 0],
    ['msg', 'Neutralnie', 0],
    ['msg err', '<img src=x onerror="window.__pwned=1">Błąd', 0],
  ]);
});

test('[hidden] wins over every component rule that sets a display mode', async (t) => {
  const { page } = await openPage(t, '/__fixtures__/blank.html', { colorScheme: 'dark' });
  // [tag, classes, class of a wrapping element the rule needs]
  const components = [
    ['footer', 'bar'],
    ['div', 'progress'],
    ['header', 'toolbar'],
    ['div', 'minibar'],
    ['div', 'card-head'],
    ['div', 'card-foot'],
    ['span', 'pill'],
    ['span', 'status'],
    ['div', 'seg inline-seg'],
    ['div', 'tabs'],
    ['button', 'tab'],
    ['button', 'icon-btn'],
    ['div', 'empty'],
    ['div', 'form'],
    ['div', 'line acts'],
    ['div', 'grid'],
    ['div', 'panel'],
    ['div', 'panel-body'],
    ['span', 'int-icon'],
    ['label', 'check'],
    ['div', 'dlg-body'],
    ['form', 'pane', 'hub'],
    ['img', 'logo only-dark'],
  ];
  const seen = await page.evaluate((list) => {
    const root = document.getElementById('root');
    return list.map(([tag, classes, wrapper]) => {
      const host = document.createElement('div');
      if (wrapper) host.className = wrapper;
      root.append(host);
      const el = document.createElement(tag);
      el.className = classes;
      host.append(el);
      const shown = getComputedStyle(el).display;
      el.hidden = true;
      return [classes, shown, getComputedStyle(el).display];
    });
  }, components);
  for (const [classes, shown, hidden] of seen) {
    assert.notEqual(shown, 'none', `.${classes} is displayed without [hidden]`);
    assert.equal(hidden, 'none', `.${classes}[hidden] is not displayed`);
  }
});

test('dialogs open modal with the scrim behind, and by attribute where showModal is missing', async (t) => {
  for (const colorScheme of ['light', 'dark']) {
    const { page } = await openPage(t, '/__fixtures__/blank.html', { colorScheme });
    const seen = await page.evaluate(() => {
      document.getElementById('root').innerHTML =
        '<dialog id="dlg" class="dlg"><div class="dlg-body">x</div></dialog><div id="plain"></div>';
      const dlg = document.getElementById('dlg');
      openDialog('dlg');
      openDialog('dlg'); // a second open of an open dialog is harmless
      const modal = dlg.open && dlg.matches(':modal');
      const scrim = getComputedStyle(dlg, '::backdrop').backgroundColor;
      const token = getComputedStyle(document.documentElement).getPropertyValue('--scrim').trim();
      closeDialog('dlg');
      openDialog('plain');
      const plainOpen = document.getElementById('plain').hasAttribute('open');
      closeDialog('plain');
      return { modal, closed: !dlg.open, scrim, token, plainOpen, plainClosed: !document.getElementById('plain').hasAttribute('open') };
    });
    const { scrim, token, ...states } = seen;
    assert.deepEqual(states, { modal: true, closed: true, plainOpen: true, plainClosed: true }, colorScheme);
    assert.equal(scrim, token, `${colorScheme} backdrop is the --scrim colour`);
  }
});

// The design tokens of the service's panel, light and dark.
const TOKENS = {
  '--foreground': ['#172933', '#edf3f3'],
  '--card': ['#ffffff', '#17272e'],
  '--muted': ['#eef5f4', '#203137'],
  '--muted-foreground': ['#65757a', '#91a2a4'],
  '--primary': ['#2e9894', '#3abbb1'],
  '--primary-hover': ['#298985', '#35aca3'],
  '--primary-foreground': ['#f5fefb', '#04191f'],
  '--destructive': ['#ea3b48', '#ff6367'],
  '--success': ['#35aa76', '#47be8b'],
  '--border': ['#dfe6e7', '#2a3a40'],
  '--input': ['#dfe6e7', '#31434a'],
  '--ring': ['#2e9894', '#3abbb1'],
  '--hairline': ['rgba(23, 41, 51, 0.08)', 'rgba(255, 255, 255, 0.08)'],
  '--bar': ['rgba(255, 255, 255, 0.78)', 'rgba(23, 39, 46, 0.78)'],
  '--chip-line': ['rgba(46, 152, 148, 0.35)', 'rgba(58, 187, 177, 0.4)'],
  '--chip-tint': ['rgba(46, 152, 148, 0.08)', 'rgba(58, 187, 177, 0.12)'],
  '--ok-line': ['rgba(53, 170, 118, 0.4)', 'rgba(71, 190, 139, 0.45)'],
  '--ok-tint': ['rgba(53, 170, 118, 0.1)', 'rgba(71, 190, 139, 0.12)'],
  '--err-line': ['rgba(234, 59, 72, 0.4)', 'rgba(255, 99, 103, 0.45)'],
  '--err-tint': ['rgba(234, 59, 72, 0.08)', 'rgba(255, 99, 103, 0.12)'],
  '--scrim': ['rgba(23, 41, 51, 0.32)', 'rgba(0, 0, 0, 0.55)'],
  '--app-gradient-from': ['#def4ed', '#0e1a20'],
  '--app-gradient-via': ['#e9f4f5', '#101d21'],
  '--app-gradient-to': ['#d9effd', '#10222b'],
  '--radius': ['12px', '12px'],
  '--shadow-pop': ['0 18px 44px rgba(23, 41, 51, 0.18)', '0 18px 44px rgba(0, 0, 0, 0.5)'],
};

test('every token takes its value of the colour scheme, and the main page shows one logo', async (t) => {
  for (const [i, colorScheme] of ['light', 'dark'].entries()) {
    const { page } = await openPage(t, '/index.html', { colorScheme });
    const seen = await page.evaluate((names) => {
      const style = getComputedStyle(document.documentElement);
      const logos = [...document.querySelectorAll('img.logo')].filter((img) => getComputedStyle(img).display !== 'none');
      return {
        tokens: Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()])),
        scheme: style.colorScheme,
        logos: logos.map((img) => [img.getAttribute('src'), img.alt]),
      };
    }, Object.keys(TOKENS));
    assert.deepEqual(seen.tokens, Object.fromEntries(Object.entries(TOKENS).map(([n, v]) => [n, v[i]])), colorScheme);
    assert.equal(seen.scheme, colorScheme);
    assert.deepEqual(seen.logos, [[colorScheme === 'dark' ? 'velmora-dark.svg' : 'velmora.svg', 'Velmora']]);
  }
});
