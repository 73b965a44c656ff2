// Uploads, downloads and the transfer panel, in Chromium against the development host (the real
// core and its headless shell) and the test service: downloads into a temporary folder set in
// the settings and checked on disk, the native dialogs and dropped files through the headless
// shell's test routes, and the panel's texts and timers under the page's fake clock.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { artifactDir } from './harness.mjs';
import { item, itemButton, listedNames, notice, notices } from './locators.mjs';
import {
  browserAndService, commandAnswered, recordCommands, serverNames, signedInPage, signInWithToken,
} from './session.mjs';

// One account per test, so that their files never meet.
const ACCOUNTS = {
  twice: { 'a.txt': 'alpha', 'docs/inner.txt': 'inner' },
  menu: { 'm.txt': 'menu file', 'pack/one.txt': '1', 'pack/two.txt': '22' },
  bundle: { 'f1.txt': 'one', 'f2.txt': 'two!', 'box/x.txt': 'x', 'box/deep/y.txt': 'yy' },
  each: { 'e1.txt': 'e-one', 'e2.txt': 'e-two' },
  fails: { 'gone.txt': 'soon gone' },
  packing: { 'big/a.txt': 'a'.repeat(3000), 'big/b.txt': 'b' },
  names: { 'ok.txt': 'fine' },
  panel: { 'p.txt': 'p' },
  fresh: { 'f.txt': 'f' },
  picker: { 'keep.txt': 'k' },
  dropped: { 'keep.txt': 'k' },
  asking: { 'keep.txt': 'k', 'q.txt': 'question', 'fold/z.txt': 'z' },
  leaving: { 'secretA-plan.txt': 'the plan of account A' },
  arriving: { 'b.txt': 'bee' },
};
const accountList = Object.entries(ACCOUNTS).map(([name, files]) => ({
  email: `${name}@example.com`, password: `pw-${name}`, name, tokens: [`tok-${name}`], files,
}));

const rig = browserAndService(accountList);

// A temporary folder, removed after the test.
function tempDir(t, prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Signed in with these settings members (downloadDir, askDownloadDir); `setup` runs on the page
// before it loads (a fake clock).
async function signedIn(t, account, { settings = {}, setup } = {}) {
  await rig.service.control({ clear_faults: true });
  return signedInPage(t, rig.browser, rig.service.url, `tok-${account}`, {
    prepare: async (host) => {
      const current = (await host.invoke('settings_get')).ok;
      const saved = await host.invoke('settings_save', { settings: { ...current, ...settings } });
      assert.ok(!saved.error, saved.error);
    },
    page: { setup },
  });
}

// The page's clock stands still from before its start: only the test moves it.
const frozenClock = async (page) => {
  const start = Date.parse('2026-01-05T10:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 1000);
};

// The headless shell's test routes.
async function testRoute(host, method, route, body) {
  const r = await fetch(`${host.origin}${route}`, {
    method,
    headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: r.status === 200 ? await r.json().catch(() => null) : null };
}
const queueDialog = async (host, answer) => assert.equal((await testRoute(host, 'POST', '/test/dialog', { answer })).status, 200);
const dialogCalls = async (host) => (await testRoute(host, 'GET', '/test/dialogs')).body;
const openerCalls = async (host) => (await testRoute(host, 'GET', '/test/opener')).body;
const drop = async (host, event) => assert.equal((await testRoute(host, 'POST', '/test/drop', event)).status, 200);

// Polls check() until it answers something true (the shell's records arrive on their own road).
async function until(check, what) {
  for (let i = 0; i < 400; i += 1) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const savedNotice = (page, name) => page.locator('#toast-container .toast.ok', {
  has: page.locator('.toast-text', { hasText: `保存しました: ${name}` }),
});
const names = (dir) => readdirSync(dir).sort();

// What the panel shows.
const panel = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  return {
    hidden: document.getElementById('upload-progress').hidden,
    title: text('up-title'),
    count: text('up-count'),
    indeterminate: document.getElementById('up-bar').classList.contains('indeterminate'),
    fill: document.getElementById('up-bar-fill').style.width,
    overall: text('up-overall'),
    fileName: text('up-file-name'),
    fileSize: text('up-file-size'),
    speed: text('up-speed'),
    eta: text('up-eta'),
  };
});
const panelHidden = async (page) => (await panel(page)).hidden;

// A "transfer" event as the shell delivers it to the page.
const transferEvent = (members) => ({ id: 'dl-x.bin', name: 'x.bin', kind: 'download', done: 0, total: 0,
  state: 'running', message: null, filesDone: 0, filesTotal: 1, elapsed: 0, ...members });
const emit = (page, members) => page.evaluate((p) => window.__CINDERVALE__.__emit('transfer', p), transferEvent(members));

const downloadArgs = (sent) => sent.filter((c) => c.cmd === 'download').map((c) => c.args);

describe('downloads into the configured folder', () => {
  test('twice from the card button: the second gets a free name; the notice opens the folder', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    // The clock stands still, so the notices stay until the test is done with them.
    const { page, host, root } = await signedIn(t, 'twice', { settings: { downloadDir: `  ${dir}  ` }, setup: frozenClock });
    const sent = recordCommands(page);

    await itemButton(page, 'a.txt', 'download').click();
    await savedNotice(page, 'a.txt').waitFor();
    await itemButton(page, 'a.txt', 'download').click();
    await savedNotice(page, 'a (1).txt').waitFor();
    // The selection bar's button for one entry does the same.
    await item(page, 'a.txt').click();
    await page.click('#sel-single-download');
    await savedNotice(page, 'a (2).txt').waitFor();
    assert.deepEqual(names(dir), ['a (1).txt', 'a (2).txt', 'a.txt']);
    assert.equal(readFileSync(join(dir, 'a (1).txt'), 'utf8'), 'alpha');
    assert.deepEqual(downloadArgs(sent), [1, 2, 3].map(() => ({
      path: `${root}/a.txt`, name: 'a.txt', dest: `${dir}/a.txt`, kind: 'file', unique: true, fileIndex: 1, fileCount: 1,
    })));

    // The notice: the full path as its title, the name, and "開く" for the folder of the file.
    const saved = savedNotice(page, 'a (1).txt');
    assert.equal(await saved.getAttribute('title'), `${dir}/a (1).txt`);
    assert.equal(await saved.locator('button.toast-action').textContent(), '開く');
    await saved.locator('.toast-action').click();
    const calls = await until(async () => ((await openerCalls(host)) ?? []).length > 0 && openerCalls(host), 'the opener');
    assert.deepEqual(calls, [{ call: 'open_path', target: dir }]);
    assert.equal(await saved.isVisible(), true, 'the open action dismissed the notice');
    assert.equal(await notices(page, 'info').count(), 0);

    // When the opener refuses, the full path is shown instead.
    await page.route('**/invoke', (route) => (JSON.parse(route.request().postData() ?? '{}').cmd === 'plugin:opener|open_path'
      ? route.fulfill({ json: { error: '開けません' } }) : route.continue()));
    await saved.locator('.toast-action').click();
    await notice(page, `${dir}/a (1).txt`, 'info').waitFor();
    assert.equal(await saved.isVisible(), true);
    assert.deepEqual(page.problems, []);
  });

  test('the context menu downloads a folder as "{name}.zip"; a file through the menu too', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    const { page } = await signedIn(t, 'menu', { settings: { downloadDir: dir } });
    await item(page, 'pack').click({ button: 'right' });
    const zipItem = page.locator('#context-menu .cm-item[data-act="download"]');
    assert.equal(await zipItem.textContent(), 'ZIP でダウンロード');
    await zipItem.click();
    await savedNotice(page, 'pack.zip').waitFor();
    await item(page, 'm.txt').click({ button: 'right' });
    await page.locator('#context-menu .cm-item[data-act="download"]').click();
    await savedNotice(page, 'm.txt').waitFor();
    assert.deepEqual(names(dir), ['m.txt', 'pack.zip']);
    assert.equal(readFileSync(join(dir, 'pack.zip')).subarray(0, 2).toString(), 'PK');
    assert.equal(readFileSync(join(dir, 'm.txt'), 'utf8'), 'menu file');
  });

  test('sel-zip puts two files and a folder into the folder, each under a free name', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    writeFileSync(join(dir, 'f1.txt'), 'already here');
    const { page, root } = await signedIn(t, 'bundle', { settings: { downloadDir: dir } });
    const sent = recordCommands(page);
    await item(page, 'box').click();
    await item(page, 'f1.txt').click({ modifiers: ['Control'] });
    await item(page, 'f2.txt').click({ modifiers: ['Control'] });
    await page.click('#sel-zip');
    await savedNotice(page, 'f2.txt').waitFor();
    assert.deepEqual(names(dir), ['box.zip', 'f1 (1).txt', 'f1.txt', 'f2.txt']);
    assert.equal(readFileSync(join(dir, 'f1 (1).txt'), 'utf8'), 'one');
    assert.equal(readFileSync(join(dir, 'f1.txt'), 'utf8'), 'already here');
    assert.equal(readFileSync(join(dir, 'box.zip')).subarray(0, 2).toString(), 'PK');
    // In list order (folders first), each with its position; one notice for the last one.
    assert.deepEqual(downloadArgs(sent), [
      { path: `${root}/box`, name: 'box.zip', dest: `${dir}/box.zip`, kind: 'folder', unique: true, fileIndex: 1, fileCount: 3 },
      { path: `${root}/f1.txt`, name: 'f1.txt', dest: `${dir}/f1.txt`, kind: 'file', unique: true, fileIndex: 2, fileCount: 3 },
      { path: `${root}/f2.txt`, name: 'f2.txt', dest: `${dir}/f2.txt`, kind: 'file', unique: true, fileIndex: 3, fileCount: 3 },
    ]);
    assert.equal(await page.locator('#toast-container .toast.ok .toast-text').count(), 1);
  });

  test('sel-download downloads each entry with its position', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    const { page } = await signedIn(t, 'each', { settings: { downloadDir: dir } });
    const sent = recordCommands(page);
    await item(page, 'e1.txt').click();
    await item(page, 'e2.txt').click({ modifiers: ['Shift'] });
    await page.click('#sel-download');
    await savedNotice(page, 'e2.txt').waitFor();
    await savedNotice(page, 'e1.txt').waitFor();
    assert.deepEqual(names(dir), ['e1.txt', 'e2.txt']);
    assert.deepEqual(downloadArgs(sent).map((a) => [a.name, a.fileIndex, a.fileCount, a.unique]),
      [['e1.txt', 1, 2, true], ['e2.txt', 2, 2, true]]);
  });

  test('a failed download shows its error once', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    const { page } = await signedIn(t, 'fails', { settings: { downloadDir: dir } });
    await rig.service.control({ fault: { path: '/api/download', method: 'GET', status: 500, body: '{"error":"保存元が壊れています"}' } });
    const answered = commandAnswered(page, 'download');
    await itemButton(page, 'gone.txt', 'download').click();
    await answered;
    await notice(page, '保存元が壊れています', 'error').waitFor();
    await page.waitForFunction(() => document.getElementById('upload-progress').hidden);
    assert.deepEqual(await notices(page, 'error').allTextContents(), ['保存元が壊れています']);
    assert.deepEqual(names(dir), []);
    assert.equal(await savedNotice(page, 'gone.txt').count(), 0);
    await page.waitForFunction(() => document.getElementById('upload-progress').hidden);
  });

  test('a folder shows "{name}.zip" and the core\'s packing message while the archive waits', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    const { page } = await signedIn(t, 'packing', { settings: { downloadDir: dir } });
    // The check answers at once; the archive only after a while.
    await rig.service.control({ fault: { path: '/api/download', method: 'GET', delay_ms: 0, times: 1 } });
    await rig.service.control({ fault: { path: '/api/download', method: 'GET', delay_ms: 1500, times: 1 } });
    await itemButton(page, 'big', 'download').click();
    await page.waitForFunction(() => document.getElementById('up-eta').textContent === '2 項目を ZIP にまとめています');
    const shown = await panel(page);
    assert.deepEqual([shown.hidden, shown.title, shown.fileName, shown.speed], [false, 'ダウンロード中', 'big.zip', '']);
    await page.screenshot({ path: join(artifactDir(), 'transfers-packing.png') });
    await savedNotice(page, 'big.zip').waitFor();
    assert.deepEqual(names(dir), ['big.zip']);
  });

  test('names that would leave the folder are refused and nothing is downloaded', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    const { page, root } = await signedIn(t, 'names', { settings: { downloadDir: dir } });
    const file = (name) => ({ name, path: `${root}/${name}`, type: 'file', size: 4, last_modified: '2026-01-01T00:00:00Z' });
    const listing = { path: root, folders: [{ name: '..', path: `${root}/..`, type: 'folder' }],
      files: [file('.'), file('a/b'), file('ok.txt')] };
    await rig.service.control({ fault: { path: '/api/list', method: 'GET', status: 200, body: JSON.stringify(listing) } });
    await page.click('#refresh-btn');
    await item(page, 'ok.txt').waitFor();
    const sent = recordCommands(page);
    for (const name of ['..', '.', 'a/b']) {
      await itemButton(page, name, 'download').click();
      await notice(page, `この名前では保存できません: ${name}`, 'error').waitFor();
    }
    await item(page, '..').click();
    await item(page, 'a/b').click({ modifiers: ['Control'] });
    await item(page, 'ok.txt').click({ modifiers: ['Control'] });
    await page.click('#sel-zip');
    await savedNotice(page, 'ok.txt').waitFor();
    assert.deepEqual(downloadArgs(sent).map((a) => a.name), ['ok.txt']);
    assert.deepEqual(names(dir), ['ok.txt']);
  });
});

describe('the transfer panel', () => {
  test('texts at 0, partly and done; the speed after 0.2 s of fast events; the hide timers', async (t) => {
    const { page } = await signedIn(t, 'panel', { setup: frozenClock });
    assert.equal(await panelHidden(page), true);

    await emit(page, { done: 0, total: 4000 });
    assert.deepEqual(await panel(page), { hidden: false, title: 'ダウンロード中', count: '0%', indeterminate: false,
      fill: '0%', overall: '0 B / 3.9 KB', fileName: 'x.bin', fileSize: '3.9 KB', speed: '', eta: '' });

    // Events every 10 ms: no speed until more than 0.2 s have passed since the first.
    for (let i = 1; i <= 20; i += 1) {
      await page.clock.runFor(10);
      await emit(page, { done: i * 10, total: 4000 });
    }
    assert.equal((await panel(page)).speed, '');
    await page.clock.runFor(10);
    await emit(page, { done: 1050, total: 4000, elapsed: 0.21 }); // 1050 B in 0.21 s: 5000 B/s
    assert.deepEqual(await panel(page), { hidden: false, title: 'ダウンロード中', count: '26%', indeterminate: false,
      fill: '26.25%', overall: '1.0 KB / 3.9 KB', fileName: 'x.bin', fileSize: '3.9 KB',
      speed: '4.9 KB/s', eta: '残り約 1 秒' });

    await emit(page, { state: 'done', done: 4000, total: 4000, elapsed: 2, filesDone: 1 });
    assert.deepEqual(await panel(page), { hidden: false, title: 'ダウンロード完了', count: '100%', indeterminate: false,
      fill: '100%', overall: '3.9 KB / 3.9 KB', fileName: 'x.bin', fileSize: '3.9 KB', speed: '平均 2.0 KB/s', eta: '2.0 秒' });
    await page.screenshot({ path: join(artifactDir(), 'transfers-panel-done.png') });
    await page.clock.runFor(1399);
    assert.equal(await panelHidden(page), false);
    await page.clock.runFor(1);
    assert.equal(await panelHidden(page), true);

    // Without a total: the indeterminate bar at 30 %, "…" and the bytes received.
    await emit(page, { kind: 'upload', name: 'u.bin', done: 2048, total: 0, filesDone: 1, filesTotal: 3 });
    assert.deepEqual(await panel(page), { hidden: false, title: 'アップロード中', count: '…', indeterminate: true,
      fill: '30%', overall: '2.0 KB 受信済み', fileName: 'u.bin', fileSize: '2 / 3 件目', speed: '', eta: '' });

    // A done event with elapsed 0: no average, no time; a running event cancels its hide.
    await emit(page, { state: 'done', done: 0, total: 0, elapsed: 0 });
    const instant = await panel(page);
    assert.deepEqual([instant.indeterminate, instant.count, instant.fill, instant.speed, instant.eta], [false, '100%', '100%', '', '']);
    await page.clock.runFor(1000);
    await emit(page, { done: 10, total: 100 });
    await page.clock.runFor(5000);
    assert.equal(await panelHidden(page), false, 'a running event did not cancel the pending hide');

    // An upload's error event: its notice (a download's comes from its command), and the panel
    // goes 800 ms later.
    await emit(page, { kind: 'upload', state: 'error', message: '接続が切れました' });
    await notice(page, '接続が切れました', 'error').waitFor();
    await page.clock.runFor(799);
    assert.equal(await panelHidden(page), false);
    await page.clock.runFor(1);
    assert.equal(await panelHidden(page), true);
    assert.deepEqual(page.problems, []);
  });

  test('an upload starts the panel afresh, and its files between show as progress', async (t) => {
    const { page, host } = await signedIn(t, 'fresh', { setup: frozenClock });
    const local = tempDir(t, 'cv-up-');
    mkdirSync(join(local, 'tree'));
    writeFileSync(join(local, 'tree', 'u1.txt'), 'u1');
    // An earlier download has ended: its done event's hide is pending.
    await emit(page, { done: 100, total: 4000 });
    await page.clock.runFor(500);
    await emit(page, { done: 4000, total: 4000 });
    await emit(page, { state: 'done', done: 4000, total: 4000, elapsed: 2, filesDone: 1 });
    // The dropped folder is made first, slowly: the upload's starting state stays until its first event.
    await rig.service.control({ fault: { path: '/api/mkdir', method: 'POST', delay_ms: 1500, times: 1 } });
    await drop(host, { type: 'drop', paths: [join(local, 'tree')], position: { x: 400, y: 300 } });
    await page.waitForFunction(() => document.getElementById('up-title').textContent === 'アップロード中...');
    assert.deepEqual(await panel(page), { hidden: false, title: 'アップロード中...', count: '1 件', indeterminate: true,
      fill: '30%', overall: '', fileName: '', fileSize: '', speed: '', eta: '' });
    await page.clock.runFor(1500);
    assert.equal(await panelHidden(page), false, 'the download\'s hide took the upload\'s panel away');
    await notice(page, '1 件のファイルをアップロードしました', 'ok').waitFor();

    // The first of two files done: the batch runs on, nothing reads "完了".
    await emit(page, { kind: 'upload', name: 'u1.txt', state: 'done', done: 6, total: 12, filesDone: 1, filesTotal: 2, elapsed: 0.5 });
    const between = await panel(page);
    assert.deepEqual([between.title, between.count, between.fileSize], ['アップロード中', '50%', '2 / 2 件目']);
    await emit(page, { kind: 'upload', name: 'u2.txt', state: 'done', done: 12, total: 12, filesDone: 2, filesTotal: 2, elapsed: 1 });
    const end = await panel(page);
    assert.deepEqual([end.title, end.count], ['アップロード完了', '100%']);
  });

  test('a download start cancels a pending hide and shows its starting state', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    const { page } = await signedIn(t, 'panel', { settings: { downloadDir: dir }, setup: frozenClock });
    await emit(page, { state: 'done', done: 1, total: 1, elapsed: 0.5 });
    await page.clock.runFor(1000);
    // The download's own request waits, so its starting state stays on screen.
    await rig.service.control({ fault: { path: '/api/download', method: 'GET', delay_ms: 1500 } });
    await itemButton(page, 'p.txt', 'download').click();
    await page.waitForFunction(() => document.getElementById('up-count').textContent === '準備中...');
    assert.deepEqual(await panel(page), { hidden: false, title: 'ダウンロード中', count: '準備中...', indeterminate: true,
      fill: '30%', overall: '0 B / 1 B', fileName: 'p.txt', fileSize: '', speed: '', eta: '' });
    await page.clock.runFor(600);
    assert.equal(await panelHidden(page), false, 'the done event\'s hide was not cancelled');
    await savedNotice(page, 'p.txt').waitFor();
    await page.clock.runFor(1400);
    assert.equal(await panelHidden(page), true);
  });
});

describe('uploads', () => {
  // Local files to upload: {relative path: text} below a temporary folder.
  function localFiles(t, files) {
    const dir = tempDir(t, 'cv-up-');
    for (const [rel, body] of Object.entries(files)) {
      mkdirSync(join(dir, rel, '..'), { recursive: true });
      writeFileSync(join(dir, rel), body);
    }
    return dir;
  }

  test('from the picker: one file, several files, and a cancel that shows nothing', async (t) => {
    const local = localFiles(t, { 'one.txt': '1', 'two.txt': '22', 'three.txt': '333' });
    const { page, host, root } = await signedIn(t, 'picker');
    const sent = recordCommands(page);

    await queueDialog(host, `${local}/one.txt`);
    await page.click('#upload-btn');
    await notice(page, '1 件のファイルをアップロードしました', 'ok').waitFor();
    await item(page, 'one.txt').waitFor();

    await queueDialog(host, [`${local}/two.txt`, `${local}/three.txt`]);
    await page.click('#upload-btn');
    await notice(page, '2 件のファイルをアップロードしました', 'ok').waitFor();
    await item(page, 'three.txt').waitFor();
    assert.deepEqual(await serverNames(host, root), ['keep.txt', 'one.txt', 'three.txt', 'two.txt']);

    await queueDialog(host, null);
    await page.click('#upload-btn');
    const dialogs = await until(async () => ((await dialogCalls(host)).length === 3) && dialogCalls(host), 'the third dialog');
    for (const d of dialogs) {
      assert.deepEqual([d.kind, d.options.multiple, d.options.title], ['open', true, 'アップロードするファイルを選択']);
    }
    assert.deepEqual(sent.filter((c) => c.cmd === 'upload').map((c) => c.args), [
      { paths: [`${local}/one.txt`], dir: root },
      { paths: [`${local}/two.txt`, `${local}/three.txt`], dir: root },
    ]);
    assert.equal(await notices(page).count(), 2, 'the cancel showed something');
  });

  test('a dropped folder goes up with its contents; the drop zone follows the drag', async (t) => {
    const local = localFiles(t, { 'tree/a.txt': 'a', 'tree/sub/b.txt': 'bb', 'loose.txt': 'l' });
    const { page, host, root } = await signedIn(t, 'dropped', { setup: frozenClock });
    const zoneHidden = () => page.locator('#drop-zone').evaluate((e) => e.hidden);

    await drop(host, { type: 'enter', paths: [`${local}/tree`], position: { x: 400, y: 300 } });
    await page.waitForFunction(() => !document.getElementById('drop-zone').hidden);
    await drop(host, { type: 'leave', paths: [] });
    await page.waitForFunction(() => document.getElementById('drop-zone').hidden);
    await drop(host, { type: 'over', paths: [], position: { x: 410, y: 300 } });
    await page.waitForFunction(() => !document.getElementById('drop-zone').hidden);
    // The remote folders are made before the first file's event: the panel's starting state shows.
    await rig.service.control({ fault: { path: '/api/mkdir', method: 'POST', delay_ms: 800 } });
    await drop(host, { type: 'drop', paths: [`${local}/tree`, `${local}/loose.txt`], position: { x: 410, y: 300 } });
    await page.waitForFunction(() => document.getElementById('up-title').textContent === 'アップロード中...');
    assert.deepEqual([(await panel(page)).count, await zoneHidden()], ['2 件', true]);
    await notice(page, '3 件のファイルをアップロードしました', 'ok').waitFor();
    await item(page, 'tree').waitFor();
    assert.deepEqual((await listedNames(page)).sort(), ['keep.txt', 'loose.txt', 'tree']);
    assert.deepEqual(await serverNames(host, `${root}/tree`), ['a.txt', 'sub']);
    assert.deepEqual(await serverNames(host, `${root}/tree/sub`), ['b.txt']);

    // The upload's own hide comes 900 ms after the new listing (the clock stands still).
    assert.equal(await panelHidden(page), false);
    await page.clock.runFor(899);
    assert.equal(await panelHidden(page), false);
    await page.clock.runFor(1);
    assert.equal(await panelHidden(page), true);
  });

  test('with asking on, drops upload without a dialog; downloads ask through both dialogs', async (t) => {
    const local = localFiles(t, { 'dropped.txt': 'd' });
    const dir = tempDir(t, 'cv-dl-');
    writeFileSync(join(dir, 'q.txt'), 'old');
    const { page, host, root } = await signedIn(t, 'asking', { settings: { downloadDir: dir, askDownloadDir: true } });
    const sent = recordCommands(page);

    await drop(host, { type: 'drop', paths: [`${local}/dropped.txt`], position: { x: 400, y: 300 } });
    await notice(page, '1 件のファイルをアップロードしました', 'ok').waitFor();
    assert.deepEqual(await dialogCalls(host), []);

    // A file through the save dialog overwrites what is there.
    await queueDialog(host, `${dir}/q.txt`);
    await itemButton(page, 'q.txt', 'download').click();
    await savedNotice(page, 'q.txt').waitFor();
    assert.equal(readFileSync(join(dir, 'q.txt'), 'utf8'), 'question');
    // A folder through the folder dialog, as "{name}.zip" in the folder chosen.
    const other = tempDir(t, 'cv-dl2-');
    await queueDialog(host, other);
    await itemButton(page, 'fold', 'download').click();
    await savedNotice(page, 'fold.zip').waitFor();
    assert.deepEqual(names(other), ['fold.zip']);
    // A cancelled save dialog: no download, no panel.
    await queueDialog(host, null);
    await itemButton(page, 'keep.txt', 'download').click();
    const dialogs = await until(async () => ((await dialogCalls(host)).length === 3) && dialogCalls(host), 'the third dialog');
    assert.deepEqual(dialogs.map((d) => [d.kind, d.options.title, d.options.defaultPath ?? null, d.options.directory ?? false]), [
      ['save', '保存先を選択', `${dir}/q.txt`, false],
      ['open', '保存先フォルダを選択', null, true],
      ['save', '保存先を選択', `${dir}/keep.txt`, false],
    ]);
    assert.deepEqual(downloadArgs(sent).map((a) => [a.name, a.dest, a.unique]), [
      ['q.txt', `${dir}/q.txt`, false],
      ['fold.zip', `${other}/fold.zip`, false],
    ]);
    assert.deepEqual(names(dir), ['q.txt']);
    assert.ok(existsSync(join(other, 'fold.zip')));
    assert.deepEqual(await serverNames(host, root), ['dropped.txt', 'fold', 'keep.txt', 'q.txt']);
  });
});

describe('a sign-out', () => {
  test('a download of the account signed out that ends afterwards shows nothing to the next account', async (t) => {
    const dir = tempDir(t, 'cv-dl-');
    const { page, host } = await signedIn(t, 'leaving', { settings: { downloadDir: dir } });
    // The core's events as they leave the host, read beside the page.
    const events = [];
    const stream = new AbortController();
    t.after(() => stream.abort());
    fetch(`${host.origin}/events?token=${host.token}`, { signal: stream.signal }).then(async (r) => {
      const decoder = new TextDecoder();
      for await (const chunk of r.body) events.push(decoder.decode(chunk, { stream: true }));
    }).catch(() => {});
    const ended = () => events.join('').includes('"state":"done"');

    // Account A's download waits at the service while A signs out and B signs in.
    await rig.service.control({ fault: { path: '/api/download', method: 'GET', delay_ms: 4000, times: 1 } });
    const started = commandAnswered(page, 'download');
    await itemButton(page, 'secretA-plan.txt', 'download').click();
    await page.waitForFunction(() => document.getElementById('up-file-name').textContent === 'secretA-plan.txt');
    await page.click('#logout-btn');
    await page.locator('#login').waitFor({ state: 'visible' });
    await signInWithToken(page, rig.service.url, 'tok-arriving');
    await item(page, 'b.txt').waitFor();
    assert.equal(ended(), false, 'the download ended before the next account signed in');
    started.catch(() => {}); // the page that asked has gone

    await until(ended, 'the end of the first account\'s download');
    assert.deepEqual(names(dir), ['secretA-plan.txt'], 'the transfer itself finishes');
    await page.waitForTimeout(400); // the page has had the event too
    assert.equal(await panelHidden(page), true, 'the next account sees the first one\'s download');
    assert.equal(await page.locator('#upload-progress').evaluate((el) => el.textContent.includes('secretA')), false);
    assert.equal(await notices(page).filter({ hasText: 'secretA' }).count(), 0);

    // The next account's own download shows as always.
    await itemButton(page, 'b.txt', 'download').click();
    await savedNotice(page, 'b.txt').waitFor();
    assert.equal((await panel(page)).fileName, 'b.txt');
    assert.deepEqual(page.problems, []);
  });
});
