// Following a background job of the server: a poll every 1200 ms until the job ends. A poll is
// only sent when the one before has answered, so a slow service never gathers a pile of
// outstanding requests. No DOM: the page gives the poll and the status and notice functions.
export const POLL_MS = 1200;

// The status text of a running job from its progress.
export function progressText(label, progress) {
  const p = progress && typeof progress === 'object' ? progress : {};
  const total = Number(p.total);
  if (Number.isFinite(total) && total !== 0) {
    const done = Number(p.done);
    return `${label}… ${Math.round(((Number.isFinite(done) ? done : 0) / total) * 100)}%`;
  }
  const message = typeof p.message === 'string' && p.message !== '' ? p.message : '実行中';
  return `${label}… ${message}`;
}

// poll(id) answers the jobs_get answer; onProgress(text) while it runs; onEnd({ok, text}) once:
// ok true with the completion text, ok false with an error text or null (a failed poll is silent).
// Answers a promise of true when the job ended "done".
export function followJob(id, label, { poll, onProgress, onEnd, now = Date.now, setTimer = setInterval,
  clearTimer = clearInterval }) {
  const started = now();
  return new Promise((resolve) => {
    let inFlight = false;
    let over = false;
    let timer = null;
    const finish = (ok, text) => {
      if (over) return;
      over = true;
      clearTimer(timer);
      onEnd({ ok, text });
      resolve(ok);
    };
    const handle = (answer) => {
      const job = answer?.job;
      if (!job || typeof job !== 'object') return finish(false, null);
      if (job.state === 'done') {
        const seconds = ((now() - started) / 1000).toFixed(1);
        return finish(true, `${label}が完了しました（${seconds} 秒）`);
      }
      if (job.state === 'error' || job.state === 'canceled') {
        const error = typeof job.error === 'string' && job.error !== '' ? job.error : `${label}を実行できませんでした`;
        return finish(false, error);
      }
      onProgress(progressText(label, job.progress));
      return undefined;
    };
    const tick = async () => {
      if (over || inFlight) return;
      inFlight = true;
      try {
        const answer = await poll(id);
        if (!over) handle(answer);
      } catch {
        finish(false, null);
      } finally {
        inFlight = false;
      }
    };
    timer = setTimer(tick, POLL_MS);
  });
}

// The id of a jobs_create answer, or '' when it names none.
export function jobIdOf(answer) {
  const id = answer?.job?.id;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : '';
}
