// Explorer rendering in Chromium: the time from openFolder to a rendered list of 1,000 and of
// 10,000 entries, and the time of a selection change in the 10,000 list. The page's own document
// and modules run with a bridge that answers the listing from memory, so only the page's work is
// measured. Run by hand: node bench/explorer_bench.mjs (BENCH_SMOKE=1: once, at 100 and 1,000
// entries, goals not judged).
import { launchBrowser, startUiServer } from '../tests/e2e/harness.mjs';
import { median, ms, openBenchPage, pageStart, report, smoke } from './page_bench.mjs';

const RUNS = smoke ? 1 : 7;
const SIZES = smoke ? [100, 1000] : [1000, 10000];
const EXTS = ['txt', 'jpg', 'pdf', 'mp4', 'zip', 'docx', 'js', 'xlsx'];

const ENTRY = `
  import { openFolder } from '/assets/explorer/index.js';
  import { explorerState } from '/assets/explorer/state.js';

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
  ${pageStart()}
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  window.bench = {
    // Warms the listing cache so that its building is not counted.
    prepare: async (n) => { await window.__CINDERVALE__.invoke('list', { path: '/bench/' + n }); },
    // Script time of openFolder (its listing answers at once) and the time until the next frame.
    open: async (n, view) => {
      explorerState.view = view;
      await openFolder('/bench/empty/0');
      await frame();
      const t0 = performance.now();
      await openFolder('/bench/' + n);
      const script = performance.now() - t0;
      document.getElementById('file-list').getBoundingClientRect();
      await frame();
      return { script, frame: performance.now() - t0, written: document.querySelectorAll('#file-list .file-item').length };
    },
    // Scrolls to the end: the last entry must be written there; answers the time of that step.
    toEnd: async () => {
      const scroller = document.getElementById('app');
      const t0 = performance.now();
      scroller.scrollTop = scroller.scrollHeight;
      await frame();
      await frame();
      const last = document.getElementById('file-list').lastElementChild;
      scroller.scrollTop = 0;
      await frame();
      return { ms: performance.now() - t0, lastName: last?.dataset.name ?? '' };
    },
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
`;

const [SMALL, LARGE] = SIZES;
const count = (n) => n.toLocaleString('en');
const ui = await startUiServer(ENTRY);
const browser = await launchBrowser();
let status = 0;
try {
  const page = await openBenchPage(browser, ui);
  await page.evaluate(async (n) => { await window.bench.prepare(n); await window.bench.open(n, 'grid'); }, SMALL);
  const results = {};
  for (const view of ['grid', 'list']) {
    for (const n of SIZES) {
      await page.evaluate((size) => window.bench.prepare(size), n);
      const runs = [];
      for (let i = 0; i < RUNS; i += 1) runs.push(await page.evaluate(([size, v]) => window.bench.open(size, v), [n, view]));
      const end = await page.evaluate(() => window.bench.toEnd());
      const lastName = `file-${n - 1}.${EXTS[(n - 1) % EXTS.length]}`;
      if (end.lastName !== lastName) throw new Error(`the end of the ${n} list shows ${end.lastName}, not ${lastName}`);
      results[`${view}-${n}`] = { script: median(runs.map((r) => r.script)), frame: median(runs.map((r) => r.frame)) };
      console.log(`openFolder ${view} ${String(n).padStart(6)} entries: script ${ms(results[`${view}-${n}`].script)}, ` +
        `to the next frame ${ms(results[`${view}-${n}`].frame)} (median of ${RUNS}; ${runs[0].written} items written)`);
    }
  }
  const clicks = [];
  for (let i = 0; i < RUNS; i += 1) clicks.push(...(await page.evaluate(() => window.bench.select())));
  const selScript = median(clicks.map((c) => c.script));
  const selFrame = median(clicks.map((c) => c.frame));
  const selWorst = Math.max(...clicks.map((c) => c.script));
  console.log(`selection change in the ${count(LARGE)} list: script ${ms(selScript)} (worst ${ms(selWorst)}), ` +
    `to the next frame ${ms(selFrame)}`);
  if (page.problems.length > 0) throw new Error(`the page failed: ${page.problems.join('; ')}`);

  const checks = [];
  for (const view of ['grid', 'list']) {
    const ratio = results[`${view}-${LARGE}`].script / results[`${view}-${SMALL}`].script;
    checks.push([`${view}: ${count(LARGE)} / ${count(SMALL)} entries = ${ratio.toFixed(1)}× (at most 12×)`, ratio <= 12]);
    checks.push([`${view}: ${count(LARGE)} entries in ${ms(results[`${view}-${LARGE}`].script)} of script (under 300 ms)`,
      results[`${view}-${LARGE}`].script < 300]);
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
