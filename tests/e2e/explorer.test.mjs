// The explorer, its operation queue, background jobs and search, in Chromium against the
// development host (the real core) and the test service.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { expectRendered, openPage, startUiServer } from './harness.mjs';
import { item, listedNames, noticeShown, selectedNames, textOf, waitText } from './locators.mjs';
import { browserAndService, freshHost, serverNames } from './session.mjs';

const MARKUP = `<img src=x onerror="window.__pwned=1">'"&`;
const many = (prefix, n, ext = 'txt') =>
  Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}-${String(i + 1).padStart(2, '0')}.${ext}`, 'x'.repeat(i + 1)]));

// One account per test so that their changes never meet; every account root is /users/<n>.
const ACCOUNTS = {
  nav: { 'docs/a.txt': 'hello', 'docs/sub/deep/b.md': 'x', 'top.txt': 'abc' },
  view: { 'a.txt': 'a', 'folder/b.txt': 'b' },
  select: many('f', 6),
  ops: { 'keep.txt': 'k', 'old-name.txt': 'o', 'gone-1.txt': '1', 'gone-2.txt': '22', 'gone-3.txt': '333', 'sub/x.txt': 'x' },
  refuse: { 'stay.txt': 's', 'other.txt': 'o' },
  actions: { 'a.txt': 'a', 'b.txt': 'b', 'c.txt': 'c', 'd.txt': 'd', 'dir/x.txt': 'x' },
  job: many('trash', 8),
  search: { ...Object.fromEntries(Object.entries(many('item', 12)).map(([k, v]) => [`box/${k}`, v])), 'plans/2024/plan.md': 'p', 'misc.txt': 'm' },
  markup: { [`${MARKUP}/${MARKUP}.txt`]: 'evil', 'plain.txt': 'p' },
  long: { ...many('n', 600), 'deep/x.txt': 'x' },
  // Two long folders: the root with 250 folders, and its last folder with 300 files.
  scroll: {
    ...Object.fromEntries(Array.from({ length: 249 }, (_, i) => [`d-${String(i + 1).padStart(3, '0')}/x.txt`, 'x'])),
    ...Object.fromEntries(Object.entries(many('f', 300)).map(([k, v]) => [`d-250/${k}`, v])),
  },
  relist: many('f', 300),
  keys: { ...many('k', 12), 'box/in.txt': 'i' },
  tabs: { 'a.txt': 'a', 'b.txt': 'b', 'c/d.txt': 'd' },
};
const accountList = Object.entries(ACCOUNTS).map(([name, files]) => ({
  email: `${name}@example.com`, password: `pw-${name}`, name: `利用者 ${name}`, tokens: [`tok-${name}`], files,
}));

const rig = browserAndService(accountList);

// A fresh home, development host and page, signed in with the account's token.
async function signedIn(t, account, options) {
  const host = await freshHost(t);
  const page = await openPage(rig.browser, host.url, options);
  await page.locator('#login-mode .seg[data-mode="token"]').click();
  await page.fill('#in-server', rig.service.url);
  await page.fill('#in-token', `tok-${account}`);
  await page.click('#btn-login');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('#file-list .file-item').first().waitFor();
  const root = (await host.invoke('list', { path: '' })).ok.path;
  return { host, page, root };
}

// The breadcrumb as written, separators included: a step to another folder rewrites only the
// crumbs that changed, so what stays must still read as a fresh write would.
const crumbs = (page) => page.locator('#breadcrumb > *').evaluateAll((els) =>
  els.map((e) => `${e.textContent}${e.classList.contains('current') ? '*' : ''}`));

describe('navigation', () => {
  test('folders open down and back through history, breadcrumb, up and the keys', async (t) => {
    const { page, root } = await signedIn(t, 'nav');
    assert.deepEqual(await listedNames(page), ['docs', 'top.txt']);
    assert.deepEqual(await crumbs(page), ['ホーム*']);
    assert.equal(await page.locator('#nav-back-btn').isDisabled(), true);
    assert.equal(await page.locator('#up-btn').isDisabled(), true);
    assert.deepEqual([await textOf(page, 'status-count'), await textOf(page, 'status-size'), await textOf(page, 'toolbar-path')],
      ['2 アイテム', '合計 9 B', 'ルート']);

    await item(page, 'docs').dblclick();
    await waitText(page, 'toolbar-path', '/docs');
    await item(page, 'sub').dblclick();
    await waitText(page, 'toolbar-path', '/docs/sub');
    assert.deepEqual(await crumbs(page), ['ホーム', '›', 'docs', '›', 'sub*']);
    assert.equal(await page.locator('#breadcrumb .crumb').nth(1).getAttribute('title'), '/docs');
    assert.deepEqual(await listedNames(page), ['deep']);

    await page.click('#nav-back-btn');
    await waitText(page, 'toolbar-path', '/docs');
    assert.deepEqual(await crumbs(page), ['ホーム', '›', 'docs*']);
    assert.equal(await page.locator('#nav-forward-btn').isEnabled(), true);
    await page.keyboard.press('Alt+ArrowRight');
    await waitText(page, 'toolbar-path', '/docs/sub');
    assert.equal(await page.locator('#nav-forward-btn').isDisabled(), true);

    await page.locator('#breadcrumb .crumb').nth(1).click(); // docs: a new entry after sub
    await waitText(page, 'toolbar-path', '/docs');
    await page.click('#refresh-btn'); // the folder already shown adds no entry
    await page.waitForFunction(() => document.getElementById('loading').hidden);
    await page.keyboard.press('Alt+ArrowLeft');
    await waitText(page, 'toolbar-path', '/docs/sub');
    await page.mouse.move(600, 400);
    await page.evaluate(() => document.dispatchEvent(new MouseEvent('mouseup', { button: 3, bubbles: true })));
    await waitText(page, 'toolbar-path', '/docs'); // the mouse's back button: one step only
    await page.waitForFunction(() => document.getElementById('loading').hidden);
    await page.waitForTimeout(150);
    assert.equal(await textOf(page, 'toolbar-path'), '/docs');

    // Opening a new folder after going back drops the forward entries.
    await item(page, 'sub').dblclick();
    await waitText(page, 'toolbar-path', '/docs/sub');
    assert.equal(await page.locator('#nav-forward-btn').isDisabled(), true);
    await page.evaluate(() => document.getElementById('up-btn').click()); // the up button shows only on narrow windows
    await waitText(page, 'toolbar-path', '/docs');
    await page.locator('#breadcrumb .crumb').first().click();
    await waitText(page, 'toolbar-path', 'ルート');
    assert.deepEqual(await crumbs(page), ['ホーム*']);
    assert.equal(await page.evaluate(() => document.getElementById('up-btn').style.opacity), '0.4');
    assert.match(root, /^\/users\/\d+$/);
    await expectRendered(page, assert, 'app', 'explorer-root');
  });

  test('a failed listing keeps the view and shows the error', async (t) => {
    const { page } = await signedIn(t, 'nav');
    await rig.service.control({ fault: { path: '/api/list', status: 500, body: '{"error":"一覧を取得できません"}' } });
    await item(page, 'docs').dblclick();
    await noticeShown(page, '一覧を取得できません');
    assert.equal(await textOf(page, 'toolbar-path'), 'ルート');
    assert.deepEqual(await listedNames(page), ['docs', 'top.txt']);
    assert.equal(await page.locator('#loading').isHidden(), true);
  });
});

describe('views', () => {
  test('list and card views switch and the choice survives a reload', async (t) => {
    const { page } = await signedIn(t, 'view');
    assert.equal(await page.locator('#file-list').getAttribute('class'), 'grid-view');
    assert.equal(await page.locator('#view-grid-btn').getAttribute('class'), 'btn btn-ghost btn-icon-only active');
    await page.click('#view-list-btn');
    assert.equal(await page.locator('#file-list').getAttribute('class'), 'list-view');
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('view-list-btn').classList.contains('active'),
      document.getElementById('view-grid-btn').classList.contains('active'),
      localStorage.getItem('cindervale_desktop_view')]), [true, false, 'list']);
    await expectRendered(page, assert, 'app', 'explorer-list-view');

    await page.reload();
    await page.locator('#file-list .file-item').first().waitFor();
    assert.equal(await page.locator('#file-list').getAttribute('class'), 'list-view');
    assert.equal(await page.locator('#view-list-btn.active').count(), 1);
    await page.click('#view-grid-btn');
    assert.equal(await page.locator('#file-list').getAttribute('class'), 'grid-view');
  });
});

describe('selection', () => {
  test('plain, Shift and Ctrl clicks, the selection bar, the context menu and the detail panel', async (t) => {
    const { page } = await signedIn(t, 'select');
    const [f1, f2, f3, f4, f5] = ['f-01.txt', 'f-02.txt', 'f-03.txt', 'f-04.txt', 'f-05.txt'];
    await item(page, f4).click({ modifiers: ['Shift'] }); // no anchor yet: a plain click
    assert.deepEqual(await selectedNames(page), [f4]);
    assert.equal(await page.locator('#sel-single-download').isVisible(), true);
    assert.equal(await page.locator('#sel-zip').isVisible(), false);

    await item(page, f2).click({ modifiers: ['Shift'] });
    assert.deepEqual(await selectedNames(page), [f2, f3, f4]);
    assert.deepEqual([await textOf(page, 'selection-count'), await textOf(page, 'status-selection')], ['3 件を選択中', '選択中: 3']);
    assert.equal(await page.locator('#sel-zip').isVisible(), true);
    assert.equal(await page.locator('#sel-single-download').isVisible(), false);

    await item(page, f3).click({ modifiers: ['Control'] }); // out, and the new anchor
    assert.deepEqual(await selectedNames(page), [f2, f4]);
    await item(page, f5).click({ modifiers: ['Shift'] });
    assert.deepEqual(await selectedNames(page), [f3, f4, f5]);
    await item(page, f1).click();
    assert.deepEqual(await selectedNames(page), [f1]);

    // A right-click on an unselected entry selects it alone and opens the detail panel.
    await item(page, f2).click({ button: 'right' });
    assert.deepEqual(await selectedNames(page), [f2]);
    assert.equal(await page.locator('#detail-panel.open').count(), 1);
    assert.equal(await page.locator('#detail-body .detail-name').textContent(), f2);
    const rows = await page.locator('#detail-body .detail-row').allTextContents();
    assert.deepEqual([rows[0], rows[2]], ['サイズ2 B', 'ファイルタイプテキスト']);
    assert.deepEqual(await page.locator('#context-menu .cm-item').evaluateAll((els) => els.map((e) => e.dataset.act)),
      ['view', 'download', 'reveal', 'rename', 'pin', 'delete']);

    // Near the bottom right corner the menu stays 8 pixels inside the window.
    await page.evaluate(() => document.querySelector('#file-list .file-item[data-name="f-05.txt"]').dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 2, clientY: innerHeight - 2 })));
    // Measured once its drop-in animation (a small slide down) has ended.
    await page.locator('#context-menu').evaluate((m) => Promise.all(m.getAnimations().map((a) => a.finished)));
    const menu = await page.locator('#context-menu').boundingBox();
    const viewport = page.viewportSize();
    assert.equal(Math.round(menu.x + menu.width), viewport.width - 8);
    assert.equal(Math.round(menu.y + menu.height), viewport.height - 8);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#context-menu').isHidden(), true);

    // A click on nothing empties the selection.
    await page.click('#file-summary', { force: true });
    assert.deepEqual(await selectedNames(page), []);
    assert.equal(await page.locator('#selection-bar').isHidden(), true);
  });
});

describe('keyboard', () => {
  // The focused element as the user sees it: its name or id, whether anything of it shows (no
  // ancestor at opacity 0, not hidden, on screen) and whether it is marked as focused.
  const focused = (page) => page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { name: '' };
    let opacity = 1;
    for (let n = el; n instanceof Element; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return {
      name: el.dataset.name || el.id || el.className || el.tagName,
      act: el.dataset.act ?? '',
      inList: document.getElementById('file-list').contains(el),
      inModal: document.getElementById('modal-overlay').contains(el),
      inSettings: document.getElementById('settings-overlay').contains(el),
      seen: opacity > 0 && style.visibility === 'visible' && r.width > 0 && r.height > 0 &&
        r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth,
      marked: el.matches(':focus-visible') && (style.outlineStyle !== 'none' || style.boxShadow !== 'none'),
    };
  });

  test('every Tab stop shows when it has the focus, and the list is one stop', async (t) => {
    const { page } = await signedIn(t, 'tabs');
    await page.locator('#file-list .file-item').first().hover(); // even under the pointer
    const stops = [];
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await focused(page));
    }
    const unseen = stops.filter((s) => s.name !== '' && !s.seen);
    assert.deepEqual(unseen, [], 'a Tab stop that cannot be seen');
    const inList = stops.filter((s) => s.inList);
    assert.ok(inList.length > 0, 'Tab never reached the list');
    assert.deepEqual([...new Set(inList.map((s) => `${s.name}${s.act}`))], ['c'], 'the list is one stop, on its first item');
    assert.ok(inList.every((s) => s.marked), 'the focused item is marked');
  });

  test('arrows move the focus and the selection, Shift extends, Space toggles, Home and End, Enter and Delete', async (t) => {
    const { page, host, root } = await signedIn(t, 'keys');
    const names = ['box', ...Object.keys(many('k', 12))];
    const columns = await page.locator('#file-list').evaluate((list) =>
      [...list.children].filter((el) => el.offsetTop === list.children[0].offsetTop).length);
    assert.ok(columns > 1 && columns < names.length, `${columns} columns`);
    await page.locator('#preview-mode-btn').focus();
    await page.keyboard.press('Tab');
    const at = async () => (await focused(page)).name;
    assert.equal(await at(), 'box');
    assert.deepEqual(await selectedNames(page), []);

    const steps = [
      ['ArrowRight', names[1], [names[1]]],
      ['ArrowDown', names[1 + columns], [names[1 + columns]]],
      ['ArrowUp', names[1], [names[1]]],
      ['Shift+ArrowRight', names[2], [names[1], names[2]]],
      ['Shift+ArrowRight', names[3], names.slice(1, 4)],
      ['Space', names[3], names.slice(1, 3)],
      ['Control+ArrowRight', names[4], names.slice(1, 3)],
      ['Space', names[4], [names[1], names[2], names[4]]],
      ['ArrowLeft', names[3], [names[3]]],
      ['End', names.at(-1), [names.at(-1)]],
      ['ArrowRight', names.at(-1), [names.at(-1)]],
      ['Home', 'box', ['box']],
      ['Shift+End', names.at(-1), names],
    ];
    for (const [key, want, selected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await at(), want, key);
      assert.deepEqual(await selectedNames(page), selected, key);
    }
    assert.equal((await focused(page)).marked, true);

    // Delete on what the keyboard selected: the question, Enter on its OK, and the focus back in
    // the list on the item now at the place of the deleted one.
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Delete');
    await page.locator('#modal-overlay').waitFor({ state: 'visible' });
    assert.equal((await focused(page)).inModal, true);
    await page.keyboard.press('Enter');
    await page.locator('#modal-overlay').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => document.querySelectorAll('#file-list .file-item').length === 11);
    assert.equal(await at(), names.at(-3));
    await page.waitForFunction(() => document.getElementById('status-jobs').hidden);
    assert.deepEqual(await serverNames(host, root), names.slice(0, -2));

    // Enter opens a folder; the focus stays in the list, on its first item.
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    await waitText(page, 'toolbar-path', '/box');
    assert.equal(await at(), 'in.txt');
    assert.deepEqual(page.problems, []);
  });

  test('in a long folder Home and End bring the ends on screen', async (t) => {
    const { page } = await signedIn(t, 'long');
    await page.locator('#preview-mode-btn').focus();
    await page.keyboard.press('Tab');
    const onScreen = (name) => item(page, name).evaluate((el) => {
      const r = el.getBoundingClientRect();
      return el === document.activeElement && r.top >= 0 && r.bottom <= innerHeight;
    });
    await page.keyboard.press('End');
    await item(page, 'n-99.txt').waitFor();
    assert.equal(await onScreen('n-99.txt'), true, 'End');
    assert.deepEqual(await selectedNames(page), ['n-99.txt']);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await onScreen('n-98.txt'), true);
    await page.keyboard.press('Home');
    await item(page, 'deep').waitFor();
    assert.equal(await onScreen('deep'), true, 'Home');
    await page.keyboard.press('Shift+End');
    assert.equal(await textOf(page, 'selection-count'), '601 件を選択中');
  });

  test('a dialog keeps Tab inside itself and gives the focus back when it closes', async (t) => {
    const { page } = await signedIn(t, 'tabs');
    await page.locator('#new-folder-btn').focus();
    await page.keyboard.press('Enter');
    await page.locator('#modal-overlay').waitFor({ state: 'visible' });
    // The dialog fades in from opacity 0: judge what is seen once it has.
    await page.locator('#modal-overlay').evaluate((el) =>
      Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      const now = await focused(page);
      assert.equal(now.inModal, true, `${key} left the dialog for ${now.name}`);
      assert.equal(now.seen, true);
    }
    await page.keyboard.press('Escape');
    await page.locator('#modal-overlay').waitFor({ state: 'hidden' });
    assert.equal((await focused(page)).name, 'new-folder-btn');

    // The settings dialog: a Tab from the control that opened it enters it, and stays there.
    await page.click('#settings-link');
    await page.locator('#settings-overlay').waitFor({ state: 'visible' });
    for (let i = 0; i < 16; i += 1) {
      await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
      assert.equal((await focused(page)).inSettings, true, `Tab ${i + 1} left the settings dialog`);
    }
    await page.keyboard.press('Escape');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    assert.equal((await focused(page)).name, 'settings-link');
    assert.deepEqual(page.problems, []);
  });
});

describe('a long folder', () => {
  test('writes the part on screen, follows the scroll and selects ranges beyond it', async (t) => {
    const { page } = await signedIn(t, 'long');
    assert.equal(await textOf(page, 'status-count'), '601 アイテム');
    const written = await page.locator('#file-list .file-item').count();
    assert.ok(written > 10 && written < 300, `${written} items written`);
    await item(page, 'deep').click();

    // The service lists by name: n-99.txt comes last.
    await page.evaluate(() => { const list = document.querySelector('#app .main'); list.scrollTop = list.scrollHeight; });
    await item(page, 'n-99.txt').waitFor();
    assert.equal(await page.locator('#file-list .file-item').last().getAttribute('data-name'), 'n-99.txt');
    await item(page, 'n-99.txt').click({ modifiers: ['Shift'] });
    assert.equal(await textOf(page, 'selection-count'), '601 件を選択中');
    const marks = await page.locator('#file-list .file-item').evaluateAll((els) => els.every((e) => e.classList.contains('selected')));
    assert.equal(marks, true, 'every written item is marked');

    await page.evaluate(() => { document.querySelector('#app .main').scrollTop = 0; });
    await item(page, 'deep').waitFor();
    assert.equal(await item(page, 'deep').getAttribute('class'), 'file-item selected');
    await item(page, 'n-02.txt').click();
    assert.deepEqual(await selectedNames(page), ['n-02.txt']);

    // A search hit far down the folder opens it with the file selected and on screen.
    await page.click('#search-input');
    await page.keyboard.type('n-577');
    await page.locator('.sor-row[data-name="n-577.txt"]').click();
    await item(page, 'n-577.txt').waitFor();
    assert.deepEqual(await selectedNames(page), ['n-577.txt']);
    assert.equal(await item(page, 'n-577.txt').isVisible(), true);
    const box = await item(page, 'n-577.txt').boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= page.viewportSize().height, `at ${box.y}`);
  });

  test('cards and rows switched far down, also after a resize, show each entry where the whole list puts it', async (t) => {
    const { page } = await signedIn(t, 'long');
    const names = ['deep', ...Object.keys(ACCOUNTS.long).filter((k) => !k.includes('/')).sort()];
    // Every written item at the row its index gives (row 0 at the list's top edge), the written
    // items one run of the list, and the part of the scrolling area that the list fills covered.
    const placed = (form) => page.evaluate(([all, want]) => {
      const list = document.getElementById('file-list');
      if (list.className !== want) return `the list is ${list.className}`;
      const els = [...list.children];
      const box = (el) => el.getBoundingClientRect();
      const top0 = box(list).top;
      const columns = els.findIndex((e) => box(e).top > box(els[0]).top);
      const pitch = box(els[columns]).top - box(els[0]).top;
      const first = all.indexOf(els[0].dataset.name);
      for (const [k, el] of els.entries()) {
        if (el.dataset.name !== all[first + k]) return `${el.dataset.name} written where ${all[first + k]} belongs`;
        const row = (box(el).top - top0) / pitch;
        if (Math.abs(row - Math.floor((first + k) / columns)) > 0.05) return `${el.dataset.name} in row ${row.toFixed(2)} of ${columns} columns`;
      }
      const area = box(document.querySelector('#app .main'));
      const fillTop = Math.max(area.top, top0);
      const fillBottom = Math.min(area.bottom, box(list).bottom);
      if (box(els[0]).top > fillTop + 1 || box(els.at(-1)).bottom < fillBottom - 1) return 'the screen is not covered';
      return 'ok';
    }, [names, form]);
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

    await page.evaluate(() => { const main = document.querySelector('#app .main'); main.scrollTop = main.scrollHeight * 0.5; });
    await settle();
    assert.equal(await placed('grid-view'), 'ok', 'cards');
    await page.click('#view-list-btn');
    assert.equal(await placed('list-view'), 'ok', 'rows');
    await page.setViewportSize({ width: 1040, height: 700 }); // fewer columns of cards
    await settle();
    assert.equal(await placed('list-view'), 'ok', 'rows in a narrower window');
    await page.click('#view-grid-btn');
    assert.equal(await placed('grid-view'), 'ok', 'cards in a narrower window');
    await settle();
    assert.equal(await placed('grid-view'), 'ok', 'cards a frame later');
    assert.deepEqual(page.problems, []);
  });
});

describe('scroll position', () => {
  test('a folder opened or a search shown starts at its top', async (t) => {
    const { page } = await signedIn(t, 'scroll');
    const column = () => page.evaluate(() => document.querySelector('#app .main').scrollTop);
    const toBottom = async () => {
      await page.evaluate(() => { const list = document.querySelector('#app .main'); list.scrollTop = list.scrollHeight; });
      assert.ok(await column() > 1000, 'the list is long enough to scroll');
    };
    // At the top: no scrolling, and the top bar wholly on screen.
    const atTop = async (what) => {
      assert.equal(await column(), 0, `${what} opened scrolled`);
      const bar = await page.locator('#app .topbar').boundingBox();
      assert.ok(bar.y >= 40, `${what}: the top bar is scrolled away (${bar.y})`);
    };
    const listedIn = (folder) => page.waitForFunction((f) => document.getElementById('toolbar-path').textContent.replace(/^\//, '') === f, folder);

    await toBottom();
    await item(page, 'd-250').dblclick();
    await listedIn('d-250');
    await atTop('a double-clicked folder');

    await toBottom();
    await page.keyboard.press('Alt+ArrowLeft');
    await listedIn('ルート');
    await atTop('the folder before (Alt+Left)');

    await toBottom();
    await page.click('#nav-forward-btn');
    await listedIn('d-250');
    await atTop('the folder after (forward button)');

    await toBottom();
    await page.click('#nav-back-btn');
    await listedIn('ルート');
    await atTop('the folder before (back button)');

    await toBottom();
    await item(page, 'd-250').dblclick();
    await listedIn('d-250');
    await toBottom();
    await page.locator('#breadcrumb .crumb').first().click();
    await listedIn('ルート');
    await atTop('a breadcrumb');

    await toBottom();
    // The full search result starts at its top too.
    await page.click('#search-input');
    await page.keyboard.type('x.txt');
    await page.click('#search-show-all');
    await page.waitForFunction(() => document.getElementById('file-list').classList.contains('search-results'));
    await page.waitForFunction(() => document.getElementById('loading').hidden);
    await atTop('the search result');
  });

  test('the folder shown listed again stays where it was scrolled to', async (t) => {
    const { page } = await signedIn(t, 'relist');
    // The scroll offset, the row pitch and the first item at the top of the list's scrolling area
    // with its distance from that top.
    const view = () => page.evaluate(() => {
      const list = document.querySelector('#app .main');
      const top = list.getBoundingClientRect().top;
      const els = [...document.querySelectorAll('#file-list .file-item')];
      const pitch = els.find((e) => e.offsetTop > els[0].offsetTop).offsetTop - els[0].offsetTop;
      const first = els.find((e) => e.getBoundingClientRect().bottom > top);
      return { scroll: list.scrollTop, pitch, name: first.dataset.name, at: first.getBoundingClientRect().top - top };
    });
    const nextFrame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The same scroll offset within a row, and the item that was at the top still there.
    const stays = async (before, what) => {
      await nextFrame();
      const now = await view();
      assert.ok(Math.abs(now.scroll - before.scroll) < before.pitch, `${what}: scrolled from ${before.scroll} to ${now.scroll}`);
      const at = await item(page, before.name).evaluate((e) => e.getBoundingClientRect().top - document.querySelector('#app .main').getBoundingClientRect().top);
      assert.ok(Math.abs(at - before.at) < before.pitch, `${what}: ${before.name} moved from ${before.at} to ${at}`);
    };
    const relisted = () => page.waitForRequest((r) => new URL(r.url()).pathname === '/invoke' && JSON.parse(r.postData() ?? '{}').cmd === 'usage');

    await page.evaluate(() => { const list = document.querySelector('#app .main'); list.scrollTop = list.scrollHeight * 0.6; });
    await nextFrame();
    let before = await view();
    assert.ok(before.scroll > 2000, `the folder scrolls far enough (${before.scroll})`);

    // The refresh control lists the same folder (the top bar stays while the list scrolls).
    await page.click('#refresh-btn');
    await page.waitForFunction(() => document.getElementById('loading').hidden);
    await stays(before, 'the refresh');

    // A rename of an item in view: the local change, then the quiet relist after it.
    before = await view();
    const renamed = await page.evaluate(() => {
      const top = document.querySelector('#app .main').getBoundingClientRect().top;
      return [...document.querySelectorAll('#file-list .file-item')].find((e) => e.getBoundingClientRect().top > top + 200).dataset.name;
    });
    const newName = renamed.replace('.txt', '-b.txt'); // sorts where the old name did
    const renameRelist = relisted();
    await item(page, renamed).hover();
    await item(page, renamed).locator('[data-act="rename"]').click();
    await page.fill('#modal-input', newName);
    await page.click('#modal-ok');
    await stays(before, 'the rename');
    await renameRelist;
    await item(page, newName).waitFor();
    await stays(before, 'the relist after the rename');

    // A new folder (first in the list, out of view), then the quiet relist after it.
    before = await view();
    const folderRelist = relisted();
    await page.evaluate(() => document.getElementById('new-folder-btn').click()); // in the toolbar, scrolled away
    await page.fill('#modal-input', '新しいフォルダ');
    await page.click('#modal-ok');
    await stays(before, 'the new folder');
    await folderRelist;
    await stays(before, 'the relist after the new folder');
    assert.deepEqual(page.problems, []);
  });
});

describe('operations', () => {
  test('rename, new folder and delete change the list at once and the server after', async (t) => {
    const { page, host, root } = await signedIn(t, 'ops');
    // Rename, with the service slow so that the change shows before the answer.
    await rig.service.control({ fault: { path: '/api/rename', method: 'POST', delay_ms: 700 } });
    await item(page, 'old-name.txt').click();
    await item(page, 'old-name.txt').hover();
    await item(page, 'old-name.txt').locator('[data-act="rename"]').click();
    assert.equal(await page.inputValue('#modal-input'), 'old-name.txt');
    assert.equal(await textOf(page, 'modal-sub'), '「old-name.txt」の新しい名前を入力してください。');
    await page.fill('#modal-input', 'new-name.txt');
    await page.press('#modal-input', 'Enter');
    assert.deepEqual(await selectedNames(page), ['new-name.txt'], 'renamed at once, still selected');
    assert.equal(await textOf(page, 'status-jobs'), '同期中…');
    await page.locator('#status-jobs').waitFor({ state: 'hidden' });

    // New folder, first in the list at once; opened before the relist, it is the real folder.
    await page.click('#new-folder-btn');
    await page.fill('#modal-input', '新しいフォルダ');
    await page.click('#modal-ok');
    assert.equal((await listedNames(page))[0], '新しいフォルダ');
    await page.locator('#status-jobs').waitFor({ state: 'hidden' });

    // Delete three with the Delete key after a question. Meanwhile another client adds a folder,
    // which the page shows after the quiet relist that follows the drain.
    assert.ok((await host.invoke('mkdir', { path: root, name: 'outside' })).ok);
    await item(page, 'gone-1.txt').click();
    await item(page, 'gone-3.txt').click({ modifiers: ['Shift'] });
    await page.keyboard.press('Delete');
    assert.equal(await textOf(page, 'modal-title'), '削除の確認');
    assert.equal(await textOf(page, 'modal-sub'), '3 件を削除しますか？\nゴミ箱に移動します（ゴミ箱から復元できます）。');
    await page.click('#modal-ok');
    assert.deepEqual((await listedNames(page)).filter((n) => n.startsWith('gone')), []);
    await noticeShown(page, '3 件をゴミ箱へ移動しています…');
    await page.locator('#status-jobs').waitFor({ state: 'hidden' });

    await page.waitForFunction(() => !document.querySelector('#file-list .file-item[data-name^="gone"]'));
    const after = ['keep.txt', 'new-name.txt', 'outside', 'sub', '新しいフォルダ'];
    assert.deepEqual(await serverNames(host, root), after);
    await item(page, 'outside').waitFor({ timeout: 2000 }); // the quiet relist has run
    assert.deepEqual((await listedNames(page)).sort(), after);
    assert.equal(await item(page, '新しいフォルダ').locator('.file-details').textContent(), '空フォルダ');

    // The Delete key typed into the search field deletes nothing.
    await item(page, 'keep.txt').click();
    await page.focus('#search-input');
    await page.keyboard.press('Delete');
    assert.equal(await page.locator('#modal-overlay').isHidden(), true);
    assert.deepEqual(page.problems, []);
  });

  test('a rename the service refuses gets its old name back with a notice', async (t) => {
    const { page, host, root } = await signedIn(t, 'refuse');
    await rig.service.control({ fault: { path: '/api/rename', method: 'POST', status: 403, body: '{"error":"権限がありません"}' } });
    await item(page, 'stay.txt').click();
    await item(page, 'stay.txt').locator('[data-act="rename"]').click({ force: true });
    await page.fill('#modal-input', 'moved.txt');
    await page.click('#modal-ok');
    await noticeShown(page, '名前の変更に失敗しました: 権限がありません');
    assert.deepEqual((await listedNames(page)).sort(), ['other.txt', 'stay.txt']);
    assert.deepEqual(await selectedNames(page), ['stay.txt'], 'the selection follows the name back');
    assert.equal(await item(page, 'stay.txt').getAttribute('data-path'), `${root}/stay.txt`);
    assert.deepEqual(await serverNames(host, root), ['other.txt', 'stay.txt']);
  });
});

describe('actions', () => {
  test('menu items and entry buttons: the menu acts on the selection, a button on its entry alone', async (t) => {
    const { page, host, root } = await signedIn(t, 'actions');
    const menuAct = async (name, act) => {
      await item(page, name).click({ button: 'right' });
      await page.locator(`#context-menu .cm-item[data-act="${act}"]`).click();
      assert.equal(await page.locator('#context-menu').isHidden(), true, 'a menu item closes the menu');
    };
    await item(page, 'a.txt').click();
    await item(page, 'c.txt').click({ modifiers: ['Shift'] });
    await menuAct('b.txt', 'delete'); // b is selected: the menu keeps the selection of three
    assert.equal(await textOf(page, 'modal-sub'), '3 件を削除しますか？\nゴミ箱に移動します（ゴミ箱から復元できます）。');
    await page.click('#modal-cancel');
    assert.deepEqual(await selectedNames(page), ['a.txt', 'b.txt', 'c.txt']);

    await page.click('#detail-close'); // the right-click opened it over the cards
    await item(page, 'd.txt').hover();
    await item(page, 'd.txt').locator('[data-act="delete"]').click();
    assert.equal(await textOf(page, 'modal-sub'), '1 件を削除しますか？\nゴミ箱に移動します（ゴミ箱から復元できます）。');
    await page.click('#modal-ok');
    assert.deepEqual(await listedNames(page), ['dir', 'a.txt', 'b.txt', 'c.txt']);
    assert.deepEqual(await selectedNames(page), ['a.txt', 'b.txt', 'c.txt'], 'a button leaves the selection alone');
    await page.locator('#status-jobs').waitFor({ state: 'hidden' });
    assert.deepEqual(await serverNames(host, root), ['a.txt', 'b.txt', 'c.txt', 'dir']);

    await menuAct('dir', 'open');
    await waitText(page, 'toolbar-path', '/dir');
    await menuAct('x.txt', 'rename');
    assert.equal(await page.inputValue('#modal-input'), 'x.txt');
    await page.fill('#modal-input', 'y.txt');
    await page.click('#modal-ok');
    assert.deepEqual(await listedNames(page), ['y.txt']);
    await page.locator('#status-jobs').waitFor({ state: 'hidden' });
    assert.deepEqual(await serverNames(host, `${root}/dir`), ['y.txt']);
    assert.deepEqual(page.problems, []);
  });
});

describe('background jobs', () => {
  test('a job is followed to its end with its progress in the status bar', async (t) => {
    const { host, root } = await signedIn(t, 'job');
    for (const name of Object.keys(ACCOUNTS.job)) {
      assert.ok((await host.invoke('delete', { path: `${root}/${name}`, kind: 'file' })).ok);
    }
    await rig.service.control({ job_step_ms: 350 });
    t.after(() => rig.service.control({ job_step_ms: 200 }));

    // The job module in the page's own document, its commands carried to the same core.
    const ui = await startUiServer(`
      window.__CINDERVALE__ = { shell: 'test', listen: () => () => {}, invoke: async (cmd, args) => {
        const answer = await (await fetch('/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
        if ('error' in answer) throw answer.error;
        return answer.ok;
      } };
      const { runServerJob } = await import('/assets/explorer/jobs.js');
      window.runJob = runServerJob;
      window.statusTexts = [];
      const status = document.getElementById('status-jobs');
      new MutationObserver(() => { if (!status.hidden) window.statusTexts.push(status.textContent); })
        .observe(status, { attributes: true, childList: true, characterData: true, subtree: true });
      // Every notice as it comes: the first may be gone again (after 3600 ms) when the job ends.
      window.notices = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) window.notices.push([n.className, n.textContent]);
      }).observe(document.getElementById('toast-container'), { childList: true });
    `);
    t.after(() => ui.stop());
    const page = await openPage(rig.browser, ui.origin);
    const polls = [];
    await page.route(`${ui.origin}/invoke`, async (route) => {
      const { cmd, args } = JSON.parse(route.request().postData());
      if (cmd === 'jobs_get') polls.push(Date.now());
      await route.fulfill({ json: await host.invoke(cmd, args) });
    });
    await page.waitForFunction(() => typeof window.runJob === 'function');
    const ok = await page.evaluate(() => window.runJob('trash_empty', {}, 'ゴミ箱を空にする'));
    assert.equal(ok, true);
    const texts = await page.evaluate(() => window.statusTexts);
    assert.ok(texts.length > 0 && texts.every((s) => /^ゴミ箱を空にする… \d+%$/.test(s)), texts.join(' | '));
    assert.ok(texts.some((s) => s !== 'ゴミ箱を空にする… 100%'), texts.join(' | '));
    const notices = await page.evaluate(() => window.notices);
    assert.equal(notices.length, 2, JSON.stringify(notices));
    assert.deepEqual(notices[0], ['toast ok', 'ゴミ箱を空にするを開始しました（バックグラウンドで実行します）']);
    assert.equal(notices[1][0], 'toast ok');
    assert.match(notices[1][1], /^ゴミ箱を空にするが完了しました（\d+\.\d 秒）$/);
    assert.equal(await page.locator('#status-jobs').isHidden(), true);
    assert.equal((await host.invoke('trash_count')).ok.count, 0);
    for (let i = 1; i < polls.length; i += 1) assert.ok(polls[i] - polls[i - 1] >= 1000, 'polls come 1200 ms apart');
  });
});

describe('search', () => {
  test('typing opens the overlay with one quick search, keys walk it, and the full result opens a hit', async (t) => {
    const { page } = await signedIn(t, 'search');
    const searches = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/invoke') && JSON.parse(r.postData() ?? '{}').cmd === 'search') searches.push(JSON.parse(r.postData()).args.query);
    });
    await page.click('#search-input');
    await page.keyboard.type('ite', { delay: 40 });
    assert.equal(await page.locator('#search-overlay').isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-overlay-input');
    await page.locator('#search-overlay-results .sor-row').first().waitFor();
    await page.waitForTimeout(400);
    assert.deepEqual(searches, ['ite'], 'one quick search after the pause');
    assert.equal(await page.locator('.sor-row').count(), 10);
    assert.equal(await textOf(page, 'search-show-all'), 'すべて表示（12件）');
    assert.equal(await page.locator('.sor-row').first().locator('.sor-dir').textContent(), '/box');

    await page.keyboard.press('ArrowUp'); // no active row: the last
    assert.equal(await page.locator('.sor-row').nth(9).getAttribute('class'), 'sor-row active');
    await page.keyboard.press('ArrowDown'); // from the last to the first
    assert.equal(await page.locator('.sor-row.active').getAttribute('data-name'), 'item-01.txt');

    await page.click('#search-show-all');
    await waitText(page, 'status-count', '12 件ヒット');
    assert.equal(await page.locator('#file-list').getAttribute('class'), 'list-view search-results');
    assert.equal(await textOf(page, 'toolbar-path'), '検索: "ite"');
    assert.equal(await page.locator('#selection-bar').isHidden(), true);
    assert.equal(await item(page, 'item-03.txt').locator('.file-details').textContent(), '3 B · /box');

    await item(page, 'item-03.txt').click();
    await waitText(page, 'toolbar-path', '/box');
    assert.deepEqual(await selectedNames(page), ['item-03.txt'], 'the file is selected in its folder');
    assert.equal(await page.inputValue('#search-input'), '');

    // Enter without an active row opens the first hit; a folder hit opens the folder.
    await page.click('#search-input');
    await page.keyboard.type('2024');
    await page.locator('.sor-row[data-name="2024"]').waitFor();
    await page.keyboard.press('Enter');
    await waitText(page, 'toolbar-path', '/plans/2024');
    assert.equal(await page.locator('#search-overlay').isHidden(), true);

    // No hit, then clearing the field to blanks lists the folder again.
    await page.click('#search-input');
    await page.keyboard.type('zzz');
    await page.locator('.search-overlay-empty', { hasText: '一致する項目がありません' }).waitFor();
    await page.fill('#search-overlay-input', '   ');
    await page.keyboard.press('Escape');
    await page.locator('#search-overlay').waitFor({ state: 'hidden' });
    await waitText(page, 'toolbar-path', '/plans/2024');
  });
});

describe('escaping', () => {
  test('a name with markup and quotes stays text in every place the page shows it', async (t) => {
    const { page } = await signedIn(t, 'markup');
    const folder = page.locator('#file-list .file-item[data-type="folder"]');
    assert.equal(await folder.getAttribute('data-name'), MARKUP);
    assert.equal(await folder.locator('.file-name').textContent(), MARKUP);
    await folder.dblclick();
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);
    assert.equal(await page.locator('#breadcrumb .crumb.current').textContent(), MARKUP);
    const file = page.locator('#file-list .file-item');
    assert.equal(await file.locator('.file-name').textContent(), `${MARKUP}.txt`);
    await file.click({ button: 'right' });
    assert.equal(await page.locator('#detail-body .detail-name').textContent(), `${MARKUP}.txt`);
    assert.equal(await textOf(page, 'toolbar-path'), `/${MARKUP}`);

    await page.click('#search-input');
    await page.keyboard.type('onerror');
    await page.locator('.sor-row').nth(1).waitFor();
    assert.deepEqual(await page.locator('.sor-row .sor-name').allTextContents(), [MARKUP, `${MARKUP}.txt`]);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#app img').count(), 0);
    assert.deepEqual(page.problems, []);
  });
});
