// Thumbnail mode in Chromium: a folder of 10,000 image files opened with every thumbnail already
// in the core's cache, and one screen of scrolling. The page's own document and modules run with
// a bridge that answers the listing from memory and each thumb call with a cached file's path
// on the next turn (as the core answers from its disk cache); the images come from a loopback
// server. Measured: script time from the listing's arrival to the first screen of thumbnails,
// and the script time of a scroll step with the thumbnails of the new rows asked for at once;
// checked: every written slot asked for once and shown. Run by hand: node
// bench/thumbnail_bench.mjs (BENCH_SMOKE=1: once, 1,000 entries, goals not judged, the checks
// still).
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
  // The listing of the folder being opened, built beforehand and answered when the benchmark
  // lets it arrive (release).
  let held = null; // { reply, resolve }
  function answer(cmd, args) {
    if (cmd === 'list') {
      const tag = String(args.path).split('/').pop();
      if (held && held.reply.path === args.path) return new Promise((resolve) => { held.resolve = () => resolve(held.reply); });
      return listing(tag === 'empty' || tag === '' ? 0 : ${N}, tag);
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
  // The element that scrolls the list: the explorer's body below its bars, or the document in a
  // narrow window.
  const scrollerOf = () => {
    const main = document.querySelector('#app .main');
    return main && main.scrollHeight > main.clientHeight ? main : document.scrollingElement;
  };
  // The slots the user sees: inside the scroller's visible box, not under the bars above it.
  const slotsOnScreen = () => {
    const scroller = scrollerOf();
    const box = scroller === document.scrollingElement ? { top: 0, bottom: innerHeight } : scroller.getBoundingClientRect();
    const top = Math.max(0, box.top);
    const bottom = Math.min(innerHeight, box.bottom);
    return [...document.querySelectorAll('#file-list .file-thumb')].filter((s) => {
      const r = s.getBoundingClientRect();
      return r.bottom > top && r.top < bottom;
    });
  };
  const allShown = (slots) => slots.every((s) => s.querySelector('img.item-thumb'));
  // Time from t0 until every slot on screen holds its thumbnail; an error when some are still
  // without one after 10 s (the page did not ask for them).
  function untilShown(t0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!allShown(slotsOnScreen())) return false;
        observer.disconnect();
        clearTimeout(timer);
        resolve(performance.now() - t0);
        return true;
      };
      const observer = new MutationObserver(check);
      const timer = setTimeout(() => {
        observer.disconnect();
        const missing = slotsOnScreen().filter((slot) => !slot.querySelector('img.item-thumb')).length;
        reject(new Error(missing + ' slots on screen still without their thumbnail after 10 s'));
      }, 10000);
      observer.observe(document.getElementById('file-list'), { childList: true, subtree: true });
      check();
    });
  }
  let run = 0;
  let opening = null;
  let callsBefore = 0; // thumb calls before the opening
  window.bench = {
    empty: async () => {
      await openFolder('/bench/empty');
      await frame();
    },
    // Opens the next folder up to the call for its listing, which waits for release().
    begin: async () => {
      run += 1;
      held = { reply: listing(${N}, 'run' + run), resolve: null };
      callsBefore = thumbCalls.length;
      opening = openFolder(held.reply.path);
      await frame();
      if (!held.resolve) throw new Error('the folder was not asked for');
    },
    // The listing arrives: the time until every slot on screen shows its thumbnail.
    release: async () => {
      const t0 = performance.now();
      held.resolve();
      await opening;
      held = null;
      const shown = await untilShown(t0);
      return { shown, written: document.querySelectorAll('#file-list .file-item').length, onScreen: slotsOnScreen().length,
        asked: thumbCalls.length - callsBefore };
    },
    // Once the calls have settled: the thumb calls since the opening, those for items not
    // written now, those for a path asked before, and the written slots without their thumbnail.
    settled: () => {
      const written = new Set([...document.querySelectorAll('#file-list .file-item')].map((el) => el.dataset.path));
      const paths = thumbCalls.slice(callsBefore).map(([, path]) => path);
      return { asked: paths.length, strays: paths.filter((path) => !written.has(path)).length,
        repeated: paths.length - new Set(paths).size,
        unshown: [...document.querySelectorAll('#file-list .file-thumb')].filter((slot) => !slot.querySelector('img.item-thumb')).length };
    },
    scroll: async () => {
      const scroller = scrollerOf();
      const from = scroller.scrollTop;
      const before = new Set(slotsOnScreen().map((s) => s.dataset.thumb));
      const writtenBefore = new Set([...document.querySelectorAll('#file-list .file-thumb')].map((s) => s.dataset.thumb));
      const calls = thumbCalls.length;
      const t0 = performance.now();
      scroller.scrollTop += scroller.clientHeight;
      listWindow().update();
      const script = performance.now() - t0;
      const askedAtOnce = thumbCalls.length - calls;
      const fresh = slotsOnScreen().filter((s) => !before.has(s.dataset.thumb)).length;
      const wrote = [...document.querySelectorAll('#file-list .file-thumb')].filter((s) => !writtenBefore.has(s.dataset.thumb)).length;
      const shown = await untilShown(t0);
      return { script, askedAtOnce, fresh, wrote, shown, moved: scroller.scrollTop - from };
    },
  };
`;

const ui = await startUiServer(ENTRY);
const browser = await launchBrowser();
let status = 0;
try {
  const page = await openBenchPage(browser, ui);
  // The page's script time over one evaluation, from a CPU profile sampled every 0.1 ms: the
  // samples in script (garbage collection included) whose stack holds nothing of the
  // benchmark's entry (its bridge and its checks). The renderer's ScriptDuration metric would
  // not do: it leaves out script run from an evaluation and the promise jobs that follow it.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  const entryUrl = `${ui.origin}/entry.js`;
  const pageScriptMs = ({ nodes, samples, timeDeltas, startTime, endTime }) => {
    const byId = new Map(nodes.map((n) => [n.id, n]));
    const parent = new Map();
    for (const n of nodes) for (const c of n.children ?? []) parent.set(c, n.id);
    const counted = new Map();
    const isPage = (id) => {
      if (!counted.has(id)) {
        const { functionName, url } = byId.get(id).callFrame;
        const up = parent.get(id);
        let yes = false; // the root and the benchmark's own frames
        if (up !== undefined && url !== entryUrl) {
          yes = parent.has(up) ? isPage(up) : !['(idle)', '(program)'].includes(functionName);
        }
        counted.set(id, yes);
      }
      return counted.get(id);
    };
    // Each sample stands for the time up to the next one.
    let at = startTime;
    const times = timeDeltas.map((d) => (at += d));
    let us = 0;
    for (let i = 0; i < samples.length; i += 1) {
      if (isPage(samples[i])) us += (i + 1 < samples.length ? times[i + 1] : endTime) - times[i];
    }
    return us / 1000;
  };
  const profiled = async (fn) => {
    await cdp.send('Profiler.start');
    const result = await page.evaluate(fn);
    const { profile } = await cdp.send('Profiler.stop');
    return { ...result, scriptTotal: pageScriptMs(profile) };
  };
  const opening = async () => {
    await page.evaluate(() => window.bench.empty());
    await page.evaluate(() => window.bench.begin());
    return profiled(() => window.bench.release());
  };
  await opening(); // warm-up
  const opens = [];
  const scrolls = [];
  for (let i = 0; i < RUNS; i += 1) {
    opens.push(await opening());
    await page.waitForTimeout(200); // the rest of the written slots' answers
    opens[i].settled = await page.evaluate(() => window.bench.settled());
    scrolls.push(await page.evaluate(() => window.bench.scroll()));
    await page.waitForTimeout(200); // the answers for the slots the step wrote
    scrolls[i].settled = await page.evaluate(() => window.bench.settled());
  }
  // A step that moves nothing, brings no new slot on screen or writes no new row measured
  // nothing: the run failed.
  for (const { moved, fresh, wrote } of scrolls) {
    if (!(moved > 0) || fresh === 0 || wrote === 0) {
      throw new Error(`a scroll step moved the list ${moved} px, showed ${fresh} new slots and wrote ${wrote}`);
    }
  }
  const first = median(opens.map((o) => o.scriptTotal));
  const most = (list, key) => Math.max(...list.map((x) => x.settled[key]));
  const firstWall = median(opens.map((o) => o.shown));
  const step = median(scrolls.map((s) => s.script));
  const stepShown = median(scrolls.map((s) => s.shown));
  const o = opens[0];
  const s = scrolls[0];
  console.log(`thumbnail mode, ${N.toLocaleString('en')} entries: first screen of thumbnails after ${ms(first)} of script ` +
    `(${ms(firstWall)} of wall time after the listing arrived; median of ${RUNS}; ${o.written} items written, ` +
    `${o.onScreen} slots on screen, ${o.asked} thumb calls by then, ${o.settled.asked} in all)`);
  console.log(`one screen down: script ${ms(step)} for the step, ${s.askedAtOnce} thumb calls at once for ${s.fresh} new ` +
    `slots on screen and ${s.wrote} slots written, all on screen shown after ${ms(stepShown)} (median of ${RUNS})`);
  const checks = [
    [`first screen of thumbnails after ${ms(first)} of script (under 300 ms)`, first < 300],
    [`scroll step in ${ms(step)} of script (under 50 ms)`, step < 50],
    // The rows that come on screen were written (and asked for) as the margin below the last
    // screen, or are asked in the step itself, at most 8 at a time.
    [`new rows on screen (${s.fresh}) shown after ${ms(stepShown)}, ${s.askedAtOnce} calls in the step itself (at most 8)`,
      s.fresh > 0 && s.askedAtOnce <= 8 && stepShown < 1000],
    // What the page did, judged in the smoke run too.
    [`only the written slots asked for, each once, and all shown (${o.settled.asked} calls for ${o.written} items, ` +
      `${most(opens, 'strays')} for items not written, ${most(opens, 'repeated')} twice, ${most(opens, 'unshown')} without)`,
      ['strays', 'repeated', 'unshown'].every((key) => most(opens, key) === 0) && o.settled.asked <= o.written, 'check'],
    [`every written slot shows its thumbnail after the step (${most(scrolls, 'unshown')} without), ` +
      `none asked twice (${most(scrolls, 'repeated')})`, most(scrolls, 'unshown') === 0 && most(scrolls, 'repeated') === 0, 'check'],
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
