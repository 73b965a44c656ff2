// Asset addresses of the development host in Chromium: the bridge's address form (an origin and a
// token of their own), an image and a frame of the asset scope loaded by the page under its
// policy, and nothing without the asset token, with the page's, or outside the scope.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage, startHost, tempHome } from './harness.mjs';

const IDENTIFIER = 'jp.qelt.tolvane.desktop';
// A 1 by 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The page's assetUrl with the bridge of the given page.
async function assetUrlIn(page, path) {
  const { assetUrl } = await import('../../ui/src/core/bridge.js');
  const bridge = await page.evaluate(() => ({
    assetBase: window.__CINDERVALE__.assetBase,
    assetQuery: window.__CINDERVALE__.assetQuery,
  }));
  globalThis.window = { __CINDERVALE__: bridge };
  try {
    return assetUrl(path);
  } finally {
    delete globalThis.window;
  }
}

// Adds an image of `src` to the page: its natural width once loaded, or "error".
const loadImage = (page, src) => page.evaluate((s) => new Promise((resolve) => {
  const img = document.createElement('img');
  img.onload = () => resolve(img.naturalWidth);
  img.onerror = () => resolve('error');
  img.src = s;
  document.body.append(img);
}), src);

// Adds a frame of `src`: "load" once loaded, and whether the page can reach into its document
// (it cannot: the frame is of another origin).
const loadFrame = (page, src) => page.evaluate((s) => new Promise((resolve) => {
  const frame = document.createElement('iframe');
  frame.onload = () => resolve({ loaded: true, reachable: frame.contentDocument !== null });
  frame.src = s;
  document.body.append(frame);
}), src);

test('an image and a frame of the cache load by their asset address; nothing without the token', async (t) => {
  const home = tempHome();
  const host = await startHost(home);
  t.after(async () => {
    await host.stop();
    home.cleanup();
  });
  const cache = join(home.dir, '.cache', IDENTIFIER);
  mkdirSync(join(cache, 'thumb'), { recursive: true });
  const image = join(cache, 'thumb', 'a b#1.png');
  const text = join(cache, 'preview', 'notes.txt');
  mkdirSync(join(cache, 'preview'), { recursive: true });
  writeFileSync(image, PNG);
  writeFileSync(text, 'plain words');

  const page = await openPage(browser, host.url);
  const url = await assetUrlIn(page, image);
  assert.notEqual(host.assetOrigin, host.origin);
  assert.notEqual(host.assetToken, host.token);
  assert.equal(url, `${host.assetOrigin}/asset${image.replaceAll(' ', '%20').replaceAll('#', '%23')}?token=${host.assetToken}`);
  assert.match(page.policy, new RegExp(`img-src [^;]*${host.assetOrigin}/asset/`));
  assert.match(page.policy, new RegExp(`frame-src [^;]*${host.assetOrigin}/asset/`));
  assert.doesNotMatch(page.policy, new RegExp(`(img|frame)-src [^;]*${host.origin}`));

  assert.equal(await loadImage(page, url), 1);
  const textUrl = await assetUrlIn(page, text);
  assert.deepEqual(await loadFrame(page, textUrl), { loaded: true, reachable: false });
  const served = await fetch(textUrl);
  assert.equal(await served.text(), 'plain words');
  assert.match(served.headers.get('content-security-policy'), /^sandbox; default-src 'none'/);
  assert.equal(await loadImage(page, url.replace(/\?token=.*/, '')), 'error');
  assert.equal(await loadImage(page, url.replace(/\?token=.*/, '?token=wrong')), 'error');
  assert.equal(await loadImage(page, url.replace(/\?token=.*/, `?token=${host.token}`)), 'error');
  // The page's own origin serves no local file, with either token.
  for (const token of [host.token, host.assetToken]) {
    assert.equal((await fetch(`${host.origin}/asset${image.replaceAll(' ', '%20').replaceAll('#', '%23')}?token=${token}`)).status, 404);
  }
  assert.equal(await loadImage(page, await assetUrlIn(page, '/etc/hostname')), 'error');
  // The policy admits no other path of the host for images.
  const violations = [];
  page.on('console', (m) => violations.push(m.text()));
  assert.equal(await loadImage(page, `${host.origin}/favicon.png?token=${host.token}`), 'error');
  assert.ok(violations.some((v) => v.includes('Content Security Policy')), violations.join('\n'));
});
