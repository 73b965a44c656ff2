// Previews, thumbnails and media in Chromium against the development host (the real core) and
// the test service: thumbnails through the asset address, the thumbnail calls of a long folder,
// the preview dialog's kinds and failures, audio and video through the media server with the
// switch to the converted stream, the office preparation, and open and reveal.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pdf, png, wav, webm } from './fixtures.mjs';
import { item } from './locators.mjs';
import { browserAndService, commandAnswered, recordCommands, signedInPage } from './session.mjs';

// --- fixtures ---------------------------------------------------------------------------------

// The core's cache key of a remote path and stamp (FNV-1a 64 of "path|stamp").
function cacheKey(path, stamp) {
  let h = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(`${path}|${stamp}`, 'utf8')) h = BigInt.asUintN(64, (h ^ BigInt(byte)) * 0x100000001b3n);
  return h.toString(16).padStart(16, '0');
}

const b64 = (buf) => buf.toString('base64');
const THUMB = b64(png(40, 30, [220, 40, 40]));
const LONG_COUNT = 2000;
const longNames = Array.from({ length: LONG_COUNT }, (_, i) => `p-${String(i).padStart(4, '0')}.png`);

const ACCOUNTS = {
  thumbs: {
    files: { 'notes.txt': 'plain text', 'song.mp3': 'x', 'nothumb.png': 'x' },
    binary_files: { 'photo.png': b64(png(64, 48, [20, 160, 60])), 'doc.pdf': b64(pdf()) },
    thumbnails: { 'photo.png': THUMB, 'doc.pdf': THUMB },
  },
  long: {
    files: Object.fromEntries(longNames.map((n) => [n, 'x'])),
    thumbnails: Object.fromEntries(longNames.map((n) => [n, THUMB])),
  },
  kinds: {
    files: {
      'notes.txt': '一行目\n<b>二行目</b>', 'data.json': '{}', 'report.docx': 'not really office', 'archive.zip': 'PK',
      'long.txt': Array.from({ length: 120 }, (_, i) => `line ${i + 1}`).join('\n'),
    },
    binary_files: { 'photo.png': b64(png(64, 48, [20, 160, 60])), 'doc.pdf': b64(pdf()) },
    thumbnails: { 'photo.png': THUMB },
  },
  media: {
    files: { 'broken.mp4': 'this is no video at all' },
    binary_files: {
      'tone 1 #?.wav': b64(wav(2)), 'clip.webm': b64(webm('video')), 'sound-only.webm': b64(webm('audio')),
    },
  },
  office: {
    files: Object.fromEntries([
      ...Array.from({ length: 9 }, (_, i) => [`o${i + 1}.docx`, 'x']),
      ['a.txt', 'a'], ['slides.pptx', 'x'],
    ]),
  },
  opener: { binary_files: { 'first.png': b64(png(8, 8, [0, 0, 0])), 'second.pdf': b64(pdf()) } },
};
const rig = browserAndService(Object.entries(ACCOUNTS).map(([name, a]) => ({
  email: `${name}@example.com`, password: 'pw', tokens: [`tok-${name}`], ...a,
})));

// A signed-in page on the account; `previewMode` stores the thumbnail mode before the page starts.
async function open(t, account, { previewMode = false, setup } = {}) {
  return signedInPage(t, rig.browser, rig.service.url, `tok-${account}`, {
    page: {
      setup: async (p) => {
        if (previewMode) await p.addInitScript(() => localStorage.setItem('cindervale_preview', '1'));
        await setup?.(p);
      },
    },
  });
}

const body = (page) => page.locator('#preview-body');
const entryOf = async (host, root, name) => {
  const answer = (await host.invoke('list', { path: root })).ok;
  return [...answer.folders, ...answer.files].find((e) => e.name === name);
};
const stampOf = (e) => `${e.size ?? 0}-${e.last_modified ?? ''}`;
const openerCalls = async (host) => (await fetch(`${host.origin}/test/opener`, {
  headers: { Authorization: `Bearer ${host.token}` },
})).json();

// --- thumbnails ---------------------------------------------------------------------------------

describe('thumbnails', () => {
  test('thumbnail mode shows the thumbnails of the kinds that have one through the asset address', async (t) => {
    const { page, host } = await open(t, 'thumbs', { previewMode: true });
    const thumbs = page.locator('#file-list img.item-thumb');
    await page.waitForFunction(() => [...document.querySelectorAll('#file-list img.item-thumb')]
      .filter((img) => img.complete && img.naturalWidth > 0).length === 2);
    const shown = await thumbs.evaluateAll((els) => els.map((img) => ({
      name: img.closest('.file-item').dataset.name, src: img.getAttribute('src'), alt: img.alt, loading: img.loading,
      width: img.naturalWidth,
    })));
    assert.deepEqual(shown.map((s) => [s.name, s.alt, s.loading, s.width]).sort(),
      [['doc.pdf', 'doc.pdf', 'lazy', 40], ['photo.png', 'photo.png', 'lazy', 40]]);
    for (const s of shown) assert.ok(s.src.startsWith(`${host.assetOrigin}/asset/`), s.src);
    // No thumbnail slot for other kinds; a thumbnail the service lacks leaves the kind icon.
    assert.equal(await item(page, 'notes.txt').locator('.file-thumb').count(), 0);
    assert.equal(await item(page, 'song.mp3').locator('.file-thumb').count(), 0);
    assert.equal(await item(page, 'nothumb.png').locator('.file-thumb svg').count(), 1);
    assert.equal(await item(page, 'nothumb.png').locator('img').count(), 0);

    // Off again: kind icons only.
    await page.click('#preview-mode-btn');
    assert.equal(await page.locator('#file-list .file-thumb, #file-list img.item-thumb').count(), 0);
    assert.deepEqual(page.problems, []);
  });

  test('the detail panel shows the thumbnail of the entry it shows', async (t) => {
    const { page, host } = await open(t, 'thumbs');
    await item(page, 'photo.png').click({ button: 'right' });
    await page.keyboard.press('Escape');
    const img = page.locator('#detail-preview img.detail-thumb');
    await img.waitFor();
    assert.ok((await img.getAttribute('src')).startsWith(`${host.assetOrigin}/asset/`));
    await page.waitForFunction(() => document.querySelector('#detail-preview img').naturalWidth === 40);
    // A file without a thumbnail keeps the big icon.
    const answered = commandAnswered(page, 'thumb');
    await item(page, 'nothumb.png').click({ button: 'right' });
    await answered;
    assert.equal(await page.locator('#detail-preview .detail-big').count(), 1);
  });

  test('a 2,000-entry folder asks only for the rendered slots, never more than 8 at once, and keeps what stays', async (t) => {
    const asked = [];
    let inFlight = 0;
    let most = 0;
    const setup = async (p) => {
      // Every thumb call is held a little, so that the page's own bound shows.
      await p.route('**/invoke', async (route) => {
        const { cmd, args } = JSON.parse(route.request().postData() ?? '{}');
        if (cmd !== 'thumb') return route.continue();
        asked.push(args.path);
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((resolve) => setTimeout(resolve, 40));
        const response = await route.fetch();
        inFlight -= 1;
        return route.fulfill({ response });
      });
      await p.addInitScript(() => {
        window.__rendered = new Set();
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) if (n.dataset?.path) window.__rendered.add(n.dataset.path);
        }).observe(document, { childList: true, subtree: true });
      });
    };
    const { page } = await open(t, 'long', { previewMode: true, setup });
    const settled = async () => {
      await page.waitForFunction(() => {
        const slots = document.querySelectorAll('#file-list .file-thumb');
        return slots.length > 0 && [...slots].every((s) => s.querySelector('img.item-thumb'));
      });
      assert.equal(inFlight, 0);
    };
    await settled();
    const firstScreen = asked.length;
    assert.ok(firstScreen > 8 && firstScreen < 200, `asked for ${firstScreen} thumbnails`);

    // A small step: the rows that stay keep their image elements, and only new rows are asked.
    await page.evaluate(() => {
      for (const img of document.querySelectorAll('#file-list img.item-thumb')) img.dataset.kept = '1';
      document.querySelector('#app .main').scrollTop += 300;
    });
    await page.waitForFunction(() => document.querySelector('#file-list .file-thumb:not(:has(img[data-kept]))'));
    await settled();
    assert.ok(await page.locator('#file-list img[data-kept]').count() > 0);
    assert.equal(new Set(asked).size, asked.length, 'a path was asked for twice');

    // Far down and back: still only what was written into the page.
    for (const top of [40000, 80000, 0]) {
      await page.evaluate((y) => { document.querySelector('#app .main').scrollTop = y; }, top);
      await page.waitForTimeout(100);
      await settled();
    }
    const rendered = new Set(await page.evaluate(() => [...window.__rendered]));
    const strays = asked.filter((p) => !rendered.has(p));
    assert.deepEqual(strays, []);
    assert.ok(asked.length < LONG_COUNT / 4, `asked for ${asked.length} thumbnails`);
    assert.ok(most <= 8 && most >= 2, `${most} thumb calls in flight at once`);
    assert.deepEqual(page.problems, []);
  });
});

// --- the preview dialog -------------------------------------------------------------------------

describe('preview dialog', () => {
  test('text, image, PDF and office previews, with the dialog title and size', async (t) => {
    let sent;
    const { page, host } = await open(t, 'kinds', { setup: (p) => { sent = recordCommands(p); } });
    await item(page, 'notes.txt').dblclick();
    await page.locator('#preview-overlay').waitFor();
    await body(page).locator('pre.text-preview').waitFor();
    assert.equal(await body(page).locator('pre.text-preview').textContent(), '一行目\n<b>二行目</b>');
    assert.equal(await page.locator('#preview-title').textContent(), 'notes.txt');
    assert.equal(await page.locator('#preview-size').textContent(), `${Buffer.byteLength(ACCOUNTS.kinds.files['notes.txt'])} B`);

    await page.click('#preview-close');
    assert.equal(await page.locator('#preview-overlay').isHidden(), true);
    assert.equal(await body(page).innerHTML(), '');

    await item(page, 'photo.png').dblclick();
    const image = body(page).locator('img.preview-image:not(.is-loading)');
    await image.waitFor();
    assert.equal(await image.getAttribute('alt'), 'photo.png');
    assert.ok((await image.getAttribute('src')).startsWith(`${host.assetOrigin}/asset/`));
    await page.waitForFunction(() => document.querySelector('#preview-body img.preview-image').naturalWidth === 64);
    // A click on the background closes; one inside the dialog does not.
    await page.click('#preview-title');
    assert.equal(await page.locator('#preview-overlay').isVisible(), true);
    await page.mouse.click(5, 300);
    assert.equal(await page.locator('#preview-overlay').isHidden(), true);

    await item(page, 'doc.pdf').dblclick();
    const frame = body(page).locator('iframe');
    await frame.waitFor({ state: 'attached' });
    const src = await frame.getAttribute('src');
    assert.ok(src.startsWith(`${host.assetOrigin}/asset/`), src);
    const copy = await fetch(src);
    assert.equal(copy.headers.get('content-type'), 'application/pdf');
    assert.match(copy.headers.get('content-security-policy'), /^default-src 'none';/);
    assert.ok((await copy.text()).startsWith('%PDF-1.4'));
    // Chromium's PDF viewer shows it under the asset answer's policy.
    const viewer = async () => page.frames().some((f) => f.url().startsWith('chrome-extension://'));
    for (let i = 0; i < 100 && !(await viewer()); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(await viewer(), page.frames().map((f) => f.url()).join('\n'));
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#preview-overlay').isHidden(), true);

    // An office file, like every kind that only the default application shows, points there
    // and is not fetched.
    for (const name of ['report.docx', 'archive.zip']) {
      await item(page, name).dblclick();
      await body(page).locator('p.text-preview', { hasText: 'この形式は「既定のアプリで開く」で確認してください' }).waitFor();
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(sent.filter((c) => c.cmd === 'preview' && /\.(docx|zip)$/.test(c.args.path)), []);
    assert.deepEqual(page.problems, []);
  });

  test('a text preview, long or short, starts at its first line, and the dialog below the title bar', async (t) => {
    const { page } = await open(t, 'kinds');
    for (const name of ['long.txt', 'notes.txt']) {
      await item(page, name).dblclick();
      await body(page).locator('pre.text-preview').waitFor();
      const got = await page.evaluate(() => {
        const box = document.getElementById('preview-body').getBoundingClientRect();
        const pre = document.querySelector('#preview-body pre.text-preview').getBoundingClientRect();
        const head = document.querySelector('#preview-modal .preview-head').getBoundingClientRect();
        const titlebar = document.querySelector('.app-titlebar').getBoundingClientRect();
        return { box: box.top, pre: pre.top, scroll: document.getElementById('preview-body').scrollTop, head: head.top, bar: titlebar.bottom };
      });
      assert.equal(Math.round(got.pre - got.box), 0, `${name}: the text starts ${got.pre - got.box} px from the top (${JSON.stringify(got)})`);
      assert.equal(got.scroll, 0);
      assert.ok(got.head >= got.bar + 8, `${name}: the dialog's header sits against the title bar (${JSON.stringify(got)})`);
      await page.keyboard.press('Escape');
    }
  });

  test('the thumbnail shows while the copy comes; failures and answers without text', async (t) => {
    const { page } = await open(t, 'kinds');
    await rig.service.control({ fault: { path: '/api/download', delay_ms: 1500, times: 1 } });
    await item(page, 'photo.png').dblclick();
    await body(page).locator('.loading p', { hasText: '読み込み中...' }).or(body(page).locator('img.is-loading')).first().waitFor();
    await body(page).locator('img.preview-image.is-loading').waitFor();
    assert.equal(await body(page).locator('.pdf-loading .spinner').count(), 1);
    assert.equal(await body(page).locator('img.is-loading').getAttribute('alt'), null);
    await body(page).locator('img.preview-image:not(.is-loading)').waitFor();
    await page.keyboard.press('Escape');

    await rig.service.control({ fault: { path: '/api/view', status: 500, body: '{"error":"<壊れています>"}', times: 1 } });
    await item(page, 'notes.txt').dblclick();
    await body(page).locator('p.text-preview').waitFor();
    assert.equal(await body(page).locator('p.text-preview').textContent(), 'プレビューを読み込めませんでした: <壊れています>');
    await page.keyboard.press('Escape');

    await rig.service.control({ fault: { path: '/api/view', status: 200, body: '{"lines":["a","b"]}', times: 1 } });
    await item(page, 'data.json').dblclick();
    await body(page).locator('pre.text-preview').waitFor();
    assert.equal(await body(page).locator('pre.text-preview').textContent(), '{\n  "lines": [\n    "a",\n    "b"\n  ]\n}');
  });
});

// --- media --------------------------------------------------------------------------------------

describe('media', () => {
  const player = (page, tag) => body(page).locator(tag);
  const mediaRequests = (page) => {
    const seen = [];
    page.on('request', (r) => {
      const base = page.__base;
      if (base && r.url().startsWith(base)) seen.push(new URL(r.url()).searchParams.get('ep'));
    });
    return seen;
  };
  const withBase = async (page) => {
    page.__base = await page.evaluate(() => window.__CINDERVALE_MEDIA_BASE__);
  };

  test('a WAV file and a WebM video play through the media server', async (t) => {
    const { page, host, root } = await open(t, 'media');
    await withBase(page);
    await item(page, 'tone 1 #?.wav').dblclick();
    const audio = player(page, 'audio');
    await audio.waitFor({ state: 'attached' });
    const src = await audio.getAttribute('src');
    assert.equal(src, `${page.__base}/${encodeURIComponent(`${root}/tone 1 #?.wav`).replace(/%2F/g, '/')}?ep=view&stamp=${encodeURIComponent(stampOf(await entryOf(host, root, 'tone 1 #?.wav')))}`);
    assert.ok(src.includes('tone%201%20%23%3F.wav'), src);
    assert.deepEqual(await audio.evaluate((a) => [a.controls, a.autoplay, a.hasAttribute('playsinline')]), [true, true, true]);
    await page.waitForFunction(() => document.querySelector('#preview-body audio').currentTime > 0.3);

    // Closing stops playback and empties the dialog.
    const playing = await audio.elementHandle();
    await page.keyboard.press('Escape');
    assert.equal(await playing.evaluate((a) => a.paused && !a.isConnected), true);

    await item(page, 'clip.webm').dblclick();
    const video = player(page, 'video');
    await video.waitFor({ state: 'attached' });
    assert.deepEqual(await video.evaluate((v) => [v.controls, v.autoplay, v.playsInline]), [true, false, true]);
    await page.waitForFunction(() => document.querySelector('#preview-body video').readyState >= 2);
    await video.evaluate((v) => { v.muted = true; return v.play(); });
    await page.waitForFunction(() => document.querySelector('#preview-body video').currentTime > 0.3);
    assert.equal(await video.evaluate((v) => v.videoWidth), 160);
    assert.equal(await video.getAttribute('src').then((s) => new URL(s).searchParams.get('ep')), 'view');
    assert.equal(await body(page).locator('.preview-note').count(), 0);
  });

  test('a video that fails switches to the converted stream once; a second failure leaves the note', async (t) => {
    const { page } = await open(t, 'media');
    await withBase(page);
    const eps = mediaRequests(page);
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await item(page, 'broken.mp4').dblclick();
    await body(page).locator('.preview-note', { hasText: 'この形式はそのまま再生できないため変換しています（初回のみ・少し待ちます）...' }).waitFor();
    await page.waitForFunction(() => document.querySelector('#preview-body video').error !== null &&
      document.querySelector('#preview-body video').src.includes('ep=video'));
    await page.waitForTimeout(3500); // past the picture check: nothing more happens
    assert.deepEqual([...new Set(eps)], ['view', 'video']);
    assert.equal(lines.filter((l) => l.startsWith('[preview] 変換へ切り替え:')).length, 1);
    assert.ok(lines.includes('[preview] 変換へ切り替え: error イベント'), lines.join('\n'));
    assert.equal(await body(page).locator('.preview-note').count(), 1);
  });

  test('a video with sound only switches within 3000 ms even when no event reports it', async (t) => {
    const setup = async (p) => {
      // The page's clock stands still from before its start: only the test moves it.
      const start = Date.now();
      await p.clock.install({ time: start });
      await p.clock.pauseAt(start + 1000);
      // The page's listeners never hear of the loaded data: only the timed check is left.
      await p.addInitScript(() => {
        for (const type of ['loadeddata', 'canplay']) window.addEventListener(type, (e) => e.stopImmediatePropagation(), true);
      });
    };
    const { page } = await open(t, 'media', { setup });
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await item(page, 'sound-only.webm').dblclick();
    const video = player(page, 'video');
    await video.waitFor({ state: 'attached' });
    for (let i = 0; i < 100 && (await video.evaluate((v) => v.readyState)) < 2; i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.equal(await video.evaluate((v) => [v.readyState >= 2, v.videoWidth].join()), 'true,0');
    await page.clock.runFor(2900);
    assert.equal(new URL(await video.getAttribute('src')).searchParams.get('ep'), 'view');
    await page.clock.runFor(200);
    await page.waitForFunction(() => document.querySelector('#preview-body video').src.includes('ep=video'));
    assert.ok(lines.some((l) => /^\[preview\] 変換へ切り替え: 映像トラックなし（videoWidth=0, readyState=[234]）$/.test(l)), lines.join('\n'));
  });
});

// --- office preparation, open and reveal --------------------------------------------------------

describe('office preparation and the way out', () => {
  test('the first eight office files are prepared once per folder and count', async (t) => {
    let sent;
    const { page, host, root } = await open(t, 'office', { setup: (p) => { sent = recordCommands(p); } });
    const prepares = () => sent.filter((c) => c.cmd === 'preview_prepare').map((c) => c.args.paths.map((p) => p.slice(root.length + 1)));
    assert.deepEqual(prepares(), [['o1.docx', 'o2.docx', 'o3.docx', 'o4.docx', 'o5.docx', 'o6.docx', 'o7.docx', 'o8.docx']]);
    // The same folder and count: not again.
    const relisted = commandAnswered(page, 'list');
    await page.click('#refresh-btn');
    await relisted;
    assert.equal(prepares().length, 1);
    // One more entry: prepared again.
    assert.ok((await host.invoke('mkdir', { path: root, name: 'new' })).ok !== undefined);
    const listed = commandAnswered(page, 'list');
    await page.click('#refresh-btn');
    await listed;
    await page.waitForFunction(() => document.querySelectorAll('#file-list .file-item').length === 12);
    assert.equal(prepares().length, 2);
  });

  test('open and reveal reach the opener with the entry shown, also while its preview loads', async (t) => {
    const { page, host, root } = await open(t, 'opener');
    const second = await entryOf(host, root, 'second.pdf');
    await item(page, 'first.png').dblclick();
    await body(page).locator('img.preview-image').waitFor();
    await page.keyboard.press('Escape');
    // The second preview's copy is slow; its buttons act on it at once.
    await rig.service.control({ fault: { path: '/api/download', delay_ms: 1500, times: 1 } });
    await item(page, 'second.pdf').dblclick();
    await body(page).locator('.loading').waitFor();
    await page.click('#preview-open-ext');
    await page.locator('#toast-container .toast.info', { hasText: '既定のアプリで開く準備をしています…' }).waitFor();
    await page.click('#preview-reveal');
    await page.waitForFunction(async ([origin, token]) => {
      const r = await fetch(`${origin}/test/opener`, { headers: { Authorization: `Bearer ${token}` } });
      return (await r.json()).length >= 2;
    }, [host.origin, host.token]);
    const calls = await openerCalls(host);
    const copy = `/${cacheKey(second.path, stampOf(second))}.pdf`;
    assert.deepEqual(calls.map((c) => c.call), ['open_path', 'reveal_item_in_dir']);
    for (const c of calls) assert.ok(c.target.endsWith(copy), `${c.target} is not the copy of second.pdf`);

    // The opener refuses: the core's text names the failure, and the notice says it once.
    await page.keyboard.press('Escape');
    const refuse = async (text) => assert.equal((await fetch(`${host.origin}/test/opener`, {
      method: 'POST', headers: { Authorization: `Bearer ${host.token}` }, body: JSON.stringify({ refuse: text }),
    })).status, 200);
    await refuse('ハンドラがありません');
    const errors = page.locator('#toast-container .toast.error');
    await item(page, 'first.png').dblclick();
    await page.click('#preview-open-ext');
    await errors.filter({ hasText: 'ハンドラがありません' }).waitFor();
    await page.click('#preview-reveal');
    await errors.nth(1).waitFor();
    assert.deepEqual(await errors.allTextContents(), [
      '既定のアプリで開けませんでした: ハンドラがありません',
      'エクスプローラーで開けませんでした: ハンドラがありません',
    ]);
    await page.keyboard.press('Escape');
    await refuse(null);

    // A failure of the core's own (signed out, it cannot fetch a copy) gets the page's prefix.
    await host.invoke('disconnect');
    await item(page, 'first.png').click({ button: 'right' });
    await page.locator('#context-menu .cm-item[data-act="reveal"]').click();
    await errors.nth(2).waitFor();
    assert.match(await errors.nth(2).textContent(), /^エクスプローラーで開けませんでした: [^:]+$/);
  });
});
