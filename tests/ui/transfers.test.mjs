// The transfers' pure parts: local paths, where downloads go, the names a download may write,
// the smoothed speed and the transfer panel's texts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  asksForFolder, donePanel, downloadFolder, downloadLabel, endsTransfer, etaText, isSavableName, joinLocal, localFolder,
  localName, nextSpeed, pickedFolder, pickedPaths, runningPanel, speedText, startingPanel, uploadStartingPanel,
  uploadSummary,
} from '../../ui/src/transfers/model.js';

describe('local paths', () => {
  test('joinLocal joins with one "/"', () => {
    assert.equal(joinLocal('/home/u/Downloads', 'a.txt'), '/home/u/Downloads/a.txt');
    assert.equal(joinLocal('/home/u/Downloads/', 'a.txt'), '/home/u/Downloads/a.txt');
    assert.equal(joinLocal('/', 'a.txt'), '/a.txt');
  });
  const cases = [
    // path, name, folder that holds it
    ['/home/u/Downloads/report.pdf', 'report.pdf', '/home/u/Downloads'],
    ['/a.txt', 'a.txt', '/'],
    ['a.txt', 'a.txt', 'a.txt'],
    ['/home/u/back\\slash.txt', 'back\\slash.txt', '/home/u'], // "\" is part of a Linux name
    ['/home/u/dir/', '/home/u/dir/', '/home/u/dir'],
  ];
  for (const [path, name, folder] of cases) {
    test(path, () => assert.deepEqual([localName(path), localFolder(path)], [name, folder]));
  }
});

describe('where downloads go', () => {
  test('the settings folder after trimming, else the default one', () => {
    assert.equal(downloadFolder({ downloadDir: '  /data/dl  ' }, '/home/u/Downloads'), '/data/dl');
    assert.equal(downloadFolder({ downloadDir: '   ' }, '/home/u/Downloads'), '/home/u/Downloads');
    assert.equal(downloadFolder(null, '/home/u/Downloads'), '/home/u/Downloads');
    assert.equal(downloadFolder({}, ''), '');
  });
  test('asking only when the setting is true', () => {
    assert.deepEqual([asksForFolder({ askDownloadDir: true }), asksForFolder({}), asksForFolder(null)], [true, false, false]);
  });
  test('a folder arrives as "{name}.zip"', () => {
    assert.equal(downloadLabel({ name: 'Projects', type: 'folder' }), 'Projects.zip');
    assert.equal(downloadLabel({ name: 'a.txt', type: 'file' }), 'a.txt');
  });
  const names = [
    ['a.txt', true], ['.env', true], ['...', true], ['a b', true], ['a\\b', true],
    ['', false], ['.', false], ['..', false], ['a/b', false], ['../x', false], ['/', false], [undefined, false],
  ];
  for (const [name, ok] of names) test(`name ${JSON.stringify(name)}`, () => assert.equal(isSavableName(name), ok));
  test('dialog answers', () => {
    assert.deepEqual(pickedPaths(null), []);
    assert.deepEqual(pickedPaths('/a'), ['/a']);
    assert.deepEqual(pickedPaths(['/a', '/b']), ['/a', '/b']);
    assert.deepEqual(pickedPaths(['/a', 3, '']), ['/a']);
    assert.equal(pickedFolder('/d'), '/d');
    assert.equal(pickedFolder(['/d']), null);
    assert.equal(pickedFolder(null), null);
  });
});

describe('upload summary', () => {
  test('all sent', () => assert.deepEqual(uploadSummary({ uploaded: 3, total: 3, errors: [] }), ['3 件のファイルをアップロードしました', 'ok']));
  test('some failed', () => assert.deepEqual(uploadSummary({ uploaded: 1, total: 3, errors: ['a: x', 'b: y'] }), ['1/3 件成功（失敗 2 件）', 'error']));
});

describe('nextSpeed', () => {
  test('the first event starts at speed 0', () => {
    assert.deepEqual(nextSpeed(null, 500, 1000), { bytes: 500, time: 1000, speed: 0 });
  });
  test('0.2 s or less keeps speed and reference', () => {
    const state = { bytes: 0, time: 1000, speed: 0 };
    assert.equal(nextSpeed(state, 10000, 1200), state);
  });
  test('the first sample is the speed; later ones weigh 0.4', () => {
    const first = nextSpeed({ bytes: 0, time: 0, speed: 0 }, 1000, 250); // 1000 B in 0.25 s
    assert.deepEqual(first, { bytes: 1000, time: 250, speed: 4000 });
    const second = nextSpeed(first, 3000, 750); // 2000 B in 0.5 s: a sample as fast as before
    assert.deepEqual(second, { bytes: 3000, time: 750, speed: 4000 });
    const third = nextSpeed(second, 13000, 1750); // 10000 B/s
    assert.deepEqual(third, { bytes: 13000, time: 1750, speed: 0.6 * 4000 + 0.4 * 10000 });
  });
  test('no growth keeps the speed and moves the reference', () => {
    assert.deepEqual(nextSpeed({ bytes: 5000, time: 0, speed: 800 }, 2000, 300), { bytes: 2000, time: 300, speed: 800 });
  });
  test('events every few milliseconds give a speed once 0.2 s have passed', () => {
    let state = nextSpeed(null, 0, 0);
    for (let t = 5; t <= 200; t += 5) state = nextSpeed(state, t * 100, t);
    assert.equal(state.speed, 0);
    state = nextSpeed(state, 20500, 205);
    assert.equal(state.speed, 20500 / 0.205);
  });
});

describe('time left and speed texts', () => {
  const cases = [
    // done, total, speed, text
    [0, 1000, 100, '残り約 10 秒'],
    [0, 1000, 300, '残り約 4 秒'], // 3.33 s rounds up
    [0, 5900, 100, '残り約 59 秒'],
    [0, 6000, 100, '残り約 1 分'], // 60 s is a minute
    [0, 6001, 100, '残り約 2 分'],
    [0, 360000, 100, '残り約 60 分'],
    [1000, 1000, 100, ''], // nothing left
    [2000, 1000, 100, ''],
    [0, 0, 100, ''], // no total
    [0, 1000, 0, ''], // no speed
  ];
  for (const [done, total, speed, want] of cases) {
    test(`${done}/${total} at ${speed} B/s`, () => assert.equal(etaText(done, total, speed), want));
  }
  const speeds = [[0, ''], [-1, ''], [500, '500 B/s'], [1536, '1.5 KB/s'], [5 * 1048576, '5.0 MB/s']];
  for (const [speed, want] of speeds) test(`speed ${speed}`, () => assert.equal(speedText(speed), want));
});

describe('panel texts', () => {
  const event = (members) => ({ id: 'dl-a', name: 'a.bin', kind: 'download', done: 0, total: 0, state: 'running',
    message: null, filesDone: 0, filesTotal: 1, elapsed: 0, ...members });

  test('a download start', () => {
    assert.deepEqual(startingPanel('Projects.zip', 2, 3, 2048), {
      title: 'ダウンロード中', count: '準備中...', indeterminate: true, fill: '30%', overall: '0 B / 2.0 KB',
      fileName: 'Projects.zip', fileSize: '2 / 3 件目', speed: '', eta: '' });
    const alone = startingPanel('a.txt', 1, 1, 0);
    assert.deepEqual([alone.overall, alone.fileSize], ['0 B', '']);
  });

  test('an upload start leaves nothing of an earlier transfer', () => {
    assert.deepEqual(uploadStartingPanel(4), {
      title: 'アップロード中...', count: '4 件', indeterminate: true, fill: '30%', overall: '',
      fileName: '', fileSize: '', speed: '', eta: '' });
  });

  test('a done event ends the transfer unless more files of its upload follow', () => {
    const cases = [
      [{ kind: 'download', filesDone: 0, filesTotal: 1 }, true],
      [{ kind: 'download', filesDone: 1, filesTotal: 3 }, true],
      [{ kind: 'upload', filesDone: 1, filesTotal: 3 }, false],
      [{ kind: 'upload', filesDone: 3, filesTotal: 3 }, true],
      [{ kind: 'upload', filesDone: 1, filesTotal: 1 }, true],
      [{ kind: 'upload', filesDone: 1, filesTotal: undefined }, true],
    ];
    for (const [members, want] of cases) {
      assert.equal(endsTransfer(event({ state: 'done', ...members })), want, JSON.stringify(members));
    }
  });

  test('running at 0, partly and at the end', () => {
    const zero = runningPanel(event({ total: 4096 }), 0);
    assert.deepEqual(zero, { title: 'ダウンロード中', count: '0%', indeterminate: false, fill: '0%', overall: '0 B / 4.0 KB',
      fileName: 'a.bin', fileSize: '4.0 KB', speed: '', eta: '' });
    const part = runningPanel(event({ done: 1024, total: 4096 }), 1024);
    assert.deepEqual([part.count, part.fill, part.overall, part.speed, part.eta],
      ['25%', '25%', '1.0 KB / 4.0 KB', '1.0 KB/s', '残り約 3 秒']);
    const third = runningPanel(event({ done: 1, total: 3 }), 0);
    assert.deepEqual([third.count, third.fill], ['33%', `${(1 / 3) * 100}%`]);
    const over = runningPanel(event({ done: 5000, total: 4096 }), 0);
    assert.deepEqual([over.count, over.fill], ['100%', '100%']);
  });

  test('running without a total: indeterminate, "…" and the bytes received', () => {
    const view = runningPanel(event({ done: 2048, total: 0, message: 'note' }), 4096);
    assert.deepEqual([view.indeterminate, view.fill, view.count, view.overall, view.fileSize, view.eta],
      [true, '30%', '…', '2.0 KB 受信済み', '', 'note']);
  });

  test('the core\'s message shows where the time left would be', () => {
    const packing = runningPanel(event({ total: 0, message: '3 項目を ZIP にまとめています' }), 0);
    assert.equal(packing.eta, '3 項目を ZIP にまとめています');
    const timed = runningPanel(event({ done: 0, total: 1000, message: 'x' }), 100);
    assert.equal(timed.eta, '残り約 10 秒');
  });

  test('an upload batch counts its files', () => {
    const view = runningPanel(event({ kind: 'upload', filesDone: 1, filesTotal: 3, total: 10 }), 0);
    assert.deepEqual([view.title, view.fileSize], ['アップロード中', '2 / 3 件目']);
    const absent = runningPanel({ kind: 'upload', name: 'x', done: 1, total: 10, state: 'running' }, 0);
    assert.equal(absent.fileSize, '10 B');
  });

  test('done with an average and the elapsed time', () => {
    const view = donePanel(event({ state: 'done', done: 2048, total: 2048, elapsed: 2 }));
    assert.deepEqual(view, { title: 'ダウンロード完了', count: '100%', indeterminate: false, fill: '100%',
      overall: '2.0 KB / 2.0 KB', speed: '平均 1.0 KB/s', eta: '2.0 秒' });
    assert.equal(donePanel(event({ state: 'done', kind: 'upload', done: 1, total: 2, elapsed: 0.25 })).title, 'アップロード完了');
  });

  test('done with elapsed 0 shows no average and no time; total 0 is 100%', () => {
    const view = donePanel(event({ state: 'done', done: 0, total: 0, elapsed: 0 }));
    assert.deepEqual([view.count, view.fill, view.overall, view.speed, view.eta], ['100%', '100%', '0 B / 0 B', '', '']);
    const notFinite = donePanel(event({ state: 'done', done: 10, total: 10, elapsed: null }));
    assert.deepEqual([notFinite.speed, notFinite.eta], ['', '']);
  });
});
