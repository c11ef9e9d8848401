// The page and the editor must spell every protocol name the same way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { CHANNEL, CMD, EVT } from '../src/protocol.js';

const root = new URL('../../', import.meta.url);
const header = readFileSync(new URL('source/editor/PageProtocol.h', root), 'utf8');

// namespace -> { name: "text" } as the header declares them.
function headerNames() {
  const out = { '': {} };
  let ns = '';
  for (const line of header.split('\n')) {
    const open = line.match(/^\s*namespace (\w+)\s*$/);
    if (open) ns = open[1];
    if (/^\s*}\s*\/\/ namespace (cmd|evt)/.test(line)) ns = '';
    const decl = line.match(/constexpr const char\* (\w+) = "([^"]*)";/);
    if (decl) (out[ns] ??= {})[decl[1]] = decl[2];
  }
  return out;
}

test('the editor header and the page module list the same names', () => {
  const names = headerNames();
  assert.deepEqual(names[''], { channel: CHANNEL });
  assert.deepEqual(names.cmd, { ...CMD });
  assert.deepEqual(names.evt, { ...EVT });
});

test('no page module or editor source spells a protocol name of its own', () => {
  const quoted = [CHANNEL, ...Object.values(CMD), ...Object.values(EVT)];
  const src = new URL('src/', new URL('../', import.meta.url));
  for (const file of readdirSync(src)) {
    if (!file.endsWith('.js') || file === 'protocol.js') continue;
    const text = readFileSync(new URL(file, src), 'utf8');
    for (const name of quoted) {
      assert.ok(!text.includes(`type: '${name}'`) && !text.includes(`on('${name}'`),
        `${file} spells '${name}'`);
    }
  }
  const bridge = readFileSync(new URL('source/editor/EditorBridge.cpp', root), 'utf8');
  for (const name of quoted) assert.ok(!bridge.includes(`"${name}"`), `EditorBridge.cpp spells "${name}"`);
});
