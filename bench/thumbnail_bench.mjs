// Thumbnail mode in Chromium: a folder of 10,000 image files opened with every thumbnail already
// in the core's cache, and one screen of scrolling. The page's own document and modules run with
// a bridge that answers the listing from memory and each thumb call with a cached file's path
// on the next turn (as the core answers from its disk cache); the images come from a loopback
// server. Measured: script time from the listing's arrival to the first screen of thumbnails,
// and the script time of a scroll step with the thumbnails of the new rows asked for at once.
// Run by hand: node bench/thumbnail_bench.mjs (BENCH_SMOKE=1: once, 1,000 entries, goals not
// judged).
import { createServer } from 'node:http';
import { png } from '../tests/e2e/fixtures.mjs';
import { launchBrowser, startUiServer } from '../tests/e2e/harness.mjs';
import { median, ms, openBenchPage, pageStart, report, smoke } from './page_bench.mjs';

const RUNS = smoke ? 1 : 7;
const N = smoke ? 1000 : 10000;

const image = png(96, 72, [128, 128, 128]); // the thumbnail of every file
const images = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'max-age=3600' }).end(image));
await new Promise((resolve) => images.listen(0, '127.0.0.1', resolve));
const assetBase = `http://127.0.0.1:${images.address().port}/asset`;

const ENTRY = `
  import { openFolder } from '/assets/explorer/index.js';
  import { listWindow } from '/assets/explorer/list_view.js';
  import { explorerState } from '/assets/explorer/state.js';

  function listing(n, tag) {
    const files = [];
    for (let i = 0; i < n; i += 1) files.push({ name: 'photo-' + i + '.jpg', path: '/bench/' + tag + '/p' + i, type: 'file',
      size: 1000 + i, last_modified: '2024-03-05T09:07:00Z', rel: '/' + tag + '/p' + i });
    return { path: '/bench/' + tag, rel: '/' + tag, folders: [], files };
  }
  const thumbCalls = []; // [time, path]
  let listed = 0; // when the last listing answered
  function answer(cmd, args) {
    if (cmd === 'list') {
      const tag = String(args.path).split('/').pop();
      const reply = listing(tag === 'empty' || tag === '' ? 0 : ${N}, tag);
      listed = performance.now();
      return reply;
    }
    if (cmd === 'thumb') {
      thumbCalls.push([performance.now(), args.path]);
      return new Promise((resolve) => setTimeout(resolve, 0))
        .then(() => '/home/u/.cache/cindervale/thumb/' + args.path.split('/').pop() + '.webp');
    }
    return undefined;
  }
  ${pageStart({ assetBase })}
  explorerState.previewMode = true;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const slotsOnScreen = () => [...document.querySelectorAll('#file-list .file-thumb')].filter((s) => {
    const r = s.getBoundingClientRect();
    return r.bottom > 0 && r.top < innerHeight;
  });
  const allShown = (slots) => slots.every((s) => s.querySelector('img.item-thumb'));
  // Time from t0 until every slot on screen holds its thumbnail.
  function untilShown(t0) {
    return new Promise((resolve) => {
      const check = () => {
        if (!allShown(slotsOnScreen())) return false;
        observer.disconnect();
        resolve(performance.now() - t0);
        return true;
      };
      const observer = new MutationObserver(check);
      observer.observe(document.getElementById('file-list'), { childList: true, subtree: true });
      check();
    });
  }
  let run = 0;
  window.bench = {
    empty: async () => {
      await openFolder('/bench/empty');
      await frame();
    },
    open: async () => {
      run += 1;
      const t0 = performance.now();
      await openFolder('/bench/run' + run);
      const afterListing = performance.now();
      const shown = await untilShown(listed);
      return { shown, written: document.querySelectorAll('#file-list .file-item').length, onScreen: slotsOnScreen().length,
        asked: thumbCalls.filter(([t]) => t >= t0).length, script: afterListing - t0 };
    },
    scroll: async () => {
      const scroller = document.getElementById('app');
      const before = new Set(slotsOnScreen().map((s) => s.dataset.thumb));
      const calls = thumbCalls.length;
      const t0 = performance.now();
      scroller.scrollTop += scroller.clientHeight;
      listWindow().update();
      const script = performance.now() - t0;
      const askedAtOnce = thumbCalls.length - calls;
      const fresh = slotsOnScreen().filter((s) => !before.has(s.dataset.thumb)).length;
      const shown = await untilShown(t0);
      return { script, askedAtOnce, fresh, shown };
    },
  };
`;

const ui = await startUiServer(ENTRY);
const browser = await launchBrowser();
let status = 0;
try {
  const page = await openBenchPage(browser, ui);
  // The page's script time (the renderer's ScriptDuration) over one evaluation.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;
  const timed = async (fn) => {
    const before = await scriptSeconds();
    const result = await page.evaluate(fn);
    return { ...result, scriptTotal: ((await scriptSeconds()) - before) * 1000 };
  };
  await page.evaluate(() => window.bench.empty());
  await page.evaluate(() => window.bench.open()); // warm-up
  const opens = [];
  const scrolls = [];
  for (let i = 0; i < RUNS; i += 1) {
    await page.evaluate(() => window.bench.empty());
    opens.push(await timed(() => window.bench.open()));
    await page.waitForTimeout(200); // the rest of the written slots' answers
    scrolls.push(await timed(() => window.bench.scroll()));
  }
  const first = median(opens.map((o) => o.scriptTotal));
  const firstWall = median(opens.map((o) => o.shown));
  const step = median(scrolls.map((s) => s.script));
  const stepShown = median(scrolls.map((s) => s.shown));
  const o = opens[0];
  const s = scrolls[0];
  console.log(`thumbnail mode, ${N.toLocaleString('en')} entries: first screen of thumbnails after ${ms(first)} of script ` +
    `(${ms(firstWall)} of wall time after the listing arrived; median of ${RUNS}; ${o.written} items written, ` +
    `${o.onScreen} slots on screen, ${o.asked} thumb calls)`);
  console.log(`one screen down: script ${ms(step)} for the step, ${s.askedAtOnce} thumb calls at once for ${s.fresh} new ` +
    `slots on screen, all on screen shown after ${ms(stepShown)} (median of ${RUNS})`);
  const checks = [
    [`first screen of thumbnails after ${ms(first)} of script (under 300 ms)`, first < 300],
    [`scroll step in ${ms(step)} of script (under 50 ms)`, step < 50],
    // The rows that come on screen were written (and asked for) as the margin below the last
    // screen, or are asked in the step itself, at most 8 at a time.
    [`new rows on screen (${s.fresh}) shown after ${ms(stepShown)}, ${s.askedAtOnce} calls in the step itself (at most 8)`,
      s.fresh > 0 && s.askedAtOnce <= 8 && stepShown < 1000],
    [`only the written slots asked for (${o.asked} calls for ${o.written} items)`, o.asked <= o.written],
  ];
  if (page.problems.length > 0) throw new Error(`the page failed: ${page.problems.join('; ')}`);
  status = report(checks) ? 0 : 1;
} catch (e) {
  console.error(`thumbnail_bench could not run: ${e.message}`);
  status = 2;
} finally {
  await browser.close();
  await ui.stop();
  images.close();
}
process.exit(status);
