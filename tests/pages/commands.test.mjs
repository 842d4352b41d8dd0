// The pages call commands by name: every call must name a command of the router's table and pass
// the argument that command reads, so a renamed command or argument fails here, not in the field.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const table = fs.readFileSync(path.join(root, 'src/shell/command_table.cpp'), 'utf8');
// Rows read {"name", K::Kind, "argument", ...}; the argument is empty for commands without one.
const COMMANDS = new Map([...table.matchAll(/\{"(\w+)",\s*K::\w+,\s*"(\w*)"/g)].map((m) => [m[1], m[2]]));

function callsIn(file) {
  const source = fs.readFileSync(path.join(root, 'web', file), 'utf8');
  return [...source.matchAll(/invoke\('(\w+)'(?:,\s*\{\s*(\w+))?/g)].map((m) => ({ file, command: m[1], argument: m[2] ?? '' }));
}

test('every command a page calls is in the router table, with the argument it reads', () => {
  assert.equal(COMMANDS.size, 23, 'the table was read');
  const calls = ['main.js', 'settings.js', 'common.js'].flatMap(callsIn);
  assert.ok(calls.length > 20, 'the pages were read');
  for (const call of calls) {
    assert.ok(COMMANDS.has(call.command), `${call.file}: ${call.command} is not a command`);
    assert.equal(call.argument, COMMANDS.get(call.command), `${call.file}: the argument of ${call.command}`);
  }
  // And no command is left without a caller.
  const called = new Set(calls.map((c) => c.command));
  assert.deepEqual([...COMMANDS.keys()].filter((c) => !called.has(c)), []);
});
