// The previews' pure parts: media addresses, the office files handed over for preparation, the
// queue of thumbnail calls, and the kind of an entry as the page and the core's copy agree on it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { copyExtension, mediaUrl, officePreparation, previewKind, previewRoad, ThumbQueue } from '../../ui/src/previews/model.js';

const BASE = 'http://127.0.0.1:4000/abc';

describe('mediaUrl', () => {
  const cases = [
    ['/u/1/a.mp4', 'view', `${BASE}//u/1/a.mp4?ep=view&stamp=10-2024`],
    ['/u/1/my clip #1?.mp4', 'video', `${BASE}//u/1/my%20clip%20%231%3F.mp4?ep=video&stamp=10-2024`],
    ['/u/1/動画/音.wav', 'view', `${BASE}//u/1/%E5%8B%95%E7%94%BB/%E9%9F%B3.wav?ep=view&stamp=10-2024`],
    // The unreserved marks stay; "%" itself and "&" are encoded.
    ["/u/1/a-_.!~*'()%&.ogg", 'view', `${BASE}//u/1/a-_.!~*'()%25%26.ogg?ep=view&stamp=10-2024`],
  ];
  for (const [path, ep, want] of cases) {
    test(`${path} (${ep})`, () => assert.equal(mediaUrl({ path, size: 10, last_modified: '2024' }, ep, BASE), want));
  }
  test('the endpoint is "view" unless given, and the stamp is encoded', () => {
    assert.equal(mediaUrl({ path: '/a.mp3', last_modified: '2024-01-02 03:04' }, undefined, BASE),
      `${BASE}//a.mp3?ep=view&stamp=0-2024-01-02%2003%3A04`);
  });
  test('no media base gives an empty address', () => {
    for (const base of [undefined, null, '', 42]) assert.equal(mediaUrl({ path: '/a.mp3' }, 'view', base), '');
  });
});

describe('the kind of an entry', () => {
  test('copyExtension drops what the core drops from a copy\'s name and keeps the rest as written', () => {
    const cases = [
      ['a.JPG', 'JPG'], ['/x/archive.tar.gz', 'gz'], ['README', ''], ['/home/.bashrc', ''], ['a.', ''],
      ['dir.d/file', ''], ['main.c++', 'c++'], ['b.ｊｐｇ', 'ｊｐｇ'], ['x.日本', '日本'], ['x.a b%2F', 'a b%2F'],
      ['a.j\npg', 'jpg'], ['a.s\u007fh', 'sh'], ['a.s\u0085h', 'sh'], ['a.b\\c', 'bc'], ['a.j\u0000pg', 'jpg'],
      ['a.\ud800ok', 'ok'], ['a.😀', '😀'],
    ];
    for (const [name, want] of cases) assert.equal(copyExtension(name), want, JSON.stringify(name));
  });
  test('the name the user sees decides, and only while its path\'s copy carries the same kind', () => {
    const cases = [
      [{ name: 'Report.PDF', path: '/u/1/report.pdf' }, 'pdf', 'pdf'],
      [{ name: 'photo.JPG', path: '/u/1/photo.JPG' }, 'jpg', 'image'],
      [{ name: 'notes.MD', path: '/u/1/notes.MD' }, 'md', 'text'],
      [{ name: 'song.mp3', path: '/u/1/song.mp3' }, 'mp3', 'media'],
      [{ name: 'report.docx', path: '/u/1/report.docx' }, 'docx', 'other'],
      [{ name: 'setup.sh.zip', path: '/u/1/setup.sh.zip' }, 'zip', 'other'],
      [{ name: 'pdf', path: '/u/1/pdf' }, '', 'other'],
      [{ name: 'report.pdf', path: '/u/1/evil.svg' }, null, 'mismatch'],
      [{ name: 'song.mp3', path: '/u/1/run.desktop' }, null, 'mismatch'],
      [{ name: 'notes.txt', path: '/u/1/notes' }, null, 'mismatch'],
      [{ name: 'a.ｐｄｆ', path: '/u/1/a.pdf' }, null, 'mismatch'],
    ];
    for (const [entry, kind, road] of cases) {
      assert.equal(previewKind(entry), kind, entry.name);
      assert.equal(previewRoad(entry), road, entry.name);
    }
  });
});

describe('officePreparation', () => {
  const office = (n, extra = {}) => Array.from({ length: n }, (_, i) => ({ type: 'file', path: `/d/o${i + 1}.docx`, name: `o${i + 1}.docx`, size: 5, ...extra }));
  test('only the first eight office files, in list order', () => {
    const items = [{ type: 'folder', path: '/d/x.docx', name: 'x.docx' }, { type: 'file', path: '/d/a.txt', name: 'a.txt' }, ...office(9)];
    const { key, paths } = officePreparation('/d', items);
    assert.equal(key, '/d#11');
    assert.deepEqual(paths, office(8).map((e) => e.path));
  });
  test('sizes above 20 MiB are passed over; a missing size counts as 0; upper-case extensions count', () => {
    const items = [
      { type: 'file', path: '/d/big.pptx', name: 'big.pptx', size: 20971521 },
      { type: 'file', path: '/d/edge.xlsx', name: 'edge.xlsx', size: 20971520 },
      { type: 'file', path: '/d/nosize.PPTX', name: 'nosize.PPTX' },
    ];
    assert.deepEqual(officePreparation('/d', items).paths, ['/d/edge.xlsx', '/d/nosize.PPTX']);
  });
  test('no office file gives no paths', () => {
    assert.deepEqual(officePreparation('/d', [{ type: 'file', path: '/d/a.pdf', name: 'a.pdf' }]).paths, []);
  });
});

// A fetch whose answers the test gives by hand.
function manualFetch() {
  const calls = [];
  const fetch = (path, stamp) => new Promise((resolve, reject) => calls.push({ path, stamp, resolve, reject }));
  return { calls, fetch };
}
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('ThumbQueue', () => {
  test('at most 8 calls in flight; the rest go out in order as answers come', async () => {
    const { calls, fetch } = manualFetch();
    const delivered = [];
    const q = new ThumbQueue(fetch, (slot, local) => delivered.push([slot, local]));
    for (let i = 0; i < 20; i += 1) q.add(`/p${i}`, '1-', `slot${i}`);
    assert.equal(calls.length, 8);
    assert.equal(q.queued, 12);
    calls[0].resolve('/cache/0.webp');
    calls[1].resolve(null);
    calls[2].reject('broken');
    await settle();
    assert.deepEqual(calls.map((c) => c.path), Array.from({ length: 11 }, (_, i) => `/p${i}`));
    assert.equal(q.inFlight, 8);
    assert.deepEqual(delivered, [['slot0', '/cache/0.webp']]);
  });

  test('dropped slots are not asked for; a slot that stays is served once with the others of its key', async () => {
    const { calls, fetch } = manualFetch();
    const delivered = [];
    const q = new ThumbQueue(fetch, (slot, local) => delivered.push([slot, local]), 2);
    q.add('/a', '1-', 'a1');
    q.add('/b', '1-', 'b1');
    q.add('/c', '1-', 'c1');
    q.add('/d', '1-', 'd1');
    q.add('/a', '1-', 'a2'); // the same key while its call runs: no second call
    q.add('/d', '1-', 'd2'); // the same key while it waits
    q.add('/a', '2-', 'a3'); // a new stamp is a call of its own
    q.drop((slot) => slot !== 'c1' && slot !== 'a1' && slot !== 'd1');
    calls[0].resolve('/cache/a.webp');
    calls[1].resolve('/cache/b.webp');
    await settle();
    calls[2].resolve('/cache/d.webp');
    calls[3].resolve('/cache/a2.webp');
    await settle();
    assert.deepEqual(calls.map((c) => `${c.path}|${c.stamp}`), ['/a|1-', '/b|1-', '/d|1-', '/a|2-']);
    assert.deepEqual(delivered, [['a2', '/cache/a.webp'], ['b1', '/cache/b.webp'], ['d2', '/cache/d.webp'], ['a3', '/cache/a2.webp']]);
    assert.equal(q.inFlight + q.queued, 0);
  });
});
