// Explorer rendering in Chromium: the time from openFolder to a rendered list of 1,000 and of
// 10,000 entries, the time of a jump to the list's end, and the time of a selection change in the
// 10,000 list. The page's own document and modules run with a bridge that answers the listing
// from memory, so only the page's work is measured. Beside it, in a second page of the same
// document and style sheets as the program shows them, a minimal renderer writes the same
// listing: the slice on screen through the page's own item markup, from a layout measured once,
// and on a scroll the slice there. Program and reference run in turn and each figure is a
// median; the opening and the jump to the end are judged against the reference. Run by hand:
// node bench/explorer_bench.mjs (BENCH_SMOKE=1: once, at 100 and 1,000 entries, goals not judged).
import { launchBrowser, startUiServer } from '../tests/e2e/harness.mjs';
import { median, ms, openBenchPage, pageStart, report, smoke } from './page_bench.mjs';

const RUNS = smoke ? 1 : 15;
const SIZES = smoke ? [100, 1000] : [1000, 10000];
const EXTS = ['txt', 'jpg', 'pdf', 'mp4', 'zip', 'docx', 'js', 'xlsx'];

const ENTRY = `
  import { openFolder } from '/assets/explorer/index.js';
  import { explorerState } from '/assets/explorer/state.js';
  import { measureLayout, windowRange } from '/assets/explorer/list_window.js';
  import { renderCard } from '/assets/explorer/markup.js';

  // A listing of n entries: a tenth folders, the rest files of several kinds.
  function listing(n) {
    const folders = [];
    const files = [];
    const exts = ${JSON.stringify(EXTS)};
    for (let i = 0; i < n; i += 1) {
      if (i % 10 === 0) folders.push({ name: 'フォルダ ' + i, path: '/bench/' + n + '/d' + i, type: 'folder', size: i * 10,
        empty: false, file_count: 3, folder_count: 1, last_modified: '2024-03-05T09:07:00Z', rel: '/' + n + '/d' + i });
      else files.push({ name: 'file-' + i + '.' + exts[i % exts.length], path: '/bench/' + n + '/f' + i, type: 'file',
        size: i * 1234, last_modified: '2024-03-05T09:07:00Z', rel: '/' + n + '/f' + i });
    }
    return { path: '/bench/' + n, rel: '/' + n, folders, files };
  }
  const answers = new Map();
  function answer(cmd, args) {
    if (cmd !== 'list') return undefined;
    const n = Number(String(args.path).split('/').pop()) || 0;
    if (!answers.has(n)) answers.set(n, listing(n));
    return structuredClone(answers.get(n));
  }
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // The next frame's work, from its first animation frame callback to the task after it (the
  // page's callbacks, style, layout and paint), without the wait for the frame.
  const frameWork = () => new Promise((resolve) => requestAnimationFrame(() => {
    const t = performance.now();
    setTimeout(() => resolve(performance.now() - t), 0);
  }));
  // What a rendering cost: its script and the layout it needs now, and the next frame's work.
  async function rendering(render) {
    const t0 = performance.now();
    await render();
    const script = performance.now() - t0;
    document.getElementById('file-list').getBoundingClientRect();
    const laidOut = performance.now() - t0;
    return { script, work: laidOut + (await frameWork()), written: document.getElementById('file-list').children.length };
  }
  // The element that scrolls the list: the list's area, or the document in a narrow window.
  const scrollerOf = () => {
    const main = document.querySelector('#app .main');
    return main && main.scrollHeight > main.clientHeight ? main : document.scrollingElement;
  };
  // Runs one step to the end of the list and back: the work of the two frames that draw the end
  // (the scroll's handling comes in the first), and the name of the last item written there.
  async function jumpToEnd() {
    const scroller = scrollerOf();
    await frame();
    scroller.scrollTop = scroller.scrollHeight;
    const ms = (await frameWork()) + (await frameWork());
    const last = document.getElementById('file-list').lastElementChild;
    scroller.scrollTop = 0;
    await frame();
    await frame();
    return { ms, lastName: last?.dataset.name ?? '' };
  }

  if (location.search === '?reference') {
    // The minimal renderer: no state but the entries and the layout of each view.
    const list = () => document.getElementById('file-list');
    const layouts = {};
    let entries = [];
    let view = 'grid';
    let restTop = 0;
    const classOf = (v) => (v === 'list' ? 'list-view' : 'grid-view');
    const write = (offset) => {
      const { columns, pitch } = layouts[view];
      const { first, end } = windowRange(entries.length, columns, pitch, offset, window.innerHeight);
      const parts = [];
      for (let i = first; i < end; i += 1) parts.push(renderCard(entries[i]));
      const el = list();
      el.style.paddingTop = Math.floor(first / columns) * pitch + 'px';
      el.style.paddingBottom = Math.max(0, Math.ceil(entries.length / columns) - Math.ceil(end / columns)) * pitch + 'px';
      el.innerHTML = parts.join('');
    };
    let pending = 0;
    document.addEventListener('scroll', () => {
      if (pending || entries.length === 0) return;
      pending = requestAnimationFrame(() => {
        pending = 0;
        write(-list().getBoundingClientRect().top);
      });
    }, { capture: true, passive: true });
    window.bench = {
      // Takes the program's document as it shows it (its list emptied) and measures each view.
      adopt: async (snapshot) => {
        for (const [name, value] of snapshot.html) document.documentElement.setAttribute(name, value);
        for (const [name, value] of snapshot.body) document.body.setAttribute(name, value);
        document.body.innerHTML = snapshot.markup;
        await frame();
        const sample = await answer('list', { path: '/bench/1000' });
        const all = [...sample.folders, ...sample.files];
        for (const v of ['grid', 'list']) {
          list().className = classOf(v);
          list().innerHTML = all.slice(0, 48).map((e) => renderCard(e)).join('');
          layouts[v] = measureLayout(list());
        }
        restTop = list().getBoundingClientRect().top;
        list().innerHTML = '';
        await frame();
        return layouts;
      },
      prepare: async (n) => { await answer('list', { path: '/bench/' + n }); },
      open: async (n, v) => {
        entries = [];
        list().innerHTML = '';
        list().style.paddingBottom = '';
        await frame();
        return rendering(async () => {
          const got = await answer('list', { path: '/bench/' + n });
          entries = [...got.folders, ...got.files];
          view = v;
          list().className = classOf(v);
          write(-restTop);
        });
      },
      toEnd: jumpToEnd,
    };
  } else {
  ${pageStart()}

  window.bench = {
    // The document as the program shows it, its list emptied, for the reference renderer.
    snapshot: () => {
      const body = document.body.cloneNode(true);
      const fileList = body.querySelector('#file-list');
      fileList.innerHTML = '';
      fileList.removeAttribute('style');
      const attrs = (el) => [...el.attributes].map((a) => [a.name, a.value]);
      return { html: attrs(document.documentElement), body: attrs(document.body), markup: body.innerHTML };
    },
    // Warms the listing cache so that its building is not counted.
    prepare: async (n) => { await window.__CINDERVALE__.invoke('list', { path: '/bench/' + n }); },
    // Script time of openFolder (its listing answers at once) and its whole work (see rendering).
    open: async (n, view) => {
      explorerState.view = view;
      await openFolder('/bench/empty/0');
      await frame();
      return rendering(() => openFolder('/bench/' + n));
    },
    // Scrolls to the end: the last entry must be written there; answers the time of that step.
    toEnd: jumpToEnd,
    // A plain click and a Shift click far away: script time of each and the time to the next frame.
    select: async () => {
      const items = document.getElementById('file-list').children; // the written slice
      const click = (el, shiftKey) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey }));
      const out = [];
      for (const [el, shift] of [[items[2], false], [items[items.length - 3], true], [items[10], false]]) {
        const t0 = performance.now();
        click(el, shift);
        const script = performance.now() - t0;
        await frame();
        out.push({ script, frame: performance.now() - t0, selected: explorerState.selected.size });
      }
      return out;
    },
  };
  }
`;

const [SMALL, LARGE] = SIZES;
const count = (n) => n.toLocaleString('en');
const ui = await startUiServer(ENTRY);
const browser = await launchBrowser();
let status = 0;
try {
  const page = await openBenchPage(browser, ui);
  await page.evaluate(async (n) => { await window.bench.prepare(n); await window.bench.open(n, 'grid'); }, SMALL);
  const reference = await openBenchPage(browser, { origin: `${ui.origin}/?reference` });
  await reference.evaluate((shown) => window.bench.adopt(shown), await page.evaluate(() => window.bench.snapshot()));
  const sides = [['program', page], ['reference', reference]];
  const results = {};
  const ratio = (key, figure) => results[key].program[figure] / results[key].reference[figure];
  for (const view of ['grid', 'list']) {
    for (const n of SIZES) {
      const key = `${view}-${n}`;
      const opens = { program: [], reference: [] };
      const ends = { program: [], reference: [] };
      const lastName = `file-${n - 1}.${EXTS[(n - 1) % EXTS.length]}`;
      for (const [, p] of sides) await p.evaluate((size) => window.bench.prepare(size), n);
      // In turn, so that a change of the machine's load falls on both alike.
      for (let i = 0; i < RUNS; i += 1) {
        for (const [side, p] of sides) opens[side].push(await p.evaluate(([size, v]) => window.bench.open(size, v), [n, view]));
      }
      for (let i = 0; i < RUNS; i += 1) {
        for (const [side, p] of sides) {
          const end = await p.evaluate(() => window.bench.toEnd());
          if (end.lastName !== lastName) throw new Error(`the end of the ${n} list (${side}) shows ${end.lastName}, not ${lastName}`);
          ends[side].push(end.ms);
        }
      }
      results[key] = {};
      for (const [side] of sides) {
        results[key][side] = { script: median(opens[side].map((r) => r.script)),
          work: median(opens[side].map((r) => r.work)),
          end: median(ends[side]), written: opens[side][0].written };
      }
      const { program: pr, reference: rf } = results[key];
      console.log(`openFolder ${view} ${String(n).padStart(6)} entries: script ${ms(pr.script)}, with layout and frame ${ms(pr.work)}` +
        ` (${pr.written} items written); reference ${ms(rf.script)}, ${ms(rf.work)} (${rf.written} written); ` +
        `${ratio(key, 'work').toFixed(2)}× (median of ${RUNS})`);
      console.log(`to the end  ${view} ${String(n).padStart(6)} entries: ${ms(pr.end)}; reference ${ms(rf.end)}; ` +
        `${ratio(key, 'end').toFixed(2)}× (median of ${RUNS})`);
    }
  }
  const clicks = [];
  for (let i = 0; i < RUNS; i += 1) clicks.push(...(await page.evaluate(() => window.bench.select())));
  const selScript = median(clicks.map((c) => c.script));
  const selFrame = median(clicks.map((c) => c.frame));
  const selWorst = Math.max(...clicks.map((c) => c.script));
  console.log(`selection change in the ${count(LARGE)} list: script ${ms(selScript)} (worst ${ms(selWorst)}), ` +
    `to the next frame ${ms(selFrame)}`);
  for (const [side, p] of sides) {
    if (p.problems.length > 0) throw new Error(`the ${side} page failed: ${p.problems.join('; ')}`);
  }

  const checks = [];
  for (const view of ['grid', 'list']) {
    const large = `${view}-${LARGE}`;
    const growth = results[large].program.script / results[`${view}-${SMALL}`].program.script;
    checks.push([`${view}: ${count(LARGE)} / ${count(SMALL)} entries = ${growth.toFixed(1)}× (at most 12×)`, growth <= 12]);
    checks.push([`${view}: ${count(LARGE)} entries in ${ms(results[large].program.script)} of script (under 300 ms)`,
      results[large].program.script < 300]);
    checks.push([`${view}: opening ${count(LARGE)} entries ${ratio(large, 'work').toFixed(2)}× the reference (at most 1.2×)`,
      ratio(large, 'work') <= 1.2]);
    checks.push([`${view}: to the end of ${count(LARGE)} entries ${ratio(large, 'end').toFixed(2)}× the reference (at most 1.3×)`,
      ratio(large, 'end') <= 1.3]);
  }
  checks.push([`selection change ${ms(selScript)} of script (under 16 ms)`, selScript < 16]);
  status = report(checks) ? 0 : 1;
} catch (e) {
  console.error(`explorer_bench could not run: ${e.message}`);
  status = 2;
} finally {
  await browser.close();
  await ui.stop();
}
process.exit(status);
