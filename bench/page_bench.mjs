// What the page benchmarks share: the median of a run's figures, milliseconds as text, the report
// of their checks, and the page of a benchmark entry opened in Chromium with its window.bench
// ready.

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const ms = (v) => `${v.toFixed(1)} ms`;

// A new 1280x800 page of `browser` on the entry's origin, once it has set up window.bench; the
// page's errors are printed.
export async function openBenchPage(browser, ui) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(ui.origin);
  await page.waitForFunction(() => typeof window.bench === 'object');
  return page;
}

// Prints each [text, ok] check as "ok" or "FAIL"; true when every one holds.
export function report(checks) {
  for (const [text, ok] of checks) console.log(`${ok ? 'ok  ' : 'FAIL'} ${text}`);
  return checks.every(([, ok]) => ok);
}
