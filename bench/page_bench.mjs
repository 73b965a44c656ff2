// What the page benchmarks share: the median of a run's figures, milliseconds as text, the report
// of their checks, the start of the page's own entry behind a bridge that answers from memory,
// and the page of a benchmark entry opened in Chromium with its window.bench ready.

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const ms = (v) => `${v.toFixed(1)} ms`;

// BENCH_SMOKE=1 (the suite's smoke run): each benchmark runs once at a small size, so that it is
// seen to run and print its figures; its goals are not judged then.
export const smoke = process.env.BENCH_SMOKE === '1';

// Module code that starts the page as the program does, through its own entry (main.js), signed
// in at once, with a bridge whose commands go to the entry's own `answer(cmd, args)` function
// (a function declaration of the entry; undefined for the plain answer below). `bridge` holds
// further members of the bridge (assetBase). Once it has run, the page shows the application
// with its first listing (that of the path "") rendered.
export function pageStart(bridge = {}) {
  return `
  const account = { email: 'bench@example.com', name: 'bench', root: '/bench', credKind: 'token',
    usedBytes: 0, quotaBytes: 0, usedHuman: '0 B', quotaHuman: '0 B' };
  const plainAnswers = {
    settings_get: {}, default_download_dir: '/tmp', auto_connect: account, usage: { ...account },
    pins_get: { pins: [] }, trash_count: { count: 0 }, trash_list: { entries: [], retention_hours: 72 },
    mount_status: { running: false, client: null, mountPoint: '' },
  };
  window.__CINDERVALE__ = { ...${JSON.stringify(bridge)}, shell: 'bench', listen: () => () => {},
    invoke: async (cmd, args) => {
      const given = await answer(cmd, args);
      return given !== undefined ? given : (plainAnswers[cmd] ?? null);
    } };
  await import('/assets/main.js');
  await new Promise((resolve) => {
    const started = () => !document.getElementById('app').hidden && document.getElementById('loading').hidden;
    const check = () => (started() ? resolve() : setTimeout(check, 10));
    check();
  });
`;
}

// A new 1280x800 page of `browser` on the entry's origin, once it has set up window.bench; the
// page's errors are printed, and fail the run (they are kept in page.problems).
export async function openBenchPage(browser, ui) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.problems = [];
  page.on('pageerror', (e) => {
    console.error('page error:', e.message);
    page.problems.push(e.message);
  });
  await page.goto(ui.origin);
  await page.waitForFunction(() => typeof window.bench === 'object', null, { timeout: 20000 });
  return page;
}

// Prints each [text, ok] goal as "ok" or "FAIL"; true when every one holds. In a smoke run the
// goals are printed but not judged; a [text, ok, 'check'] (what the benchmark saw the page do,
// not a figure) is judged then too.
export function report(checks) {
  for (const [text, ok, kind] of checks) console.log(`${ok ? 'ok    ' : smoke && kind !== 'check' ? 'missed' : 'FAIL  '} ${text}`);
  return checks.every(([, ok, kind]) => ok || (smoke && kind !== 'check'));
}
