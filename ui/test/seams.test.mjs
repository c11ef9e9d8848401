// The page's module seams: one backend talks to what plays, the page's engine knows nothing of
// the views, and no two modules import each other round a cycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = fileURLToPath(new URL('../src/', import.meta.url));

// module path (relative to src) -> the src modules it imports
function importGraph() {
  const graph = new Map();
  const walk = dir => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith('.js')) {
        const text = readFileSync(path, 'utf8');
        const targets = [...text.matchAll(/^\s*import\s+(?:[^'"]*?\s+from\s+)?'(\.{1,2}\/[^']+)'/gm)]
          .map(m => relative(src, join(dirname(path), m[1])));
        graph.set(relative(src, path), targets);
      }
    }
  };
  walk(src);
  return graph;
}

test('only the backend sends and listens on the bridge; main.js only asks whether there is one', () => {
  const graph = importGraph();
  const users = [...graph].filter(([, targets]) => targets.includes('bridge.js')).map(([file]) => file).sort();
  assert.deepEqual(users, ['backend.js', 'main.js']);
  assert.match(readFileSync(join(src, 'main.js'), 'utf8'), /import \{ bridgePresent \} from '\.\/bridge\.js';/);
});

test('the page\'s engine imports none of the page\'s views and no backend', () => {
  const allowed = /^(engine\/|generated\/|params\.js$|format\.js$|perfmath\.js$|tuning\.js$)/;
  for (const [file, targets] of importGraph()) {
    if (!file.startsWith('engine/')) continue;
    for (const target of targets) assert.match(target, allowed, `${file} imports ${target}`);
  }
});

test('no module imports itself back through others', () => {
  const graph = importGraph();
  const state = new Map(); // 1: on the current path, 2: done
  const visit = (file, path) => {
    if (state.get(file) === 2) return;
    assert.notEqual(state.get(file), 1, `import cycle: ${[...path, file].join(' -> ')}`);
    state.set(file, 1);
    for (const target of graph.get(file) ?? []) visit(target, [...path, file]);
    state.set(file, 2);
  };
  for (const file of graph.keys()) visit(file, []);
});
