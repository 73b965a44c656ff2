// The page's modules import one another without a cycle: a cycle lets a module run before the
// one it needs has set its bindings, which fails only at some start orders. And each feature
// keeps its modules to itself: a feature is a folder of ui/src/ other than frame/ (the page's
// frame) and core/ (the bridge to the host and the command layer), and its public surface is its
// index.js; no module outside the folder imports any other module of it. The graph is the one
// esbuild follows from the page's entry when it bundles the script.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');
const ENTRY = 'ui/src/main.js';

// module -> the modules it imports, as esbuild resolved them from the entry.
async function importGraph() {
  const { metafile } = await build({
    entryPoints: [ENTRY], absWorkingDir: ROOT, bundle: true, write: false, metafile: true, format: 'esm',
    logLevel: 'silent',
  });
  return new Map(Object.entries(metafile.inputs).map(([path, input]) => [path, input.imports.map((i) => i.path)]));
}

// Every cycle found by a depth-first walk, each as the list of modules around it.
function cyclesOf(graph) {
  const cycles = [];
  const state = new Map(); // module -> "open" while on the walk's path, "done" after
  const path = [];
  const visit = (node) => {
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') cycles.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(node, 'done');
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node);
  return cycles;
}

const SHARED = new Set(['frame', 'core']);

// The feature a module belongs to ("explorer" for ui/src/explorer/view.js), or null for the
// entry and the modules of frame/ and core/.
function featureOf(module) {
  const match = /^ui\/src\/([^/]+)\/./.exec(module);
  return match && !SHARED.has(match[1]) ? match[1] : null;
}

// The imports that reach into another feature past its index.js, as "importer -> imported".
function boundaryViolations(graph) {
  const found = [];
  for (const [from, imports] of graph) {
    for (const to of imports) {
      const feature = featureOf(to);
      if (feature === null || featureOf(from) === feature || to === `ui/src/${feature}/index.js`) continue;
      found.push(`${from} -> ${to}`);
    }
  }
  return found;
}

test('the cycle finder finds a cycle and passes a tree', () => {
  const cyclic = new Map([['a', ['b']], ['b', ['c']], ['c', ['a', 'd']], ['d', []]]);
  assert.deepEqual(cyclesOf(cyclic), [['a', 'b', 'c', 'a']]);
  const tree = new Map([['a', ['b', 'c']], ['b', ['c']], ['c', []]]);
  assert.deepEqual(cyclesOf(tree), []);
});

test('the boundary check passes a feature\'s own imports and its index.js, and finds a reach past it', () => {
  const graph = new Map([
    ['ui/src/main.js', ['ui/src/pins/index.js', 'ui/src/frame/views.js']],
    ['ui/src/pins/index.js', ['ui/src/pins/view.js']],
    ['ui/src/pins/view.js', ['ui/src/explorer/index.js', 'ui/src/pins/model.js', 'ui/src/core/bridge.js']],
    ['ui/src/pins/model.js', ['ui/src/explorer/model.js']],
    ['ui/src/frame/views.js', ['ui/src/trash/markup.js']],
    ['ui/src/explorer/index.js', ['ui/src/explorer/model.js']],
  ]);
  assert.deepEqual(boundaryViolations(graph), [
    'ui/src/pins/model.js -> ui/src/explorer/model.js',
    'ui/src/frame/views.js -> ui/src/trash/markup.js',
  ]);
});

test('the page script has no import cycle, and no module reaches into another feature', async () => {
  const graph = await importGraph();
  assert.ok(graph.has(ENTRY) && graph.size > 20, `the bundle reached ${graph.size} modules`);
  assert.deepEqual(cyclesOf(graph).map((c) => c.join(' -> ')), []);
  assert.deepEqual(boundaryViolations(graph), []);
  // Every feature is reached, and through its index.js.
  const features = new Set([...graph.keys()].map(featureOf).filter((f) => f !== null));
  for (const feature of features) assert.ok(graph.has(`ui/src/${feature}/index.js`), `${feature} has no index.js`);
});
