// The style sheet against what the pages' engine (Chromium 102) lacks. Newer Chromium in these
// tests would hide such faults, so they are checked in the source.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const css = fs.readFileSync(path.resolve(here, '../../web/styles.css'), 'utf8');

// Style rules with the at-rules around them: [{context: ['@media …'], selector, decls: [[prop, value]]}].
function rules(text) {
  const source = text.replace(/\/\*[\s\S]*?\*\//g, '');
  const out = [];
  const stack = [];
  let start = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '{') {
      stack.push(source.slice(start, i).trim());
      start = i + 1;
    } else if (c === '}') {
      const prelude = stack.pop();
      const body = source.slice(start, i);
      if (!prelude.startsWith('@') && !/^(from|to|\d+%)$/.test(prelude)) {
        const decls = body
          .split(';')
          .map((d) => d.trim())
          .filter(Boolean)
          .map((d) => [d.slice(0, d.indexOf(':')).trim(), d.slice(d.indexOf(':') + 1).trim()]);
        out.push({ context: stack.filter((p) => p.startsWith('@')), selector: prelude, decls });
      }
      start = i + 1;
    }
  }
  assert.equal(stack.length, 0, 'braces balance');
  return out;
}

const all = rules(css);

test('every color-mix() is guarded by @supports and has a plain fallback for the same property', () => {
  const mixes = all.flatMap((r) => r.decls.filter(([, v]) => v.includes('color-mix(')).map((d) => [r, d]));
  assert.ok(mixes.length > 0, 'the sheet mixes colours somewhere');
  for (const [rule, [prop]] of mixes) {
    assert.ok(
      rule.context.some((c) => c.startsWith('@supports') && c.includes('color-mix(')),
      `${rule.selector} { ${prop} } sits in @supports (color-mix …)`,
    );
    const outer = rule.context.filter((c) => !c.startsWith('@supports'));
    const fallback = all.find(
      (r) =>
        r.selector === rule.selector &&
        JSON.stringify(r.context) === JSON.stringify(outer) &&
        r.decls.some(([p, v]) => p === prop && !v.includes('color-mix(')),
    );
    assert.ok(fallback, `${rule.selector} { ${prop} } has a fallback outside @supports`);
  }
});

test('::backdrop gets literal colours (it cannot read custom properties there)', () => {
  const backdrops = all.filter((r) => r.selector.includes('::backdrop'));
  assert.ok(backdrops.length > 0);
  for (const rule of backdrops) {
    for (const [prop, value] of rule.decls) assert.ok(!value.includes('var('), `${rule.selector} { ${prop}: ${value} }`);
  }
});

test('no selector needs :has(), which the engine does not know', () => {
  // An unknown selector drops its whole rule there.
  assert.deepEqual(
    all.filter((r) => r.selector.includes(':has(')).map((r) => r.selector),
    [],
  );
});
