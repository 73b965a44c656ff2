// The headless window's native dialogs and dropped files as the page sees them in Chromium: a
// dialog call answered from the test's queue, and a simulated drop reaching the page's listener.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage } from './harness.mjs';
import { freshHost } from './session.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A test route of the host, with its token.
async function testRoute(host, method, path, body) {
  const r = await fetch(`${host.origin}${path}`, {
    method,
    headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(r.status, 200, `${method} ${path}`);
  return r.json();
}

test('a dialog call from the page waits for the queued answer, and a second one is refused', async (t) => {
  const host = await freshHost(t);
  const page = await openPage(browser, host.url);
  await page.waitForFunction(() => !!window.__CINDERVALE__);
  // As the page's bridge sends dialogs.open({multiple, title}).
  await page.evaluate(() => {
    window.__answer = window.__CINDERVALE__.invoke('plugin:dialog|open', { options: { multiple: true, title: '選択' } });
  });
  for (let i = 0; i < 200 && (await testRoute(host, 'GET', '/test/dialogs')).length === 0; i++) {
    await new Promise((r) => setTimeout(r, 25));
  }
  await assert.rejects(
    () => page.evaluate(() => window.__CINDERVALE__.invoke('plugin:dialog|save', { options: {} })),
    /ダイアログはすでに開いています/,
  );
  await testRoute(host, 'POST', '/test/dialog', { answer: ['/home/u/a.txt', '/home/u/b.txt'] });
  assert.deepEqual(await page.evaluate(() => window.__answer), ['/home/u/a.txt', '/home/u/b.txt']);
  assert.deepEqual(await testRoute(host, 'GET', '/test/dialogs'), [
    { kind: 'open', options: { multiple: true, title: '選択' } },
    { kind: 'save', options: {} },
  ]);
  assert.deepEqual(page.problems, []);
});

test('a simulated drop reaches the page as the window sends it', async (t) => {
  const host = await freshHost(t);
  const page = await openPage(browser, host.url);
  await page.waitForFunction(() => !!window.__CINDERVALE__);
  await page.evaluate(() => {
    window.__drops = [];
    window.__CINDERVALE__.listen('window-drag-drop', (p) => window.__drops.push(p));
  });
  // The page's event stream is open once an event through it arrives.
  await assert.doesNotReject(async () => {
    for (let i = 0; i < 200; i++) {
      await testRoute(host, 'POST', '/test/drop', { type: 'leave' });
      if (await page.evaluate(() => window.__drops.length > 0)) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('no event reached the page');
  });
  await page.evaluate(() => { window.__drops = []; });
  await testRoute(host, 'POST', '/test/drop', { type: 'enter', paths: ['/home/u/a b.txt', '/home/u/dir'], position: { x: 40, y: 50 } });
  await testRoute(host, 'POST', '/test/drop', { type: 'drop', paths: ['/home/u/a b.txt', '/home/u/dir'], position: { x: 41, y: 52 } });
  await page.waitForFunction(() => window.__drops.some((p) => p.type === 'drop'));
  assert.deepEqual(await page.evaluate(() => window.__drops), [
    { type: 'enter', paths: ['/home/u/a b.txt', '/home/u/dir'], position: { x: 40, y: 50 } },
    { type: 'drop', paths: ['/home/u/a b.txt', '/home/u/dir'], position: { x: 41, y: 52 } },
  ]);
  assert.deepEqual(page.problems, []);
});
