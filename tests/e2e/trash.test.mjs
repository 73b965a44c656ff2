// The trash view, in Chromium against the development host (the real core) and the test
// service: switching views, the table and its texts, restoring, deleting for good, emptying and
// the sidebar's badge.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { artifactDir, expectRendered, uncovered } from './harness.mjs';
import { item, listedNames, noticeShown, textOf, waitText } from './locators.mjs';
import { browserAndService, recordCommands, serverNames, signedInPage } from './session.mjs';

const MARKUP = `<img src=x onerror="window.__pwned=1">'"&`;

// One account per test, so that their trash never meets.
const ACCOUNTS = {
  empty: { 'a.txt': 'a' },
  rows: { 'r1.txt': 'abc', [`${MARKUP}.txt`]: 'm', 'dir/x.txt': 'x'.repeat(2048), 'dir/y.txt': 'y', 'sub/keep.txt': 'k' },
  permanent: { 'f.txt': 'ff', 'folder/a.txt': 'a', 'folder/b.txt': 'b', 'stay.txt': 's' },
  emptying: { 'e1.txt': 'x'.repeat(1000), 'e2.txt': 'x'.repeat(2000), 'e3.txt': 'x'.repeat(3000), 'e4.txt': 'late' },
  badge: { 'one.txt': '1', 'two.txt': '2', 'three.txt': '3' },
  drops: { 'box/in.txt': 'i', 'top.txt': 't' },
};
const accountList = Object.entries(ACCOUNTS).map(([name, files]) => ({
  email: `${name}@example.com`, password: `pw-${name}`, name, tokens: [`tok-${name}`], files,
}));

const rig = browserAndService(accountList);

// Signed in, with these items (relative paths; a trailing "/" for a folder) moved to the trash.
const signedIn = (t, account, trashed = []) => signedInPage(t, rig.browser, rig.service.url, `tok-${account}`, {
  prepare: async (host, root) => {
    for (const rel of trashed) {
      const folder = rel.endsWith('/');
      const path = `${root}/${folder ? rel.slice(0, -1) : rel}`;
      assert.ok((await host.invoke('delete', { path, kind: folder ? 'folder' : 'file' })).ok, rel);
    }
  },
});

const trashNames = (page) => page.locator('#trash-body tr .org-member-name').allTextContents();
const row = (page, name) => page.locator('#trash-body tr', { has: page.locator('.org-member-name', { hasText: name }) });
const rowCount = (page, n) => page.waitForFunction((want) => document.querySelectorAll('#trash-body .org-member-name').length === want, n);
const serverTrash = async (host) => (await host.invoke('trash_list')).ok.entries.map((e) => e.name).sort();

async function openTrash(page) {
  await page.click('#trash-link');
  await page.waitForFunction(() => document.querySelector('#trash-body td')?.textContent !== '読み込み中...');
}

describe('switching views', () => {
  test('the trash link shows an empty trash; the explorer link goes back without following "#"', async (t) => {
    const { page } = await signedIn(t, 'empty');
    const url = page.url();
    await rig.service.control({ fault: { path: '/trash/api', method: 'GET', delay_ms: 600 } });
    await page.click('#trash-link');
    assert.equal(await textOf(page, 'trash-body'), '読み込み中...');
    assert.deepEqual(await page.evaluate(() => ({
      app: document.getElementById('app').hidden,
      trash: document.getElementById('trash-view').hidden,
      trashLink: document.getElementById('trash-link').classList.contains('active'),
      explorerLink: document.querySelector('.sidebar-nav a[data-page="explorer"]').classList.contains('active'),
    })), { app: true, trash: false, trashLink: true, explorerLink: false });
    await waitText(page, 'trash-body', 'ゴミ箱は空です');
    const cell = page.locator('#trash-body td');
    assert.deepEqual([await cell.count(), await cell.getAttribute('colspan'), await cell.getAttribute('class')], [1, '6', 'admin-empty']);
    for (const id of ['trash-restore-all-btn', 'trash-empty-btn', 'trash-state']) {
      assert.equal(await page.locator(`#${id}`).isHidden(), true, `#${id} is shown`);
    }
    assert.deepEqual(
      [await textOf(page, 'trash-count-stat'), await textOf(page, 'trash-size-stat'), await textOf(page, 'trash-retention-text'), await textOf(page, 'trash-note')],
      ['0', '0 B', '720 時間', '削除後、完全に消えるまでの残り時間は各アイテムに表示されます']);
    await expectRendered(page, assert, 'trash-view', 'trash-empty');

    // A failed listing puts its text into the one row; the refresh button reads it again.
    await rig.service.control({ fault: { path: '/trash/api', method: 'GET', status: 500, body: '{"error":"ゴミ箱を読み込めません"}' } });
    await page.click('#trash-refresh-btn');
    await waitText(page, 'trash-body', 'ゴミ箱を読み込めません');
    assert.equal(await page.locator('#trash-body td.admin-empty[colspan="6"]').count(), 1);
    await page.click('#trash-refresh-btn');
    await waitText(page, 'trash-body', 'ゴミ箱は空です');

    await page.click('.sidebar-nav a[data-page="explorer"]');
    assert.equal(await page.locator('#app').isVisible(), true);
    assert.equal(await page.locator('#trash-view').isHidden(), true);
    assert.equal(page.url(), url, 'the link was not followed');
    assert.equal(await page.locator('.sidebar-nav a[data-page="explorer"].active').count(), 1);
    assert.equal(await page.locator('#trash-link.active').count(), 0);
    assert.deepEqual(page.problems, []);
  });
});

describe('the table', () => {
  test('six cells per entry with the texts escaped; restoring one and all lists the items again', async (t) => {
    const { page, host, root } = await signedIn(t, 'rows', ['r1.txt', `${MARKUP}.txt`, 'dir/']);
    await page.locator('#trash-state').waitFor();
    assert.equal(await textOf(page, 'trash-state'), '3', 'the badge at sign-in');
    // Deleted half an hour ago: the time left reads "29日23時間" however long the run took.
    await rig.service.control({ age_trash_s: 1800 });
    await openTrash(page);
    assert.deepEqual(await trashNames(page), ['r1.txt', `${MARKUP}.txt`, 'dir']);
    const cells = await page.locator('#trash-body tr').first().locator('td').evaluateAll((tds) =>
      tds.map((td) => [td.className, td.title, td.textContent]));
    assert.equal(cells.length, 6);
    assert.deepEqual(cells[0], ['org-member-name', `${root}/r1.txt`, 'r1.txt']);
    assert.deepEqual(cells[1], ['', '', 'ファイル']);
    assert.deepEqual(cells[2], ['org-member-usage', '', '3 B']);
    assert.equal(cells[3][0], 'org-member-last');
    assert.match(cells[3][2], /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}$/);
    assert.deepEqual(cells[4], ['org-member-last trash-remaining', '', '残り 29日23時間']);
    assert.equal(cells[5][0], 'org-act-col');
    const folderRow = row(page, 'dir');
    assert.equal(await folderRow.locator('.badge').getAttribute('class'), 'badge badge-folder');
    assert.equal(await folderRow.locator('.badge').textContent(), 'フォルダ');
    assert.equal(await folderRow.locator('.org-member-usage').textContent(), '2.0 KB');
    const buttons = await folderRow.locator('.row-actions button').evaluateAll((bs) => bs.map((b) =>
      [b.className, b.title, b.getAttribute('aria-label'), { ...b.dataset }]));
    assert.deepEqual(buttons, [
      ['mini-btn trash-restore', '復元', '復元', { path: `${root}/dir` }],
      ['mini-btn danger trash-permanent', '完全に削除', '完全に削除', { path: `${root}/dir`, name: 'dir', type: 'folder' }],
    ]);
    const markupRow = row(page, 'onerror');
    assert.equal(await markupRow.locator('.org-member-name').getAttribute('title'), `${root}/${MARKUP}.txt`);
    assert.equal(await markupRow.locator('.trash-permanent').getAttribute('data-name'), `${MARKUP}.txt`);
    assert.equal(await page.locator('#trash-view img').count(), 0);
    assert.deepEqual([await textOf(page, 'trash-count-stat'), await textOf(page, 'trash-size-stat')], ['3', '2.0 KB']);
    await expectRendered(page, assert, 'trash-view', 'trash-rows');

    // The explorer shows a subfolder meanwhile; a restore lists that folder again.
    await page.click('.sidebar-nav a[data-page="explorer"]');
    await item(page, 'sub').dblclick();
    await waitText(page, 'toolbar-path', '/sub');
    await openTrash(page);
    await row(page, 'r1.txt').locator('.trash-restore').click();
    await noticeShown(page, '復元しました', 'ok');
    await rowCount(page, 2);
    assert.equal(await textOf(page, 'trash-state'), '2');
    assert.ok((await serverNames(host, root)).includes('r1.txt'));
    await waitText(page, 'status-count', '1 アイテム'); // /sub listed again
    assert.equal(await textOf(page, 'toolbar-path'), '/sub');

    // A place that is taken refuses the restore: the error text, and the table is not read again.
    assert.ok((await host.invoke('mkdir', { path: root, name: `${MARKUP}.txt` })).ok);
    const sent = recordCommands(page);
    await markupRow.locator('.trash-restore').click();
    await noticeShown(page, '同じ名前の項目が既に存在します', 'error');
    assert.equal(sent.filter((c) => c.cmd === 'trash_list').length, 0);

    // Restore all, without a question: what can go back goes back.
    await page.click('#trash-restore-all-btn');
    await noticeShown(page, '1 件を復元しました', 'ok');
    await rowCount(page, 1);
    assert.deepEqual(await trashNames(page), [`${MARKUP}.txt`]);
    assert.equal(await page.locator('#modal-overlay').isHidden(), true);
    await page.click('.sidebar-nav a[data-page="explorer"]');
    await item(page, 'ホーム').count();
    await page.locator('#breadcrumb .crumb').first().click();
    await item(page, 'dir').waitFor();
    assert.ok(await item(page, 'r1.txt').isVisible());
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.problems, []);
  });
});

describe('deleting for good', () => {
  test('a file goes by trash_permanent with its type, a folder by a trash_purge job followed to its end', async (t) => {
    const { page, host, root } = await signedIn(t, 'permanent', ['f.txt', 'folder/']);
    await openTrash(page);
    const sent = recordCommands(page);

    // Cancelled: nothing is sent.
    await row(page, 'f.txt').locator('.trash-permanent').click();
    assert.equal(await textOf(page, 'modal-sub'), '「f.txt」を完全に削除します。この操作は取り消せません。');
    await page.click('#modal-cancel');
    // Refused by the service: its text, and the table is not read again.
    await rig.service.control({ fault: { path: '/trash/api/permanent', method: 'POST', status: 404, body: '{"error":"ゴミ箱に見つかりません"}' } });
    await row(page, 'f.txt').locator('.trash-permanent').click();
    await page.click('#modal-ok');
    await noticeShown(page, 'ゴミ箱に見つかりません', 'error');
    assert.deepEqual(sent.map((c) => c.cmd), ['trash_permanent']);

    await row(page, 'f.txt').locator('.trash-permanent').click();
    await page.click('#modal-ok');
    await noticeShown(page, '完全に削除しました', 'ok');
    await rowCount(page, 1);
    assert.deepEqual(sent.filter((c) => c.cmd === 'trash_permanent').map((c) => c.args),
      [{ path: `${root}/f.txt`, itemType: 'file' }, { path: `${root}/f.txt`, itemType: 'file' }]);
    assert.deepEqual(await serverTrash(host), ['folder']);

    // The folder: a job, polled until it is done, and no trash_permanent.
    await rig.service.control({ job_step_ms: 2000 });
    t.after(() => rig.service.control({ job_step_ms: 200 }));
    const before = sent.length;
    await row(page, 'folder').locator('.trash-permanent').click();
    assert.equal(await textOf(page, 'modal-sub'), '「folder」を完全に削除します。この操作は取り消せません。');
    await page.click('#modal-ok');
    await noticeShown(page, '完全に削除を開始しました（バックグラウンドで実行します）', 'ok');
    // Its progress shows in the trash view, as in the explorer's status bar.
    await page.waitForFunction(() => !document.getElementById('trash-jobs').hidden &&
      document.getElementById('trash-jobs').textContent.startsWith('完全に削除… '));
    assert.equal(await uncovered(page, '#trash-jobs'), true);
    assert.equal(await textOf(page, 'status-jobs'), await textOf(page, 'trash-jobs'));
    await noticeShown(page, '完全に削除が完了しました', 'ok');
    await waitText(page, 'trash-body', 'ゴミ箱は空です');
    const after = sent.slice(before).map((c) => c.cmd);
    assert.equal(after.includes('trash_permanent'), false);
    assert.deepEqual(sent.slice(before).find((c) => c.cmd === 'jobs_create').args,
      { kind: 'trash_purge', payload: { items: [{ path: `${root}/folder`, type: 'folder' }] } });
    assert.ok(after.filter((c) => c === 'jobs_get').length >= 1);
    assert.deepEqual(after.slice(after.lastIndexOf('jobs_get') + 1), ['trash_list', 'usage']);
    assert.match(await page.locator('#toast-container .toast', { hasText: '完了しました' }).first().textContent(),
      /^完全に削除が完了しました（\d+\.\d 秒）$/);
    assert.equal(await page.locator('#status-jobs').isHidden(), true);
    assert.equal(await page.locator('#trash-jobs').isHidden(), true);
    assert.deepEqual(await serverTrash(host), []);
    assert.deepEqual(page.problems, []);
  });
});

describe('emptying', () => {
  test('the question and the report give the number and size shown, not what came later; the progress shows in the view', async (t) => {
    const { page, host, root } = await signedIn(t, 'emptying', ['e1.txt', 'e2.txt', 'e3.txt']);
    await openTrash(page);
    assert.deepEqual([await textOf(page, 'trash-count-stat'), await textOf(page, 'trash-size-stat')], ['3', '5.9 KB']);
    assert.ok((await host.invoke('delete', { path: `${root}/e4.txt`, kind: 'file' })).ok, 'another client deletes one more');

    // A long job: one item every 1.5 s.
    await rig.service.control({ job_step_ms: 1500 });
    t.after(() => rig.service.control({ job_step_ms: 200 }));
    await page.click('#trash-empty-btn');
    assert.equal(await textOf(page, 'modal-sub'),
      'ゴミ箱内のアイテム 3 件（合計 5.9 KB）を完全に削除します。\n削除すると容量が解放されます。この操作は取り消せません。');
    assert.equal(await page.locator('#modal-ok').getAttribute('class'), 'btn btn-danger');
    await page.click('#modal-ok');
    await noticeShown(page, 'ゴミ箱を空にするを開始しました（バックグラウンドで実行します）', 'ok');
    await page.waitForFunction(() => /^ゴミ箱を空にする… \d+%$/.test(document.getElementById('trash-jobs').textContent) &&
      !document.getElementById('trash-jobs').hidden);
    assert.equal(await uncovered(page, '#trash-jobs'), true);
    await page.screenshot({ path: join(artifactDir(), 'trash-job-progress.png') });
    await noticeShown(page, '3 件を完全に削除しました（5.9 KB を解放）', 'ok');
    assert.equal(await page.locator('#trash-jobs').isHidden(), true);
    await waitText(page, 'trash-body', 'ゴミ箱は空です');
    assert.equal(await page.locator('#trash-state').isHidden(), true);
    assert.equal((await host.invoke('trash_count')).ok.count, 0);
    assert.deepEqual(page.problems, []);
  });
});

describe('the badge', () => {
  test('shows the count at sign-in and follows a delete in the explorer', async (t) => {
    const { page } = await signedIn(t, 'badge', ['one.txt']);
    await waitText(page, 'trash-state', '1');
    assert.equal(await page.locator('#trash-state').isVisible(), true);
    await item(page, 'two.txt').click({ button: 'right' });
    await page.locator('#context-menu .cm-item[data-act="delete"]').click();
    await page.click('#modal-ok');
    await waitText(page, 'trash-state', '2'); // after the quiet relist that follows the delete
    await item(page, 'three.txt').hover();
    await item(page, 'three.txt').locator('[data-act="delete"]').click();
    await page.click('#modal-ok');
    await waitText(page, 'trash-state', '3');
    assert.deepEqual(page.problems, []);
  });
});

describe('files dropped on the trash view', () => {
  test('go up into the folder the explorer showed last, with the transfer panel and its notice', async (t) => {
    const { page, host, root } = await signedIn(t, 'drops');
    const local = mkdtempSync(join(tmpdir(), 'cv-trash-drop-'));
    t.after(() => rmSync(local, { recursive: true, force: true }));
    writeFileSync(join(local, 'dropped.txt'), 'd');
    const drop = async (event) => {
      const r = await fetch(`${host.origin}/test/drop`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(event),
      });
      assert.equal(r.status, 200);
    };
    await item(page, 'box').dblclick();
    await waitText(page, 'toolbar-path', '/box');
    await openTrash(page);

    const paths = [join(local, 'dropped.txt')];
    await drop({ type: 'enter', paths, position: { x: 600, y: 400 } });
    await drop({ type: 'over', paths: [], position: { x: 610, y: 400 } });
    await drop({ type: 'drop', paths, position: { x: 610, y: 400 } });
    await page.locator('#upload-progress').waitFor();
    await noticeShown(page, '1 件のファイルをアップロードしました', 'ok');
    assert.deepEqual(await serverNames(host, `${root}/box`), ['dropped.txt', 'in.txt']);
    assert.deepEqual(await serverNames(host, root), ['box', 'top.txt']);
    // The trash view stays; the explorer shows the folder with the new file.
    assert.deepEqual([await page.locator('#trash-view').isVisible(), await page.locator('#app').isHidden()], [true, true]);
    assert.equal(await page.locator('#drop-zone').evaluate((z) => z.hidden), true);
    await page.click('.sidebar-nav a[data-page="explorer"]');
    await item(page, 'dropped.txt').waitFor();
    assert.deepEqual(await listedNames(page), ['dropped.txt', 'in.txt']);
    assert.deepEqual(page.problems, []);
  });
});
