// The pins' local copy and the trash view's texts, as pure functions.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { cleanPins, folderRelOfPin, pinsOfAccount, pinsWithout, relOfPath, withAccountPins } from '../../ui/src/pins/model.js';
import { remainingText, trashSummary } from '../../ui/src/trash/model.js';

describe('remainingText', () => {
  const cases = [
    [59, '残り 0分'],
    [60, '残り 1分'],
    [3599, '残り 59分'],
    [3600, '残り 1時間'],
    [3660, '残り 1時間1分'],
    [86399, '残り 23時間59分'],
    [86400, '残り 1日'],
    [90000, '残り 1日1時間'],
    [90060, '残り 1日1時間'], // the minutes of a day count show no more
    [30 * 86400, '残り 30日'],
    [null, 'まもなく'],
    [undefined, 'まもなく'],
    [0, 'まもなく'],
    [-5, 'まもなく'],
    ['soon', 'まもなく'],
  ];
  for (const [seconds, want] of cases) test(String(seconds), () => assert.equal(remainingText(seconds), want));
});

describe('trashSummary', () => {
  test('counts the entries, adds their sizes and reads the retention', () => {
    const answer = { entries: [{ size: 1024 }, { size: 512 }, {}, { size: 'x' }], retention_hours: 720 };
    const { count, total, retention, entries } = trashSummary(answer);
    assert.deepEqual({ count, total, retention }, { count: 4, total: 1536, retention: '720 時間' });
    assert.equal(entries, answer.entries);
  });
  const retentions = [[0, '--'], [undefined, '--'], [null, '--'], [24, '24 時間']];
  for (const [hours, want] of retentions) {
    test(`retention ${hours}`, () => assert.equal(trashSummary({ entries: [], retention_hours: hours }).retention, want));
  }
  test('an answer without entries is an empty trash', () => {
    assert.deepEqual(trashSummary(null), { entries: [], count: 0, total: 0, retention: '--' });
  });
});

describe('the local pins', () => {
  const pin = (path, type = 'file') => ({ path, name: path.split('/').pop(), type });

  test('each account root keeps its own list of at most five', () => {
    let stored = null;
    stored = withAccountPins(stored, '/users/1', [1, 2, 3, 4, 5, 6, 7].map((i) => pin(`/users/1/f${i}`)));
    stored = withAccountPins(stored, '/users/2', [pin('/users/2/a')]);
    assert.deepEqual(pinsOfAccount(stored, '/users/1').map((p) => p.path),
      ['/users/1/f1', '/users/1/f2', '/users/1/f3', '/users/1/f4', '/users/1/f5']);
    assert.deepEqual(pinsOfAccount(stored, '/users/2'), [pin('/users/2/a')]);
    assert.deepEqual(pinsOfAccount(stored, '/users/3'), []);
    assert.deepEqual(pinsOfAccount(withAccountPins(stored, '/users/2', []), '/users/1').length, 5);
  });

  const unreadable = [null, '', 'not json', '[1,2]', '"text"', '{"/users/1": "x"}', '{"/users/1": null}'];
  for (const text of unreadable) {
    test(`unreadable storage ${JSON.stringify(text)} reads as no pins and is replaced on write`, () => {
      assert.deepEqual(pinsOfAccount(text, '/users/1'), []);
      assert.deepEqual(pinsOfAccount(withAccountPins(text, '/users/1', [pin('/users/1/a')]), '/users/1'), [pin('/users/1/a')]);
    });
  }

  test('empty elements and pins without a path are dropped before the five are taken', () => {
    const list = [null, {}, { path: '' }, { name: 'x' }, 7, ...[1, 2, 3, 4, 5, 6].map((i) => pin(`/r/${i}`))];
    assert.deepEqual(cleanPins(list).map((p) => p.path), ['/r/1', '/r/2', '/r/3', '/r/4', '/r/5']);
    assert.deepEqual(pinsOfAccount(JSON.stringify({ '': list }), undefined).length, 5, 'an absent root is ""');
  });

  test('a drop takes the pins at and under each path, not a neighbour with the same beginning', () => {
    const pins = [pin('/r/docs', 'folder'), pin('/r/docs/a.txt'), pin('/r/docs/sub/b.txt'), pin('/r/docs2'), pin('/r/x.txt')];
    assert.deepEqual(pinsWithout(pins, ['/r/docs']).map((p) => p.path), ['/r/docs2', '/r/x.txt']);
    assert.deepEqual(pinsWithout(pins, ['', '/r/x.txt']).map((p) => p.path), ['/r/docs', '/r/docs/a.txt', '/r/docs/sub/b.txt', '/r/docs2']);
    assert.equal(pinsWithout(pins, ['']).length, 5, 'an empty path drops nothing');
  });

  describe('the folder a pin opens', () => {
    const cases = [
      ['/users/1', pin('/users/1/docs', 'folder'), 'docs'],
      ['/users/1', pin('/users/1/docs/a.txt'), 'docs'],
      ['/users/1', pin('/users/1/top.txt'), ''],
      ['/users/a+b.(c)', pin('/users/a+b.(c)/x (1)/y', 'folder'), 'x (1)/y'],
      ['/users/a+b.(c)', pin('/users/a+b.(c)/x (1)/f.txt'), 'x (1)'],
      ['/users/a+b.(c)', pin('/users/a+bb.(c)/f', 'folder'), '/users/a+bb.(c)/f'], // not below this root
      ['/users/1', pin('/users/10/f', 'folder'), '/users/10/f'],
      ['', pin('/docs/a.txt'), 'docs'],
    ];
    for (const [root, p, want] of cases) {
      test(`${root} ${p.path}`, () => assert.equal(folderRelOfPin(root, p), want));
    }
    test('the root itself opens the root', () => assert.equal(relOfPath('/users/1', '/users/1'), ''));
  });
});
