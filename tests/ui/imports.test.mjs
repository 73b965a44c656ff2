// The page's modules import one another without a cycle: a cycle lets a module run before the
// one it needs has set its bindings, which fails only at some start orders. The graph is the one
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

test('the cycle finder finds a cycle and passes a tree', () => {
  const cyclic = new Map([['a', ['b']], ['b', ['c']], ['c', ['a', 'd']], ['d', []]]);
  assert.deepEqual(cyclesOf(cyclic), [['a', 'b', 'c', 'a']]);
  const tree = new Map([['a', ['b', 'c']], ['b', ['c']], ['c', []]]);
  assert.deepEqual(cyclesOf(tree), []);
});

test('the page script has no import cycle', async () => {
  const graph = await importGraph();
  assert.ok(graph.has(ENTRY) && graph.size > 20, `the bundle reached ${graph.size} modules`);
  assert.deepEqual(cyclesOf(graph).map((c) => c.join(' -> ')), []);
});
