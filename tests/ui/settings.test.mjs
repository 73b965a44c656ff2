// The settings dialog's values, the drive badge and the update texts, as pure functions.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  downloadText, fieldsOfSettings, mountBadge, mountPointShown, settingsOfFields, tokenCondition, updateQuestion,
} from '../../ui/src/settings/model.js';

describe('the mount folder field', () => {
  const shown = [
    ['', '~/CINDERVALE'],
    [null, '~/CINDERVALE'],
    [undefined, '~/CINDERVALE'],
    ['G:', '~/CINDERVALE'],
    ['  g:\\ ', '~/CINDERVALE'],
    ['Z:/', '~/CINDERVALE'],
    ['x', '~/CINDERVALE'],
    ['GG:', 'GG:'],
    ['~/Cloud', '~/Cloud'],
    [' /mnt/cv ', ' /mnt/cv '],
  ];
  for (const [stored, want] of shown) test(`shows ${JSON.stringify(stored)} as ${want}`, () => assert.equal(mountPointShown(stored), want));

  // [stored, the field at the save, what is saved]: a changed field saves what was typed, a
  // field left as it was shown keeps the stored value.
  const saved = [
    ['G:', '', 'G:'],
    ['G:', '   ', 'G:'],
    ['G:', '  ~/Cloud  ', '~/Cloud'],
    ['~/Cloud', '~/CINDERVALE', '~/CINDERVALE'],
    ['~/Cloud', ' ~/Cloud', '~/Cloud'],
    ['G:', '~/CINDERVALE', 'G:'],
    ['  g:\\ ', '~/CINDERVALE', '  g:\\ '],
    ['', '~/CINDERVALE', ''],
    [undefined, '~/CINDERVALE', 'G:'],
    [' /mnt/cv ', ' /mnt/cv ', ' /mnt/cv '],
  ];
  for (const [stored, typed, want] of saved) {
    test(`stored ${JSON.stringify(stored)}, the field ${JSON.stringify(typed)}: saves ${JSON.stringify(want)}`, () =>
      assert.equal(settingsOfFields({ mountPoint: stored }, { 'set-mount-point': typed }).mountPoint, want));
  }
});

describe('the dialog and the record', () => {
  const record = {
    serverUrl: 'https://s.example', token: 'tok', cookie: '', email: 'a@b', orgId: '', userId: '',
    mountPoint: '', autoMount: true, mountClientPath: '/opt/c', minimizeToTray: false, downloadDir: '/d', askDownloadDir: true,
  };

  test('fields follow the record; a missing record gives empty fields', () => {
    assert.deepEqual(fieldsOfSettings(record), {
      'set-mount-point': '~/CINDERVALE', 'set-client-path': '/opt/c', 'set-download-dir': '/d',
      'set-ask-download-dir': true, 'set-auto-mount': true, 'set-tray': false,
    });
    assert.deepEqual(fieldsOfSettings(null), {
      'set-mount-point': '~/CINDERVALE', 'set-client-path': '', 'set-download-dir': '',
      'set-ask-download-dir': false, 'set-auto-mount': false, 'set-tray': false,
    });
  });

  test('a save takes the six values trimmed and keeps every other member', () => {
    const saved = settingsOfFields({ ...record, extra: 7 }, {
      'set-mount-point': '  ~/Cloud ', 'set-client-path': ' /opt/x y ', 'set-download-dir': '\t/home/u/Dl \n',
      'set-ask-download-dir': false, 'set-auto-mount': false, 'set-tray': true,
    });
    assert.deepEqual(saved, {
      ...record, extra: 7, mountPoint: '~/Cloud', mountClientPath: '/opt/x y', downloadDir: '/home/u/Dl',
      askDownloadDir: false, autoMount: false, minimizeToTray: true,
    });
  });
});

describe('the drive badge', () => {
  test('the token condition', () => {
    for (const conn of [null, undefined, {}, { credKind: 'token' }, { credKind: null }]) assert.equal(tokenCondition(conn), true);
    for (const conn of [{ credKind: 'cookie' }, { credKind: 'org' }]) assert.equal(tokenCondition(conn), false);
  });

  const TOKEN = 'マウントにはアプリ連携トークン（個人アカウント）が必要です';
  const NO_CLIENT = 'マウント用クライアントが見つかりません（設定でパスを指定）';
  const cases = [
    [{ running: true, client: '/opt/c' }, true, { text: 'マウント中', on: true, title: 'クライアント: /opt/c' }],
    [{ running: false, client: '/opt/c' }, true, { text: '未マウント', on: false, title: 'クライアント: /opt/c' }],
    [{ running: false, client: null }, true, { text: '未マウント', on: false, title: NO_CLIENT }],
    [{ running: false, client: '/opt/c' }, false, { text: 'トークンが必要', on: false, title: TOKEN }],
    [{ running: true, client: '/opt/c' }, false, { text: 'マウント中', on: true, title: TOKEN }],
    [{ running: 'yes' }, true, { text: '未マウント', on: false, title: NO_CLIENT }],
  ];
  for (const [status, tokenOk, want] of cases) {
    test(`${JSON.stringify(status)} with the token ${tokenOk}`, () => assert.deepEqual(mountBadge(status, tokenOk), want));
  }
});

describe('the update texts', () => {
  const ASK = '今すぐダウンロードして更新しますか?（自動で再起動します）';
  test('without notes one empty line parts the two sentences', () => {
    for (const body of [null, undefined, '', '  \n ']) {
      assert.equal(updateQuestion({ version: '1.2.0', currentVersion: '1.1.0', body }),
        `新しいバージョン v1.2.0 があります（現在 v1.1.0）。\n\n${ASK}`);
    }
  });
  test('notes stand trimmed between empty lines', () => {
    assert.equal(updateQuestion({ version: '2.0.0', currentVersion: '1.0.0', body: '\n  直しました\n- 二行目 \n' }),
      `新しいバージョン v2.0.0 があります（現在 v1.0.0）。\n\n直しました\n- 二行目\n\n${ASK}`);
  });
  test('the download progress', () => {
    assert.equal(downloadText(0, 0), '更新をダウンロード中…');
    assert.equal(downloadText(500, 0), '更新をダウンロード中…');
    assert.equal(downloadText(0, 1000), '更新をダウンロード中… 0%');
    assert.equal(downloadText(125, 1000), '更新をダウンロード中… 13%');
    assert.equal(downloadText(1000, 1000), '更新をダウンロード中… 100%');
  });
});
