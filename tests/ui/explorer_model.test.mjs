// The explorer's pure logic: selection ranges, history, crumbs, entry order, texts and markup.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  breadcrumbOf, childRel, detailRows, detailsLine, entriesOf, folderUsage, History, keyStep, kindLabel, markChanges,
  menuPosition, parentDirOf, parentPathOf, pathOfRel, renamedRel, selectionAfterClick,
} from '../../ui/src/explorer/model.js';
import { windowRange } from '../../ui/src/explorer/list_window.js';
import { renderCard, renderContextMenu, renderCrumbs, renderDetail, renderOverlayRow, renderSearchRow } from '../../ui/src/explorer/markup.js';

const PATHS = ['a', 'b', 'c', 'd', 'e'];
const sel = (...p) => new Set(p);

describe('selectionAfterClick', () => {
  const cases = [
    ['plain click selects the entry alone and anchors it', sel('a', 'b'), 'a', 'd', {}, ['d'], 'd'],
    ['shift without an anchor acts as a plain click', sel('a'), '', 'c', { shift: true }, ['c'], 'c'],
    ['shift range downwards replaces the selection, anchor stays', sel('e'), 'b', 'd', { shift: true }, ['b', 'c', 'd'], 'b'],
    ['shift range upwards', sel(), 'd', 'a', { shift: true }, ['a', 'b', 'c', 'd'], 'd'],
    ['shift on the anchor itself', sel('a', 'c'), 'c', 'c', { shift: true }, ['c'], 'c'],
    ['shift with an anchor no longer listed keeps the selection', sel('b'), 'gone', 'd', { shift: true }, ['b'], 'gone'],
    ['ctrl adds and anchors', sel('a'), 'a', 'c', { ctrl: true }, ['a', 'c'], 'c'],
    ['ctrl on a selected entry takes it out and anchors it', sel('a', 'c'), 'a', 'c', { ctrl: true }, ['a'], 'c'],
    ['shift wins over ctrl when an anchor is set', sel('a'), 'a', 'c', { shift: true, ctrl: true }, ['a', 'b', 'c'], 'a'],
  ];
  for (const [name, selected, anchor, path, mods, want, wantAnchor] of cases) {
    test(name, () => {
      const before = [...selected];
      const got = selectionAfterClick(PATHS, selected, anchor, path, mods);
      assert.deepEqual([...got.selected].sort(), want);
      assert.equal(got.anchor, wantAnchor);
      assert.deepEqual([...selected], before, 'the old set is left alone');
    });
  }

  test('a plain click after a range leaves exactly one entry', () => {
    let s = selectionAfterClick(PATHS, sel(), '', 'a', {});
    s = selectionAfterClick(PATHS, s.selected, s.anchor, 'e', { shift: true });
    assert.equal(s.selected.size, 5);
    s = selectionAfterClick(PATHS, s.selected, s.anchor, 'c', {});
    assert.deepEqual([...s.selected], ['c']);
  });
});

describe('keyStep', () => {
  // key, index, n, columns -> the index the focus moves to (null: not a key of the list)
  const cases = [
    ['ArrowRight', 0, 5, 1, 1],
    ['ArrowLeft', 0, 5, 1, 0],
    ['ArrowDown', 2, 5, 1, 3],
    ['ArrowDown', 4, 5, 1, 4],
    ['ArrowUp', 0, 5, 1, 0],
    ['ArrowDown', 1, 10, 4, 5],
    ['ArrowDown', 7, 10, 4, 9],
    ['ArrowUp', 5, 10, 4, 1],
    ['ArrowUp', 2, 10, 4, 0],
    ['ArrowRight', 3, 10, 4, 4],
    ['Home', 7, 10, 4, 0],
    ['End', 2, 10, 4, 9],
    ['End', 0, 0, 1, null],
    ['Enter', 0, 5, 1, null],
    ['a', 0, 5, 1, null],
    ['ArrowDown', 0, 5, 0, 1],
    ['ArrowRight', -1, 5, 1, 1],
  ];
  for (const [key, index, n, columns, want] of cases) {
    test(`${key} from ${index} of ${n} in ${columns} columns`, () => {
      assert.equal(keyStep(key, index, n, columns), want);
    });
  }
});

test('markChanges gives only the paths whose mark differs', () => {
  assert.deepEqual(markChanges(sel('a', 'b', 'c'), sel('b', 'c', 'd')), { on: ['d'], off: ['a'] });
  assert.deepEqual(markChanges(sel('a'), sel('a')), { on: [], off: [] });
});

describe('History', () => {
  test('pushes, steps, drops forward entries and ignores the folder already shown', () => {
    const h = new History();
    assert.deepEqual([h.canBack, h.canForward], [false, false]);
    for (const p of ['', '/r/a', '/r/a', '/r/a/b']) h.push(p);
    assert.deepEqual(h.entries, ['', '/r/a', '/r/a/b']);
    assert.equal(h.step(-1), '/r/a');
    assert.equal(h.step(-1), '');
    assert.equal(h.step(-1), null, 'nothing before the first');
    assert.equal(h.index, 0);
    assert.deepEqual([h.canBack, h.canForward], [false, true]);
    h.push('/r/x');
    assert.deepEqual(h.entries, ['', '/r/x'], 'opening a new folder after going back drops the forward entries');
    assert.equal(h.step(1), null);
  });

  test('a step being opened pushes nothing', () => {
    const h = new History();
    h.push('/a');
    h.push('/b');
    h.step(-1);
    h.stepping = true;
    h.push('/a');
    h.stepping = false;
    assert.deepEqual([h.entries, h.index], [['/a', '/b'], 0]);
  });
});

describe('paths', () => {
  test('pathOfRel, parentDirOf, parentPathOf, renamedRel, childRel', () => {
    assert.equal(pathOfRel('/users/1', '/'), '/users/1');
    assert.equal(pathOfRel('/users/1', '//docs/sub/'), '/users/1/docs/sub');
    assert.equal(pathOfRel('', 'docs'), '/docs');
    assert.equal(parentDirOf('/a.txt'), '/');
    assert.equal(parentDirOf('/docs/sub/a.txt'), '/docs/sub');
    assert.equal(parentDirOf(undefined), '/');
    assert.equal(parentPathOf('/users/1/docs/a.txt'), '/users/1/docs');
    assert.equal(parentPathOf('a.txt'), '');
    assert.equal(renamedRel('/docs/old', 'new'), '/docs/new');
    assert.equal(childRel('/', 'n'), '/n');
    assert.equal(childRel('/docs', 'n'), '/docs/n');
  });

  test('entriesOf puts folders before files and takes missing arrays as empty', () => {
    assert.deepEqual(entriesOf({ files: [{ n: 'f' }], folders: [{ n: 'd' }] }), [{ n: 'd' }, { n: 'f' }]);
    assert.deepEqual(entriesOf({ folders: 'x' }), []);
    assert.deepEqual(entriesOf(null), []);
  });
});

describe('breadcrumbOf', () => {
  test('at the root only the current home crumb', () => {
    assert.deepEqual(breadcrumbOf('/', '/users/1', 'u'), [{ home: true, label: 'ホーム', target: '/users/1', title: '', current: true }]);
  });
  test('parts open the root joined with the parts up to them; the last is current', () => {
    const c = breadcrumbOf('/docs/sub', '/users/1', '');
    assert.deepEqual(c.map((x) => [x.label, x.target, x.title, x.current]), [
      ['ホーム', '/users/1', '', false], ['docs', '/users/1/docs', '/docs', false], ['sub', null, '/docs/sub', true]]);
  });
  test('member/{userId} of the settings reads マイストレージ', () => {
    assert.equal(breadcrumbOf('/member/u-7/x', '', 'u-7')[1].label, 'マイストレージ');
    assert.equal(breadcrumbOf('/member/u-8/x', '', 'u-7')[1].label, 'member');
    assert.equal(breadcrumbOf('/member', '', 'u-7')[1].label, 'member');
  });
});

describe('texts of entries', () => {
  const cases = [
    ['folder without empty and file_count', { type: 'folder' }, '空フォルダ'],
    ['folder with empty false and no count', { type: 'folder', empty: false }, 'フォルダ'],
    ['folder with counts and date', { type: 'folder', empty: false, size: 1536, file_count: 3, last_modified: '2024-03-05T09:07:00' },
      'フォルダ · 1.5 KB · 0フォルダ 3ファイル · 更新 2024/03/05 09:07'],
    ['folder added by someone', { type: 'folder', empty: false, added_by_name: '<b>花子</b>' }, 'フォルダ · 追加: <b>花子</b>'],
    ['empty folder with its creation date and who added it',
      { type: 'folder', created_at: '2024-01-02T03:04:00', added_by_name: '太郎' }, '空フォルダ · 2024/01/02 03:04 · 追加: 太郎'],
    ['empty folder (empty true) added by someone', { type: 'folder', empty: true, added_by_name: '花子' }, '空フォルダ · 追加: 花子'],
    ['empty folder with a creation date only', { type: 'folder', created_at: '2024-01-02T03:04:00' }, '空フォルダ · 2024/01/02 03:04'],
    ['folder without counts but with all the rest', { type: 'folder', empty: false, last_modified: '2024-03-05T09:07:00',
      created_at: '2024-01-02T03:04:00', added_by_name: '太郎' }, 'フォルダ · 2024/01/02 03:04 · 追加: 太郎'],
    ['file with date', { type: 'file', size: 500, last_modified: '2024-03-05T09:07:00' }, '500 B · 2024/03/05 09:07'],
    ['file without size', { type: 'file' }, '0 B'],
  ];
  for (const [name, entry, want] of cases) test(`detailsLine: ${name}`, () => assert.equal(detailsLine(entry), want));

  const labels = [['a.PNG', '画像'], ['x.tar.gz', 'アーカイブ'], ['notes.log', 'テキスト'], ['data.parquet', 'PARQUET ファイル'],
    ['trailing.', 'ファイル'], ['Makefile', 'MAKEFILE ファイル']];
  for (const [name, want] of labels) test(`kindLabel ${name}`, () => assert.equal(kindLabel({ type: 'file', name }), want));
  test('kindLabel of a folder', () => assert.equal(kindLabel({ type: 'folder', name: 'a.png' }), 'フォルダ'));

  test('detail rows of a folder with and without counts', () => {
    assert.deepEqual(detailRows({ type: 'folder' })[0], ['サイズ', '—']);
    assert.deepEqual(detailRows({ type: 'folder', size: 0, file_count: 2, folder_count: 1 })[0], ['サイズ', '0 B（1フォルダ 2ファイル）']);
    assert.deepEqual(detailRows({ type: 'file', name: 'a', added_by_name: 'X' }).map((r) => r[0]), ['サイズ', '更新日時', 'ファイルタイプ', '追加者']);
  });

  test('folderUsage caps at 100 and marks 90 % and above', () => {
    assert.equal(folderUsage({ type: 'folder', shared_dir_quota: 0 }), null);
    assert.deepEqual(folderUsage({ type: 'folder', shared_dir_quota: 1024, shared_dir_usage: 1024, shared_dir_percent: 130.2 }),
      { percent: 100, danger: true, title: '使用量 1.0 KB / 1.0 KB' });
    assert.equal(folderUsage({ type: 'folder', shared_dir_quota: 10, shared_dir_percent: 89.4 }).danger, false);
  });

  test('menuPosition keeps the menu 8 pixels inside the window', () => {
    assert.deepEqual(menuPosition(1000, 700, 200, 300, 1024, 768), { left: 816, top: 460 });
    assert.deepEqual(menuPosition(10, 20, 200, 300, 1024, 768), { left: 10, top: 20 });
  });
});

describe('markup keeps outside text as text', () => {
  const evil = '<img src=x onerror="alert(1)">\'&"';
  const entry = { type: 'file', name: evil, path: `/r/${evil}`, rel: `/${evil}/${evil}`, added_by_name: evil };
  const builders = [
    ['card', () => renderCard(entry)],
    ['card as thumbnail slot', () => renderCard(entry, { thumbSlot: true })],
    ['folder card', () => renderCard({ ...entry, type: 'folder', empty: false, added_by_name: evil })],
    ['search row', () => renderSearchRow(entry)],
    ['overlay row', () => renderOverlayRow(entry)],
    ['detail', () => renderDetail(entry)],
    ['crumbs', () => renderCrumbs(breadcrumbOf(`/${evil}/b`, '/r', ''))],
  ];
  for (const [name, build] of builders) {
    test(name, () => {
      const html = build();
      assert.doesNotMatch(html, /<img/);
      assert.doesNotMatch(html, /"alert/);
      assert.match(html, /&lt;img src=x onerror=&quot;alert\(1\)&quot;&gt;&#39;&amp;&quot;/);
    });
  }

  test('a card carries its data members, the selected class and the actions by type; none is a Tab stop', () => {
    const file = renderCard({ type: 'file', name: 'a.txt', path: '/r/a.txt' }, { selected: true });
    assert.match(file, /^<div class="file-item selected" data-path="\/r\/a.txt" data-type="file" data-name="a.txt" tabindex="-1">/);
    assert.deepEqual([...file.matchAll(/data-act="(\w+)"/g)].map((m) => m[1]), ['download', 'rename', 'view', 'delete']);
    assert.deepEqual([...file.matchAll(/<button [^>]*>/g)].filter((m) => !m[0].includes('tabindex="-1"')), []);
    const folder = renderCard({ type: 'folder', name: 'd', path: '/r/d', shared_dir: true, shared: true, permission: { has: true } });
    assert.deepEqual([...folder.matchAll(/data-act="(\w+)"/g)].map((m) => m[1]), ['download', 'rename', 'delete']);
    assert.match(folder, /class="file-icon folder empty org-shared"/);
    assert.deepEqual([...folder.matchAll(/class="([\w-]+-badge)"/g)].map((m) => m[1]), ['perm-badge', 'share-badge', 'org-share-badge']);
  });

  test('context menu items in their order', () => {
    const acts = (html) => [...html.matchAll(/data-act="(\w+)"><svg[^]*?<span>([^<]+)<\/span>/g)].map((m) => `${m[1]}:${m[2]}`);
    assert.deepEqual(acts(renderContextMenu({ type: 'folder' }, true)),
      ['open:フォルダを開く', 'download:ZIP でダウンロード', 'reveal:エクスプローラーで開く', 'rename:名前を変更', 'pin:ピン止めを解除', 'delete:削除']);
    assert.deepEqual(acts(renderContextMenu({ type: 'file' }, false)),
      ['view:プレビュー', 'download:ダウンロード', 'reveal:エクスプローラーで開く', 'rename:名前を変更', 'pin:ピン止め', 'delete:削除']);
  });
});

describe('windowRange', () => {
  const cases = [
    ['a short list is written whole', [240, 4, 100, 5000, 800], { first: 0, end: 240 }],
    ['without a layout the list is written whole', [1000, 0, 0, 0, 800], { first: 0, end: 1000 }],
    ['at the top: the screen and the margin below', [10000, 5, 200, -300, 800], { first: 0, end: 5 * (Math.ceil(500 / 200) + 5) }],
    ['in the middle: whole rows around the screen', [10000, 5, 200, 100000, 800], { first: 5 * (500 - 5), end: 5 * (504 + 5) }],
    ['at the end: up to the last item', [10001, 5, 200, 400000, 800], { first: 5 * (2000 - 5), end: 10001 }],
    ['one column keeps the margin in items', [1000, 1, 50, 0, 500], { first: 0, end: 10 + 24 }],
  ];
  for (const [name, args, want] of cases) test(name, () => assert.deepEqual(windowRange(...args), want));
});
