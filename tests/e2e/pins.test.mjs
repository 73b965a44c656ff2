// Pins in the sidebar, in Chromium against the development host (the real core) and the test
// service: the local copy per account, the sync with the server and its moments, opening,
// toggling and dropping pins.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { expectRendered } from './harness.mjs';
import { item, noticeShown, selectedNames, waitText } from './locators.mjs';
import {
  afterStart, browserAndService, commandAnswered, freshHost, openSignInPage, recordCommands, signedInPage, signInWithToken,
} from './session.mjs';

const MARKUP = `<img src=x onerror="window.__pwned=1">'"&`;
const many = (prefix, n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}-${String(i + 1).padStart(3, '0')}.txt`, 'x']));

// One account per test; `root` fixes an account root where the test needs to know it.
const ACCOUNTS = {
  seven: { files: { 'docs/a.txt': 'a', 'docs/sub/b.txt': 'b', ...many('far/f', 400), 'top.txt': 't', [`${MARKUP}.txt`]: 'm' } },
  drop: { files: { 'docs/a.txt': 'a', 'docs/sub/b.txt': 'b', 'other.txt': 'o', 'box/c.txt': 'c' } },
  first: { root: '/users/first', files: { 'mine-1.txt': '1' } },
  second: { root: '/users/second', files: { 'mine-2.txt': '2' } },
  odd: { root: '/users/a+b.(c) d', files: { 'x (1)/y.txt': 'y', 'x (1)/z/w.txt': 'w' } },
  handover: { root: '/users/handover', files: { 'kept.txt': 'k', 'dir/in.txt': 'i' } },
  refuse: { files: { 'a.txt': 'a' } },
  clock: { files: { 'a.txt': 'a', 'b.txt': 'b' } },
};
const accountList = Object.entries(ACCOUNTS).map(([name, a]) => ({
  email: `${name}@example.com`, password: `pw-${name}`, name, tokens: [`tok-${name}`], files: a.files, root: a.root,
}));

const rig = browserAndService(accountList);

const signedIn = (t, account, options) => signedInPage(t, rig.browser, rig.service.url, `tok-${account}`, options);
const pinOf = (root, rel, type = 'file') => ({ path: `${root}/${rel}`, name: rel.split('/').pop(), type });
const setServerPins = async (host, pins) => assert.ok((await host.invoke('pins_replace', { pins })).ok);
const serverPins = async (host) => (await host.invoke('pins_get')).ok.pins.map((p) => p.name);
const sidebarPins = (page) => page.locator('#side-pins-list .side-pin').evaluateAll((els) => els.map((e) => e.querySelector('.side-pin-name').textContent));
const waitPins = (page, want) => page.waitForFunction((w) => JSON.stringify(
  [...document.querySelectorAll('#side-pins-list .side-pin-name')].map((e) => e.textContent)) === JSON.stringify(w), want);
const pinButton = (page, name) => page.locator('#side-pins-list .side-pin', { has: page.locator('.side-pin-name', { hasText: name }) });
// Clicks a pin and waits for the folder it opens; a file pin's file is then the one selected.
async function openPinAt(page, name, toolbarPath, { file = false } = {}) {
  await pinButton(page, name).click();
  await waitText(page, 'toolbar-path', toolbarPath);
  if (!file) return;
  await page.waitForFunction(() => document.querySelector('#file-list .file-item.selected'));
  assert.deepEqual(await selectedNames(page), [name]);
}
const localPins = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('cindervale_pins') ?? 'null'));

describe('showing and opening pins', () => {
  test('seven pins on the server show the first five; folder and file pins open; names stay text', async (t) => {
    const { page, root } = await signedIn(t, 'seven', {
      prepare: (host, r) => setServerPins(host, [
        pinOf(r, 'docs', 'folder'), pinOf(r, 'far/f-390.txt'), pinOf(r, `${MARKUP}.txt`), pinOf(r, 'docs/sub', 'folder'),
        pinOf(r, 'top.txt'), pinOf(r, 'docs/a.txt'), pinOf(r, 'docs/sub/b.txt'),
      ]),
    });
    await waitPins(page, ['docs', 'f-390.txt', `${MARKUP}.txt`, 'sub', 'top.txt']);
    const buttons = await page.locator('#side-pins-list .side-pin').evaluateAll((els) => els.map((e) => [e.dataset.path, e.dataset.type, e.title]));
    assert.deepEqual(buttons[0], [`${root}/docs`, 'folder', 'docs']);
    assert.deepEqual(buttons[2], [`${root}/${MARKUP}.txt`, 'file', `${MARKUP}.txt`]);
    assert.equal(await page.locator('#side-pins').isVisible(), true);
    assert.equal((await localPins(page))[root].length, 5);

    await openPinAt(page, 'sub', '/docs/sub');
    await openPinAt(page, 'docs', '/docs');
    // A file pin opens its folder with the file selected alone and scrolled into view.
    await openPinAt(page, 'f-390.txt', '/far', { file: true });
    const box = await item(page, 'f-390.txt').boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= page.viewportSize().height, `at ${box.y}`);
    assert.equal(await page.locator('#selection-count').textContent(), '1 件を選択中');

    await openPinAt(page, 'top.txt', 'ルート', { file: true });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#sidebar img').count(), 0);
    await expectRendered(page, assert, 'sidebar', 'pins-sidebar');
  });

  test('the context menu pins and unpins through the server and says so', async (t) => {
    const { page, host, root } = await signedIn(t, 'seven', {
      prepare: (host, r) => setServerPins(host, [1, 2, 3, 4, 5, 6, 7].map((i) => pinOf(r, `far/f-00${i}.txt`))),
    });
    await waitPins(page, ['f-001.txt', 'f-002.txt', 'f-003.txt', 'f-004.txt', 'f-005.txt']);
    const menuPin = async (name, label) => {
      await item(page, name).click({ button: 'right' });
      const entry = page.locator('#context-menu .cm-item[data-act="pin"]');
      assert.equal(await entry.textContent(), label);
      await entry.click();
    };
    await item(page, 'far').dblclick();
    await waitText(page, 'toolbar-path', '/far');
    await menuPin('f-002.txt', 'ピン止めを解除');
    await noticeShown(page, 'ピン止めを解除しました');
    // The server's answer decides: six are left, the sidebar shows their first five.
    await waitPins(page, ['f-001.txt', 'f-003.txt', 'f-004.txt', 'f-005.txt', 'f-006.txt']);
    await menuPin('f-006.txt', 'ピン止めを解除');
    await waitPins(page, ['f-001.txt', 'f-003.txt', 'f-004.txt', 'f-005.txt', 'f-007.txt']);
    await menuPin('f-007.txt', 'ピン止めを解除');
    await waitPins(page, ['f-001.txt', 'f-003.txt', 'f-004.txt', 'f-005.txt']);
    await menuPin('f-007.txt', 'ピン止め');
    await page.locator('#toast-container .toast.ok', { hasText: 'ピン止めしました' }).waitFor();
    await waitPins(page, ['f-001.txt', 'f-003.txt', 'f-004.txt', 'f-005.txt', 'f-007.txt']);
    assert.deepEqual(await serverPins(host), ['f-001.txt', 'f-003.txt', 'f-004.txt', 'f-005.txt', 'f-007.txt']);
    assert.equal((await localPins(page))[root].length, 5);
    assert.deepEqual(page.problems, []);
  });

  test('an account root with "+", ".", "(" and a blank opens its pins', async (t) => {
    const { page, root } = await signedIn(t, 'odd', {
      prepare: (host, r) => setServerPins(host, [pinOf(r, 'x (1)/z', 'folder'), pinOf(r, 'x (1)/y.txt')]),
    });
    assert.equal(root, '/users/a+b.(c) d');
    await waitPins(page, ['z', 'y.txt']);
    await openPinAt(page, 'z', '/x (1)/z');
    await openPinAt(page, 'y.txt', '/x (1)', { file: true });
    assert.deepEqual(page.problems, []);
  });
});

describe('dropping pins', () => {
  test('deleting a folder drops its pins and those below at once; a right-click on a folder pin too', async (t) => {
    const { page, host, root } = await signedIn(t, 'drop', {
      prepare: (host, r) => setServerPins(host, [
        pinOf(r, 'docs', 'folder'), pinOf(r, 'docs/a.txt'), pinOf(r, 'docs/sub/b.txt'), pinOf(r, 'other.txt'), pinOf(r, 'box', 'folder'),
      ]),
    });
    await waitPins(page, ['docs', 'a.txt', 'b.txt', 'other.txt', 'box']);
    // The server answers late: the sidebar changes before it has.
    await rig.service.control({ fault: { path: '/api/delete', method: 'POST', delay_ms: 800 } });
    await rig.service.control({ fault: { path: '/api/pins/remove', method: 'POST', delay_ms: 800 } });
    await item(page, 'docs').click({ button: 'right' });
    await page.locator('#context-menu .cm-item[data-act="delete"]').click();
    await page.click('#modal-ok');
    assert.deepEqual(await sidebarPins(page), ['other.txt', 'box'], 'dropped locally at once');
    assert.equal((await serverPins(host)).length, 5, 'the server has not been told yet');
    await page.locator('#status-jobs').waitFor({ state: 'hidden' });
    for (let i = 0; i < 50 && (await serverPins(host)).length !== 2; i += 1) await page.waitForTimeout(100);
    assert.deepEqual(await serverPins(host), ['other.txt', 'box']);

    // A right-click on a pin unpins it; the browser's menu stays away.
    assert.ok((await host.invoke('pins_toggle', { path: `${root}/box/c.txt`, name: 'c.txt', kind: 'file' })).ok);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitPins(page, ['other.txt', 'box', 'c.txt']);
    await rig.service.control({ fault: { path: '/api/pins/remove', method: 'POST', delay_ms: 800 } });
    const prevented = await page.evaluate(() => {
      const button = [...document.querySelectorAll('#side-pins-list .side-pin')].find((b) => b.title === 'box');
      let reachedDocument = false;
      document.addEventListener('contextmenu', () => { reachedDocument = true; }, { once: true });
      const passed = button.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      return { passed, reachedDocument };
    });
    assert.deepEqual(prevented, { passed: false, reachedDocument: false });
    assert.deepEqual(await sidebarPins(page), ['other.txt'], 'the folder pin and the pin inside it, at once');
    await noticeShown(page, 'ピン止めを解除しました');
    for (let i = 0; i < 50 && (await serverPins(host)).length !== 1; i += 1) await page.waitForTimeout(100);
    assert.deepEqual(await serverPins(host), ['other.txt']);

    // The last pin gone: the block hides.
    await pinButton(page, 'other.txt').click({ button: 'right' });
    await page.locator('#side-pins').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#side-pins-list').innerHTML(), '');
    assert.deepEqual(page.problems, []);
  });

  test('pins of items in the trash are dropped at sign-in', async (t) => {
    const { page, host } = await signedIn(t, 'drop', {
      prepare: async (host, r) => {
        await setServerPins(host, [pinOf(r, 'other.txt'), pinOf(r, 'box', 'folder')]);
        assert.ok((await host.invoke('delete', { path: `${r}/box`, kind: 'folder' })).ok);
      },
    });
    await waitPins(page, ['other.txt']);
    for (let i = 0; i < 50 && (await serverPins(host)).length !== 1; i += 1) await page.waitForTimeout(100);
    assert.deepEqual(await serverPins(host), ['other.txt']);
  });

  test('a toggle the server refuses shows its text and keeps the pins', async (t) => {
    const { page, host } = await signedIn(t, 'refuse');
    await rig.service.control({ fault: { path: '/api/pins/toggle', method: 'POST', status: 403, body: '{"error":"ピン止めできません"}' } });
    await item(page, 'a.txt').click({ button: 'right' });
    await page.locator('#context-menu .cm-item[data-act="pin"]').click();
    await page.locator('#toast-container .toast.error', { hasText: 'ピン止めできません' }).waitFor();
    assert.equal(await page.locator('#side-pins').isHidden(), true);
    assert.deepEqual(await serverPins(host), []);
    await item(page, 'a.txt').click({ button: 'right' });
    assert.equal(await page.locator('#context-menu .cm-item[data-act="pin"]').textContent(), 'ピン止め');
  });
});

describe('the local copy', () => {
  test('a second account on the same computer sees only its own pins', async (t) => {
    const host = await freshHost(t);
    // The second account has a pin of its own on the server.
    assert.ok((await host.invoke('connect', { serverUrl: rig.service.url, token: 'tok-second' })).ok);
    assert.ok((await host.invoke('pins_toggle', { path: '/users/second/mine-2.txt', name: 'mine-2.txt', kind: 'file' })).ok);
    assert.ok('ok' in (await host.invoke('disconnect')));
    const page = await openSignInPage(rig.browser, host.url);
    const signIn = (account) => signInWithToken(page, rig.service.url, `tok-${account}`);
    await signIn('first');
    assert.ok((await host.invoke('pins_toggle', { path: '/users/first/mine-1.txt', name: 'mine-1.txt', kind: 'file' })).ok);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitPins(page, ['mine-1.txt']);

    // Signed out, the page starts again; its automatic sign-in finds no credential.
    const restarted = afterStart(page);
    await page.click('#logout-btn');
    await restarted;
    await page.locator('#login').waitFor({ state: 'visible' });
    await signIn('second');
    await waitPins(page, ['mine-2.txt']);
    const stored = await localPins(page);
    assert.deepEqual(Object.keys(stored).sort(), ['/users/first', '/users/second']);
    assert.deepEqual(stored['/users/first'].map((p) => p.name), ['mine-1.txt']);
    assert.deepEqual(stored['/users/second'].map((p) => p.name), ['mine-2.txt']);
    assert.deepEqual(page.problems, []);
  });

  test('the local pins are handed to an empty server list once', async (t) => {
    const host = await freshHost(t);
    const page = await openSignInPage(rig.browser, host.url);
    const sent = recordCommands(page);
    const local = [
      { path: '/users/handover/kept.txt', name: 'kept.txt', type: 'file' },
      null,
      { name: 'no path' },
      { path: '/users/handover/dir', name: 'dir', type: 'folder' },
    ];
    await page.evaluate((pins) => {
      localStorage.setItem('cindervale_pins', JSON.stringify({ '/users/handover': pins, '/users/other': [{ path: '/users/other/x' }] }));
      localStorage.removeItem('cindervale_pins_server_migrated');
    }, local);
    await signInWithToken(page, rig.service.url, 'tok-handover');
    await waitPins(page, ['kept.txt', 'dir']);
    await page.waitForFunction(() => localStorage.getItem('cindervale_pins_server_migrated') === '1');
    assert.deepEqual(await serverPins(host), ['kept.txt', 'dir']);
    const replaces = sent.filter((c) => c.cmd === 'pins_replace');
    assert.deepEqual(replaces.map((c) => c.args.pins), [[local[0], local[3]]], 'the pins with a path, once');

    // Once handed over, an empty server list empties the local one and nothing is sent again.
    await setServerPins(host, []);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.locator('#side-pins').waitFor({ state: 'hidden' });
    const resynced = commandAnswered(page, 'trash_list'); // the sync at sign-in is over
    await page.reload();
    await resynced;
    assert.equal(sent.filter((c) => c.cmd === 'pins_replace').length, 1);
    assert.deepEqual(await serverPins(host), []);
    const stored = await localPins(page);
    assert.deepEqual(stored['/users/handover'], []);
    assert.deepEqual(stored['/users/other'], [{ path: '/users/other/x' }], 'another account keeps its list');
  });
});

describe('when the pins are synced', () => {
  test('every 30 s while the page is visible, on focus and when it becomes visible again', async (t) => {
    // The page's clock stands still from before its start: only the test moves it.
    const start = Date.parse('2030-01-01T00:00:00Z');
    const setup = async (p) => {
      await p.clock.install({ time: start });
      await p.clock.pauseAt(start + 1000);
    };
    const { page, host, root } = await signedIn(t, 'clock', { page: { setup } });
    const sent = recordCommands(page);
    const syncs = () => sent.filter((c) => c.cmd === 'pins_get').length;
    await setServerPins(host, [pinOf(root, 'a.txt')]);

    await page.clock.fastForward(29999);
    await page.waitForTimeout(300);
    assert.equal(syncs(), 0, 'not before 30 s');
    assert.equal(await page.locator('#side-pins').isHidden(), true);
    await page.clock.fastForward(1);
    await waitPins(page, ['a.txt']);
    assert.equal(syncs(), 1);

    // Hidden: the timer's ticks sync nothing; visible again: one sync at once.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden === true });
      window.__hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await setServerPins(host, [pinOf(root, 'a.txt'), pinOf(root, 'b.txt')]);
    await page.clock.fastForward(30000);
    await page.clock.fastForward(30000);
    await page.waitForTimeout(300);
    assert.equal(syncs(), 1, 'no sync while hidden');
    await page.evaluate(() => {
      window.__hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await waitPins(page, ['a.txt', 'b.txt']);
    assert.equal(syncs(), 2);

    await setServerPins(host, [pinOf(root, 'b.txt')]);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitPins(page, ['b.txt']);
    assert.equal(syncs(), 3);
    await page.clock.fastForward(30000);
    for (let i = 0; i < 30 && syncs() < 4; i += 1) await page.waitForTimeout(100);
    assert.equal(syncs(), 4, 'the timer goes on');
    assert.deepEqual(page.problems, []);
  });
});
