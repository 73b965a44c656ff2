// The operation queue and the job poller, with a clock of the test's own.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { followJob, jobIdOf, POLL_MS, progressText } from '../../ui/src/explorer/job_poll.js';
import { OpQueue, queueStatus, RELIST_DELAY_MS } from '../../ui/src/explorer/op_queue.js';

// A timer function that, like the browser's, refuses to be called as a method of anything else.
const plainCall = (fn) => function timer(...args) {
  if (this !== undefined && this !== globalThis) throw new TypeError('Illegal invocation');
  return fn(...args);
};

// Timers that run only when the test moves the clock.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  const add = (fn, ms, repeat) => {
    const id = next++;
    timers.set(id, { fn, at: now + ms, ms, repeat });
    return id;
  };
  return {
    now: () => now,
    setTimeout: plainCall((fn, ms) => add(fn, ms, false)),
    setInterval: plainCall((fn, ms) => add(fn, ms, true)),
    clear: plainCall((id) => timers.delete(id)),
    pending: () => timers.size,
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.repeat) t.at += t.ms;
        else timers.delete(id);
        t.fn();
        await flush();
      }
      now = end;
      await flush();
    },
  };
}
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

// A promise the test settles by hand.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

function makeQueue(clock) {
  const log = { status: [], errors: [], relists: 0 };
  const queue = new OpQueue({
    onStatus: (t) => log.status.push(t),
    onError: (t) => log.errors.push(t),
    relist: () => {
      log.relists += 1;
    },
    setTimer: clock.setTimeout,
    clearTimer: clock.clear,
  });
  return { queue, log };
}

describe('operation queue', () => {
  test('status texts', () => {
    assert.equal(queueStatus(true, 3), '同期中…');
    assert.equal(queueStatus(false, 2), '2 件待機中…');
    assert.equal(queueStatus(false, 0), null);
  });

  test('three deletes run one at a time, "同期中…" until the third, one relist 250 ms after', async () => {
    const clock = fakeClock();
    const { queue, log } = makeQueue(clock);
    const answers = [deferred(), deferred(), deferred()];
    const started = [];
    answers.forEach((a, i) => queue.enqueue({ label: '削除', run: () => { started.push(i); return a.promise; }, revert: () => {} }));
    await flush();
    assert.deepEqual(started, [0], 'only the first request is outstanding');
    answers[0].resolve();
    await flush();
    assert.deepEqual(started, [0, 1]);
    answers[1].resolve();
    await flush();
    assert.equal(log.status.at(-1), '同期中…');
    answers[2].resolve();
    await flush();
    assert.deepEqual(started, [0, 1, 2]);
    assert.equal(log.status.at(-1), null);
    // the first operation waits for an instant before the idle queue takes it
    assert.equal(log.status[0], '1 件待機中…');
    assert.ok(log.status.slice(1, -1).every((t) => t === '同期中…'), log.status.join(','));
    await clock.advance(RELIST_DELAY_MS - 1);
    assert.equal(log.relists, 0);
    await clock.advance(1);
    assert.equal(log.relists, 1);
    assert.deepEqual(log.errors, []);
  });

  test('a failure reverts its own change, names the action and the queue goes on', async () => {
    const clock = fakeClock();
    const { queue, log } = makeQueue(clock);
    const reverted = [];
    queue.enqueue({ label: '名前の変更', run: async () => { throw '同じ名前の項目が既に存在します'; }, revert: () => reverted.push('rename') });
    queue.enqueue({ label: '削除', run: async () => {}, revert: () => reverted.push('delete') });
    await flush();
    assert.deepEqual(reverted, ['rename']);
    assert.deepEqual(log.errors, ['名前の変更に失敗しました: 同じ名前の項目が既に存在します']);
    await clock.advance(RELIST_DELAY_MS);
    assert.equal(log.relists, 1);
  });

  // A revert that throws (or a notice that cannot be shown) must not leave the queue marked busy:
  // every later operation is still sent and the drain still ends in one relist.
  const throwing = [
    ['a revert that throws', { revert: true }, ['削除に失敗しました: 拒否されました']],
    ['a notice that throws', { notice: true }, []],
    ['a revert and a notice that both throw', { revert: true, notice: true }, []],
  ];
  for (const [name, parts, wantErrors] of throwing) {
    test(`${name}: the queue goes on`, async () => {
      const clock = fakeClock();
      const log = { status: [], errors: [], relists: 0 };
      const queue = new OpQueue({
        onStatus: (t) => log.status.push(t),
        onError: (t) => {
          if (parts.notice) throw new Error('no notice area');
          log.errors.push(t);
        },
        relist: () => {
          log.relists += 1;
        },
        setTimer: clock.setTimeout,
        clearTimer: clock.clear,
      });
      const logged = [];
      const consoleError = console.error;
      console.error = (e) => logged.push(e);
      try {
        const sent = [];
        queue.enqueue({
          label: '削除',
          run: async () => {
            sent.push('delete');
            throw '拒否されました';
          },
          revert: () => {
            if (parts.revert) throw new TypeError('the list is gone');
          },
        });
        await flush();
        queue.enqueue({ label: '名前の変更', run: async () => { sent.push('rename'); }, revert: () => {} });
        queue.enqueue({ label: 'フォルダ作成', run: async () => { sent.push('mkdir'); }, revert: () => {} });
        await flush();
        assert.deepEqual(sent, ['delete', 'rename', 'mkdir']);
        assert.equal(queue.working, false);
        assert.equal(log.status.at(-1), null, 'the status is hidden again');
        assert.deepEqual(log.errors, wantErrors);
        assert.equal(logged.length, (parts.revert ? 1 : 0) + (parts.notice ? 1 : 0), 'what threw is logged');
        await clock.advance(RELIST_DELAY_MS);
        assert.equal(log.relists, 1);
      } finally {
        console.error = consoleError;
      }
    });
  }

  test('a second drain before the relist moves it: one relist after the last', async () => {
    const clock = fakeClock();
    const { queue, log } = makeQueue(clock);
    queue.enqueue({ label: 'a', run: async () => {}, revert: () => {} });
    await flush();
    await clock.advance(200);
    queue.enqueue({ label: 'b', run: async () => {}, revert: () => {} });
    await flush();
    await clock.advance(200);
    assert.equal(log.relists, 0);
    await clock.advance(50);
    assert.equal(log.relists, 1);
    assert.equal(clock.pending(), 0);
  });
});

describe('job polling', () => {
  const follow = (clock, poll) => {
    const log = { progress: [], end: null };
    const done = followJob('j1', 'ゴミ箱を空にする', {
      poll,
      onProgress: (t) => log.progress.push(t),
      onEnd: (e) => {
        log.end = e;
      },
      now: clock.now,
      setTimer: clock.setInterval,
      clearTimer: clock.clear,
    });
    return { log, done };
  };

  test('progress texts', () => {
    assert.equal(progressText('L', { total: 3, done: 1 }), 'L… 33%');
    assert.equal(progressText('L', { total: 4 }), 'L… 0%');
    assert.equal(progressText('L', { total: 0, message: '準備中' }), 'L… 準備中');
    assert.equal(progressText('L', { total: 0 }), 'L… 実行中');
    assert.equal(progressText('L', undefined), 'L… 実行中');
  });

  test('a poll is not sent while the one before is unanswered', async () => {
    const clock = fakeClock();
    const polls = [];
    const { log, done } = follow(clock, () => {
      const d = deferred();
      polls.push(d);
      return d.promise;
    });
    await clock.advance(POLL_MS);
    assert.equal(polls.length, 1);
    await clock.advance(POLL_MS * 5); // a slow service: five more ticks pass unanswered
    assert.equal(polls.length, 1);
    polls[0].resolve({ job: { state: 'running', progress: { total: 4, done: 1 } } });
    await flush();
    assert.deepEqual(log.progress, ['ゴミ箱を空にする… 25%']);
    await clock.advance(POLL_MS);
    assert.equal(polls.length, 2);
    polls[1].resolve({ job: { state: 'done' } });
    assert.equal(await done, true);
    assert.deepEqual(log.end, { ok: true, text: 'ゴミ箱を空にするが完了しました（8.4 秒）' });
    assert.equal(clock.pending(), 0, 'polling stopped');
  });

  const endings = [
    ['error with its text', async () => ({ job: { state: 'error', error: '権限がありません' } }), false, '権限がありません'],
    ['canceled without a text', async () => ({ job: { state: 'canceled' } }), false, 'ゴミ箱を空にするを実行できませんでした'],
    ['a failed poll is silent', async () => { throw 'サーバーエラー (500 Internal Server Error)'; }, false, null],
    ['an answer without a job ends like a failed poll', async () => ({}), false, null],
  ];
  for (const [name, poll, ok, text] of endings) {
    test(name, async () => {
      const clock = fakeClock();
      const { log, done } = follow(clock, poll);
      await clock.advance(POLL_MS);
      assert.equal(await done, ok);
      assert.deepEqual(log.end, { ok, text });
      await clock.advance(POLL_MS * 3);
      assert.equal(clock.pending(), 0);
    });
  }

  test('jobIdOf', () => {
    assert.equal(jobIdOf({ job: { id: 'j-1' } }), 'j-1');
    assert.equal(jobIdOf({ job: { id: 7 } }), '7');
    assert.equal(jobIdOf({ job: {} }), '');
    assert.equal(jobIdOf(null), '');
  });
});
