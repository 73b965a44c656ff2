// The notices, the two modal dialogs and the page-wide Escape key, in Chromium on the page's own
// document and modules, served as they are from ui/.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { launchBrowser, startUiServer } from './harness.mjs';

const ENTRY = `
import * as dialogs from '/assets/frame/dialogs.js';
import { wirePageKeys } from '/assets/frame/keys.js';
import { toast } from '/assets/frame/notices.js';
window.__ui = { ...dialogs, toast };
wirePageKeys();
window.__ready = true;
`;

let server;
let origin;
let browser;
let page;

before(async () => {
  server = await startUiServer(ENTRY);
  origin = server.origin;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server.stop();
});

beforeEach(async () => {
  await page?.context().close();
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
  page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(e.message));
  await page.goto(origin);
  await page.waitForFunction(() => window.__ready === true);
  // Dialogs open over the application; the sign-in screen lies above every overlay.
  await page.evaluate(() => {
    document.getElementById('login').hidden = true;
    document.getElementById('sidebar').hidden = false;
    document.getElementById('app').hidden = false;
  });
});

// Starts a dialog in the page; its answer is kept in window.__answer.
const start = (call) => page.evaluate((c) => {
  window.__answer = 'pending';
  const [fn, ...args] = c;
  window.__ui[fn](...args).then((a) => { window.__answer = a; });
}, call);
const answer = async () => {
  await page.waitForFunction(() => window.__answer !== 'pending');
  return page.evaluate(() => window.__answer);
};
const dialogState = () => page.evaluate(() => ({
  shown: !document.getElementById('modal-overlay').hidden,
  title: document.getElementById('modal-title').textContent,
  sub: document.getElementById('modal-sub').textContent,
  inputShown: !document.getElementById('modal-input').hidden,
  value: document.getElementById('modal-input').value,
  okClass: document.getElementById('modal-ok').className,
}));

describe('input dialog', () => {
  test('shows its texts with the initial value selected and answers the trimmed input', async () => {
    await start(['promptDialog', '名前の変更', '「a.txt」の新しい名前を入力してください。', 'a.txt']);
    assert.deepEqual(await dialogState(), {
      shown: true, title: '名前の変更', sub: '「a.txt」の新しい名前を入力してください。', inputShown: true,
      value: 'a.txt', okClass: 'btn btn-primary',
    });
    assert.deepEqual(await page.evaluate(() => {
      const i = document.getElementById('modal-input');
      return [document.activeElement === i, i.selectionStart, i.selectionEnd];
    }), [true, 0, 5]);
    await page.keyboard.type('  新しい名前.txt  ');
    await page.click('#modal-ok');
    assert.equal(await answer(), '新しい名前.txt');
    assert.equal((await dialogState()).shown, false);
  });

  const nulls = [
    ['Enter on blanks', async () => { await page.fill('#modal-input', '   '); await page.press('#modal-input', 'Enter'); }],
    ['Cancel', () => page.click('#modal-cancel')],
    ['Escape', () => page.keyboard.press('Escape')],
  ];
  for (const [name, act] of nulls) {
    test(`${name} answers null`, async () => {
      await start(['promptDialog', '新規フォルダ', '作成するフォルダ名を入力してください。']);
      await act();
      assert.equal(await answer(), null);
      assert.equal((await dialogState()).shown, false);
    });
  }

  test('Enter answers the input, and the buttons of an answered dialog do nothing more', async () => {
    await start(['promptDialog', 't', 's', '']);
    await page.fill('#modal-input', 'docs');
    await page.press('#modal-input', 'Enter');
    assert.equal(await answer(), 'docs');
    await page.evaluate(() => { window.__answer = 'untouched'; document.getElementById('modal-ok').click(); });
    assert.equal(await page.evaluate(() => window.__answer), 'untouched');
  });
});

describe('confirmation dialog', () => {
  test('asks with a red OK and answers true', async () => {
    await start(['confirmDialog', '2 件を削除しますか？\nゴミ箱に移動します（ゴミ箱から復元できます）。']);
    const state = await dialogState();
    assert.deepEqual(state, {
      shown: true, title: '削除の確認', sub: '2 件を削除しますか？\nゴミ箱に移動します（ゴミ箱から復元できます）。',
      inputShown: false, value: '', okClass: 'btn btn-danger',
    });
    await page.click('#modal-ok');
    assert.equal(await answer(), true);
    assert.equal((await dialogState()).okClass, 'btn btn-primary');
  });

  test('Escape answers false, and the next input dialog has its field and a primary OK', async () => {
    await start(['confirmDialog', '「x」を完全に削除します。この操作は取り消せません。']);
    await page.keyboard.press('Escape');
    assert.equal(await answer(), false);
    await start(['promptDialog', '新規フォルダ', '作成するフォルダ名を入力してください。']);
    const state = await dialogState();
    assert.equal(state.inputShown, true);
    assert.equal(state.okClass, 'btn btn-primary');
    await page.keyboard.press('Escape');
    assert.equal(await answer(), null);
  });

  test('a question that is not a deletion may keep a primary OK and its own title', async () => {
    await start(['confirmDialog', '新しいバージョン v0.4.0 があります', { title: '更新の確認', danger: false }]);
    const state = await dialogState();
    assert.equal(state.title, '更新の確認');
    assert.equal(state.okClass, 'btn btn-primary');
    await page.click('#modal-cancel');
    assert.equal(await answer(), false);
  });

  test('a new dialog first answers the open one as cancelled', async () => {
    await page.evaluate(() => {
      window.__first = 'pending';
      window.__ui.confirmDialog('first').then((a) => { window.__first = a; });
    });
    await start(['promptDialog', 'second', '', 'v']);
    assert.equal(await page.evaluate(() => window.__first), false);
    const state = await dialogState();
    assert.deepEqual([state.title, state.inputShown, state.okClass], ['second', true, 'btn btn-primary']);
    await page.click('#modal-ok');
    assert.equal(await answer(), 'v');
  });
});

describe('page-wide Escape', () => {
  test('closes the preview, the context menu and the settings dialog', async () => {
    await page.evaluate(() => {
      for (const id of ['preview-overlay', 'context-menu', 'settings-overlay']) document.getElementById(id).hidden = false;
      document.getElementById('preview-body').innerHTML = '<p class="text-preview">text</p>';
    });
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('preview-overlay').hidden,
      document.getElementById('context-menu').hidden,
      document.getElementById('settings-overlay').hidden,
      document.getElementById('preview-body').childElementCount,
    ]), [true, true, true, 0]);
  });
});

describe('notices', () => {
  test('show their text as text, with the kind as class, and go on a click after fading', async () => {
    await page.evaluate(() => {
      window.__ui.toast('<b>保存しました</b>', 'ok');
      window.__ui.toast('既定の種類');
    });
    const toasts = page.locator('#toast-container .toast');
    assert.equal(await toasts.count(), 2);
    assert.deepEqual(await toasts.evaluateAll((els) => els.map((e) => [e.className, e.textContent, e.children.length])),
      [['toast ok', '<b>保存しました</b>', 0], ['toast info', '既定の種類', 0]]);
    await toasts.first().click();
    assert.equal(await toasts.first().evaluate((e) => e.style.opacity), '0');
    await page.waitForFunction(() => document.querySelectorAll('#toast-container .toast').length === 1);
    assert.deepEqual(page.problems, []);
  });
});
