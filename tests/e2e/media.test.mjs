// The local media server in Chromium through the development host: the page's media address
// on every load, a real audio element that plays a WAV file stored in the test service, seeking
// by range, a stream of unknown length past its first 4 MiB, and a program whose media server
// cannot start.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import readline from 'node:readline';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage, startHost, startService, tempHome } from './harness.mjs';

// A 16-bit PCM WAV file of a 440 Hz tone.
function wav(seconds, rate, channels) {
  const frames = Math.round(seconds * rate);
  const dataSize = frames * channels * 2;
  const b = Buffer.alloc(44 + dataSize);
  b.write('RIFF', 0, 'ascii');
  b.writeUInt32LE(36 + dataSize, 4);
  b.write('WAVEfmt ', 8, 'ascii');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * channels * 2, 28);
  b.writeUInt16LE(channels * 2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36, 'ascii');
  b.writeUInt32LE(dataSize, 40);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 8000);
    for (let c = 0; c < channels; c++) b.writeInt16LE(v, 44 + (i * channels + c) * 2);
  }
  return b;
}

const MAX_ANSWER = 4194304;
// 48 kHz stereo: 192,000 bytes a second, so the first 4 MiB end at about 21.8 s.
const LONG_SECONDS = 26;
const LONG_RATE = 192000;

const TOKEN = 'tok-media';
let browser;
let service;
let serviceHome;
let root;

before(async () => {
  browser = await launchBrowser();
  serviceHome = tempHome();
  service = await startService(serviceHome, [{
    email: 'media@example.com', password: 'pw', tokens: [TOKEN],
    binary_files: {
      'music/tone 1.wav': wav(2, 8000, 1).toString('base64'),
      'music/long.wav': wav(LONG_SECONDS, 48000, 2).toString('base64'),
    },
  }]);
});

after(async () => {
  await browser?.close();
  await service?.stop();
  serviceHome?.cleanup();
});

async function hostAndPage(t) {
  const home = tempHome();
  const host = await startHost(home);
  t.after(async () => {
    await host.stop();
    home.cleanup();
  });
  const page = await openPage(browser, host.url);
  return { host, page };
}

const mediaBase = (page) => page.evaluate(() => window.__CINDERVALE_MEDIA_BASE__);

// The media address of a remote path as the page builds it.
const mediaAddress = (base, path, ep) =>
  `${base}/${encodeURIComponent(path).replace(/%2F/g, '/')}?ep=${ep}&stamp=${encodeURIComponent('1-x')}`;

async function signIn(host) {
  const answer = await host.invoke('connect', { serverUrl: service.url, token: TOKEN });
  assert.ok(answer.ok, JSON.stringify(answer));
  root ??= (await host.invoke('list', { path: '' })).ok.path;
}

// Makes a muted audio element on the address (muted: it may play without a gesture).
const addAudio = (page, src) => page.evaluate((s) => new Promise((resolve, reject) => {
  const audio = document.createElement('audio');
  audio.id = 'probe';
  audio.muted = true;
  audio.preload = 'auto';
  audio.addEventListener('canplay', () => resolve(audio.duration), { once: true });
  audio.addEventListener('error', () => reject(new Error(`media error ${audio.error?.code}`)), { once: true });
  audio.src = s;
  document.body.append(audio);
}), src);

test('the media address is set on the first load and again after a reload', async (t) => {
  const { page } = await hostAndPage(t);
  const base = await mediaBase(page);
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48,}$/);
  // Set before the page's own script ran: the page reads it while it starts.
  await page.reload();
  assert.equal(await mediaBase(page), base);
  // A fresh load of the address, as a new window would make.
  await page.goto(page.url());
  assert.equal(await mediaBase(page), base);
  assert.deepEqual(page.problems, []);
});

test('an audio element plays a WAV file through the media server, and seeking asks for a range', async (t) => {
  const { host, page } = await hostAndPage(t);
  await signIn(host);
  const base = await mediaBase(page);
  const ranges = [];
  page.on('request', async (r) => {
    if (r.url().startsWith(base)) ranges.push((await r.allHeaders()).range ?? '');
  });

  const duration = await addAudio(page, mediaAddress(base, `${root}/music/tone 1.wav`, 'view'));
  assert.ok(Math.abs(duration - 2) < 0.05, `duration ${duration}`);
  await page.evaluate(() => document.getElementById('probe').play());
  await page.waitForFunction(() => document.getElementById('probe').currentTime > 0.3);
  await page.evaluate(() => document.getElementById('probe').remove());

  // A file longer than one answer: a seek past the first 4 MiB must ask for its bytes.
  const longDuration = await addAudio(page, mediaAddress(base, `${root}/music/long.wav`, 'view'));
  assert.ok(Math.abs(longDuration - LONG_SECONDS) < 0.05, `duration ${longDuration}`);
  await page.evaluate(() => new Promise((resolve) => {
    const audio = document.getElementById('probe');
    audio.addEventListener('seeked', resolve, { once: true });
    audio.currentTime = 24;
  }));
  await page.evaluate(() => document.getElementById('probe').play());
  await page.waitForFunction(() => document.getElementById('probe').currentTime > 24.2);
  const starts = ranges.map((r) => /^bytes=(\d+)-/.exec(r)).filter(Boolean).map((m) => Number(m[1]));
  assert.ok(starts.some((s) => s >= MAX_ANSWER), `ranges asked: ${ranges.join(', ')}`);
  assert.deepEqual(page.problems, []);
});

// The converted stream knows no length: it reaches the element whole, chunked, not as a 4 MiB
// piece that the element would take for the end.
test('a stream of unknown length longer than 4 MiB plays past its first piece', async (t) => {
  const { host, page } = await hostAndPage(t);
  await signIn(host);
  const base = await mediaBase(page);
  await addAudio(page, mediaAddress(base, `${root}/music/long.wav`, 'video'));
  const firstPieceEnds = MAX_ANSWER / LONG_RATE;
  await page.evaluate(() => {
    const audio = document.getElementById('probe');
    audio.playbackRate = 16;
    return audio.play();
  });
  await page.waitForFunction((end) => document.getElementById('probe').currentTime > end + 1, firstPieceEnds, { timeout: 30000 });
  assert.deepEqual(page.problems, []);
});

// A port that is taken, so that the media server cannot listen on it.
async function takenPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('a media server that cannot start: the line on standard error, no media address, and the program runs on', async (t) => {
  const taken = await takenPort();
  const home = tempHome();
  const child = spawn(process.env.CV_DEVHOST_PATH, [], {
    env: { ...home.env, CINDERVALE_TEST_MEDIA_PORT: String(taken.port) },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  t.after(async () => {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await ended;
    await taken.close();
    home.cleanup();
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the host ended (${code}): ${stderr}`)));
  });
  const page = await openPage(browser, url);
  assert.equal(await page.evaluate(() => typeof window.__CINDERVALE_MEDIA_BASE__), 'undefined');
  await page.reload();
  assert.equal(await page.evaluate(() => typeof window.__CINDERVALE_MEDIA_BASE__), 'undefined');
  assert.equal(stderr, '[media] 配信サーバーを起動できません: Address already in use\n');
  // The program goes on: its commands answer.
  const answer = await page.evaluate(() => window.__CINDERVALE__.invoke('settings_get', {}));
  assert.equal(typeof answer, 'object');
  assert.deepEqual(page.problems, []);
});
