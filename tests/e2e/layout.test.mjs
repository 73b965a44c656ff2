// The explorer's layout as a user meets it, in Chromium against the development host (the real
// core) and the test service: a folder much taller than the window keeps its selection bar and
// detail panel on screen and brings items into view clear of the bars around the list, a deep
// path keeps the folder shown in the breadcrumb's view, and a listing under way shows only its
// loading state.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { openPage, uncovered } from './harness.mjs';
import { item, selectedNames, textOf, waitText } from './locators.mjs';
import { browserAndService, freshHost, signedInPage } from './session.mjs';

const many = (prefix, n) =>
  Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}-${String(i + 1).padStart(3, '0')}.txt`, 'x'.repeat(i + 1)]));

const DEEP = 'deep/level1/level2/level3/level4/level5/level6';
const ACCOUNTS = {
  tall: many('c', 300),
  hits: many('h', 300),
  deep: { [`${DEEP}/x.txt`]: 'x', 'top.txt': 't' },
  waits: { 'full.txt': 'f', 'box/in.txt': 'i' },
};
const accountList = Object.entries(ACCOUNTS).map(([name, files]) => ({
  email: `${name}@example.com`, password: `pw-${name}`, name, tokens: [`tok-${name}`], files,
}));

const rig = browserAndService(accountList);

const signedIn = (t, account, page) => signedInPage(t, rig.browser, rig.service.url, `tok-${account}`, { page });

// The page's box of an element: {top, bottom, left, right}, or null when it is not displayed.
const boxOf = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  if (!el || el.getClientRects().length === 0) return null;
  const r = el.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
}, selector);

// Fails unless the element lies wholly inside the window, below the title bar.
async function assertOnScreen(page, selector, what) {
  const box = await boxOf(page, selector);
  const { width, height } = page.viewportSize();
  assert.ok(box, `${what}: not displayed`);
  assert.ok(box.top >= 40 && box.bottom <= height && box.left >= 0 && box.right <= width,
    `${what} lies outside the window: ${JSON.stringify(box)}`);
}

// The bars that lie around or over the list, for an item brought into view to keep clear of.
const BARS = ['.app-titlebar', '#app .topbar', '#app .toolbar', '#app .statusbar', '#selection-bar'];

// Fails unless the item of this name lies in the window and overlaps none of the bars shown.
async function assertClear(page, name, what) {
  const selector = `#file-list .file-item[data-name="${name}"]`;
  await assertOnScreen(page, selector, what);
  const box = await boxOf(page, selector);
  for (const bar of BARS) {
    const b = await boxOf(page, bar);
    if (!b) continue;
    const overlaps = box.top < b.bottom && b.top < box.bottom && box.left < b.right && b.left < box.right;
    assert.ok(!overlaps, `${what}: ${name} ${JSON.stringify(box)} lies under ${bar} ${JSON.stringify(b)}`);
  }
}

// Scrolls the list with the mouse wheel over it, as a user does, and lets the list follow.
async function wheel(page, dy) {
  const { width, height } = page.viewportSize();
  await page.mouse.move(width / 2, height / 2);
  await page.mouse.wheel(0, dy);
  await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  await page.waitForTimeout(150);
}

// The name of the item nearest to the middle of the window.
const middleItem = (page) => page.evaluate(() => {
  let best = null;
  let distance = Infinity;
  for (const el of document.querySelectorAll('#file-list .file-item')) {
    const r = el.getBoundingClientRect();
    const d = Math.abs((r.top + r.bottom) / 2 - innerHeight / 2) + Math.abs((r.left + r.right) / 2 - innerWidth / 2) / 10;
    if (d < distance) [best, distance] = [el.dataset.name, d];
  }
  return best;
});

describe('a folder taller than the window', () => {
  test('the selection bar and the detail panel stay on screen whatever the scroll', async (t) => {
    const { page } = await signedIn(t, 'tall');
    await item(page, 'c-002.txt').click();
    await assertOnScreen(page, '#selection-bar', 'the selection bar after a click at the top');
    assert.equal(await uncovered(page, '#selection-count'), true);

    await wheel(page, 4000);
    const name = await middleItem(page);
    assert.ok(name && name > 'c-050.txt', `the list scrolled (${name} in the middle)`);
    await item(page, name).click({ button: 'right' });
    await page.keyboard.press('Escape'); // the menu goes; the panel stays open
    assert.deepEqual(await selectedNames(page), [name]);
    await page.locator('#detail-panel').evaluate((p) => Promise.all(p.getAnimations({ subtree: true }).map((a) => a.finished)));
    await assertOnScreen(page, '#detail-panel .detail-head h3', 'the detail panel heading');
    assert.equal(await page.locator('#detail-body .detail-name').textContent(), name);
    assert.equal(await uncovered(page, '#detail-body .detail-name'), true);
    await assertOnScreen(page, '#selection-bar', 'the selection bar after scrolling');

    // Further down and back up: both stay where they were on the screen.
    const before = [await boxOf(page, '#selection-bar'), await boxOf(page, '#detail-panel')];
    for (const dy of [6000, -2500]) {
      await wheel(page, dy);
      assert.deepEqual([await boxOf(page, '#selection-bar'), await boxOf(page, '#detail-panel')], before, `after a wheel of ${dy}`);
    }
    assert.equal(await uncovered(page, '#sel-single-download'), true);
  });

  // The default width, where the explorer's body scrolls, and a narrow one, where the document
  // does under the fixed title bar, with the status bar and the selection bar kept at the bottom.
  for (const width of [1180, 700, 480]) {
    test(`at ${width} px a search hit is brought into view clear of the bars, below and above`, async (t) => {
      const { page } = await signedIn(t, 'hits', { width, height: 760 });
      await page.click('#view-list-btn'); // rows lower than the status bar is high
      const openHit = async (name) => {
        await page.click('#search-input');
        await page.keyboard.type(name.replace('.txt', ''));
        await page.locator(`.sor-row[data-name="${name}"]`).click();
        await page.waitForFunction((n) => document.querySelector('#file-list .file-item.selected')?.dataset.name === n, name);
        await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
      };
      // Far down: the list scrolls down to it.
      await openHit('h-150.txt');
      await assertClear(page, 'h-150.txt', 'a hit below');
      // Far up: the list scrolls up to it.
      await openHit('h-060.txt');
      await assertClear(page, 'h-060.txt', 'a hit above');
      assert.deepEqual(await selectedNames(page), ['h-060.txt']);
    });
  }
});

describe('a deep folder', () => {
  test('the breadcrumb keeps its last crumb in view, also when it narrows', async (t) => {
    const { page } = await signedIn(t, 'deep');
    for (const part of DEEP.split('/')) {
      await item(page, part).dblclick();
      await page.waitForFunction((p) => document.querySelector('#breadcrumb .crumb.current')?.textContent === p, part);
    }
    await item(page, 'x.txt').waitFor();
    const inView = () => page.evaluate(() => {
      const bar = document.getElementById('breadcrumb').getBoundingClientRect();
      const last = document.querySelector('#breadcrumb .crumb.current').getBoundingClientRect();
      return { wide: document.getElementById('breadcrumb').scrollWidth > bar.width, left: last.left >= bar.left - 1, right: last.right <= bar.right + 1 };
    });
    assert.deepEqual(await inView(), { wide: true, left: true, right: true });
    assert.equal(await uncovered(page, '#breadcrumb .crumb.current'), true);

    // A narrower window, and the search field growing while it has the focus.
    await page.setViewportSize({ width: 1060, height: 760 });
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    assert.deepEqual(await inView(), { wide: true, left: true, right: true });
    await page.focus('#search-input');
    await page.waitForTimeout(300); // the field's width changes over .15 s
    assert.deepEqual(await inView(), { wide: true, left: true, right: true });

    // The crumbs before it can still be reached, and still open their folder.
    await page.locator('#breadcrumb .crumb').nth(2).click();
    await waitText(page, 'toolbar-path', '/deep/level1');
  });
});

describe('a listing under way', () => {
  test('shows only its loading state until the answer, whatever the folder showed before', async (t) => {
    const host = await freshHost(t);
    const account = await host.invoke('connect', { serverUrl: rig.service.url, token: 'tok-waits' });
    assert.ok(account.ok, account.error);
    const root = account.ok.root;
    assert.ok((await host.invoke('mkdir', { path: root, name: 'void' })).ok);
    const slowly = () => rig.service.control({ fault: { path: '/api/list', method: 'GET', delay_ms: 800, times: -1 } });
    const loadingAlone = async (what) => {
      await page.locator('#loading').waitFor({ state: 'visible' });
      assert.deepEqual(await page.evaluate(() => ({
        empty: getComputedStyle(document.getElementById('empty-state')).display,
        upload: document.getElementById('empty-upload-btn').getClientRects().length,
      })), { empty: 'none', upload: 0 }, `${what}: the empty state shows under the spinner`);
    };
    const settled = () => page.waitForFunction(() => document.getElementById('loading').hidden);
    t.after(() => rig.service.control({ clear_faults: true }));

    // The first listing after the sign-in.
    await slowly();
    const page = await openPage(rig.browser, host.url);
    await page.locator('#app').waitFor({ state: 'visible' });
    await loadingAlone('the first listing');
    await rig.service.control({ clear_faults: true });
    await item(page, 'full.txt').waitFor();
    await settled();
    assert.equal(await page.locator('#empty-state').isHidden(), true);

    // An empty folder shows its empty state once listed; leaving it shows the spinner alone.
    await item(page, 'void').dblclick();
    await page.locator('#empty-state').waitFor({ state: 'visible' });
    assert.equal(await textOf(page, 'toolbar-path'), '/void');
    await slowly();
    await page.keyboard.press('Alt+ArrowLeft');
    await loadingAlone('the folder before');
    await item(page, 'full.txt').waitFor();
    await settled();
    assert.equal(await page.locator('#empty-state').isHidden(), true);

    // A listing that fails leaves the empty folder as it was shown, empty state included.
    await rig.service.control({ clear_faults: true });
    await page.keyboard.press('Alt+ArrowRight');
    await page.locator('#empty-state').waitFor({ state: 'visible' });
    await rig.service.control({ fault: { path: '/api/list', method: 'GET', status: 500, body: '{"error":"一覧を取得できません"}', delay_ms: 800 } });
    await page.click('#refresh-btn');
    await loadingAlone('a refresh that fails');
    await settled();
    assert.equal(await page.locator('#empty-state').isVisible(), true);
    assert.equal(await page.locator('#empty-upload-btn').isVisible(), true);
    assert.deepEqual(page.problems, []);
  });
});
