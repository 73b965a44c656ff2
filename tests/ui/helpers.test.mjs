// The page's pure helpers, as tables of cases.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  asText, errorText, escapeHtml, extOf, formatDate, formatSize, hostOf, stampOf, stringOrEmpty, withPrefix,
} from '../../ui/src/frame/format.js';
import { kindOf, kindOfName } from '../../ui/src/explorer/kinds.js';

const table = (name, fn, cases) => {
  describe(name, () => {
    for (const [input, expected] of cases) {
      test(`${JSON.stringify(input)} -> ${JSON.stringify(expected)}`, () => assert.equal(fn(input), expected));
    }
  });
};

// Only undefined and null read as nothing: 0, false and NaN keep their text.
table('asText', asText, [
  [undefined, ''],
  [null, ''],
  ['', ''],
  ['名前', '名前'],
  [0, '0'],
  [false, 'false'],
  [Number.NaN, 'NaN'],
  [12.5, '12.5'],
  [[1, 2], '1,2'],
]);

// The sign-in fields take strings only: a number from the settings file is no address.
table('stringOrEmpty', stringOrEmpty, [
  ['https://h:8443', 'https://h:8443'],
  ['', ''],
  [undefined, ''],
  [null, ''],
  [0, ''],
  [8443, ''],
  [['x'], ''],
]);

table('formatSize', formatSize, [
  [0, '0 B'],
  [null, '0 B'],
  [undefined, '0 B'],
  ['1024', '0 B'],
  [Number.NaN, '0 B'],
  [500, '500 B'],
  [1023, '1023 B'],
  [1024, '1.0 KB'],
  [1536, '1.5 KB'],
  [102400, '100 KB'],
  [150000, '146 KB'],
  [1048575, '1024 KB'],
  [1048576, '1.0 MB'],
  [5 * 1024 ** 3, '5.0 GB'],
  [1024 ** 4, '1.0 TB'],
  [2048 * 1024 ** 4, '2048 TB'],
]);

table('extOf', extOf, [
  ['archive.tar.gz', 'gz'],
  ['Photo.JPG', 'jpg'],
  ['README', 'readme'],
  ['name.', ''],
  ['.bashrc', 'bashrc'],
  ['', ''],
  [null, ''],
]);

table('stampOf', stampOf, [
  [{}, '0-'],
  [{ size: 1536, last_modified: '2024-04-12T03:15:00Z' }, '1536-2024-04-12T03:15:00Z'],
  [{ size: 0 }, '0-'],
  [{ size: null, last_modified: null }, '0-'],
  [{ last_modified: 'x' }, '0-x'],
]);

table('escapeHtml', escapeHtml, [
  [null, ''],
  [undefined, ''],
  [0, '0'],
  ['plain テキスト', 'plain テキスト'],
  ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
  ["Tom & Jerry's", 'Tom &amp; Jerry&#39;s'],
  ['&amp;', '&amp;amp;'],
]);

table('hostOf', hostOf, [
  ['https://cindervale.jp', 'cindervale.jp'],
  ['  https://files.example.com:8443/base/  ', 'files.example.com:8443'],
  ['http://127.0.0.1:5000', '127.0.0.1:5000'],
  ['https://example.com:443', 'example.com:443'],
  ['http://example.com:80/', 'example.com:80'],
  ['HTTPS://Files.Example.COM:0443', 'files.example.com:443'],
  ['https://user:secret@example.com:443/x?y=1#z', 'example.com:443'],
  ['https://user:secret@example.com', 'example.com'],
  ['https://example.com:', 'example.com'],
  ['https://[::1]:443', '[::1]:443'],
  ['http://[::1]/', '[::1]'],
  ['https://example.com:99999', ''],
  ['https://', ''],
  ['mailto:someone@example.com', ''],
  ['not a url', ''],
  ['', ''],
  [null, ''],
]);

table('errorText', errorText, [
  ['未接続です。ログインしてください', '未接続です。ログインしてください'],
  [new Error('boom'), 'boom'],
  [null, ''],
  [42, '42'],
]);

// [prefix, failure] -> the notice's text: the prefix once, also when the core's text names the failure.
table('withPrefix', ([prefix, error]) => withPrefix(prefix, error), [
  [['開けませんでした: ', '既定のアプリで開けませんでした: no such file: /x'], '既定のアプリで開けませんでした: no such file: /x'],
  [['エクスプローラーで開けませんでした: ', 'エクスプローラーで開けませんでした: a: b'], 'エクスプローラーで開けませんでした: a: b'],
  [['開けませんでした: ', '未接続です。ログインしてください'], '開けませんでした: 未接続です。ログインしてください'],
  [['開けませんでした: ', new Error('ダウンロードに失敗しました (404 Not Found)')], '開けませんでした: ダウンロードに失敗しました (404 Not Found)'],
  [['エクスプローラーで開けませんでした: ', 'copy: エクスプローラーで開けませんでした: x'], 'エクスプローラーで開けませんでした: copy: エクスプローラーで開けませんでした: x'],
  [['開けませんでした: ', null], '開けませんでした: '],
]);

describe('formatDate', () => {
  test('local time with two-digit fields', () => {
    const d = new Date(2024, 2, 5, 9, 7, 30);
    assert.equal(formatDate(d.toISOString()), '2024/03/05 09:07');
  });
  for (const bad of [undefined, null, '', 'yesterday']) {
    test(`${JSON.stringify(bad)} gives an empty text`, () => assert.equal(formatDate(bad), ''));
  }
});

table('kindOfName', kindOfName, [
  ['a.PNG', 'image'],
  ['song.opus', 'audio'],
  ['clip.m4v', 'video'],
  ['notebook.ipynb', 'code'],
  ['page.html', 'code'],
  ['paper.pdf', 'pdf'],
  ['backup.tar.gz', 'archive'],
  ['notes.md', 'doc'],
  ['table.csv', 'sheet'],
  ['binary.exe', 'generic'],
  ['Makefile', 'generic'],
]);

describe('kindOf', () => {
  test('folders are always folders, whatever their name', () => {
    assert.equal(kindOf({ type: 'folder', name: 'photos.jpg' }), 'folder');
  });
  test('files go by their name', () => assert.equal(kindOf({ type: 'file', name: 'a.mp3' }), 'audio'));
});
