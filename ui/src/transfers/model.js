// The transfers' pure logic: local paths, the download folder and its targets, the names a
// download may write, the smoothed speed and the texts of the transfer panel. No DOM, so node's
// test runner reaches it.
import { asText, formatSize } from '../frame/format.js';

const count = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

// --- local paths --------------------------------------------------------------------------------

// A folder and a name joined with "/" (a folder's own trailing "/" is not doubled).
export function joinLocal(folder, name) {
  const base = asText(folder).replace(/\/+$/, '');
  return `${base}/${asText(name)}`;
}

// The last "/"-separated part of a local path, or the whole path.
export function localName(path) {
  const p = asText(path);
  return p.slice(p.lastIndexOf('/') + 1) || p;
}

// The folder that holds a local path: the path without its last part ("/" for a file at the
// top), or the path itself when it has no "/".
export function localFolder(path) {
  const p = asText(path);
  const cut = p.lastIndexOf('/');
  if (cut < 0) return p;
  return cut === 0 ? '/' : p.slice(0, cut);
}

// --- where downloads go -------------------------------------------------------------------------

// The settings' download folder after trimming, or the user's default download folder.
export function downloadFolder(settings, defaultDir) {
  const own = typeof settings?.downloadDir === 'string' ? settings.downloadDir.trim() : '';
  return own || asText(defaultDir);
}

export const asksForFolder = (settings) => settings?.askDownloadDir === true;

// A name from the service becomes a file in the chosen folder only when it stays there: not
// empty, no "/", not "." or "..".
export function isSavableName(name) {
  const n = asText(name);
  return n !== '' && n !== '.' && n !== '..' && !n.includes('/');
}

export const unsavableNameText = (name) => `この名前では保存できません: ${asText(name)}`;

export const isFolderEntry = (entry) => entry?.type === 'folder';

// The name a download writes and shows: a folder arrives as "{name}.zip".
export const downloadLabel = (entry) => (isFolderEntry(entry) ? `${asText(entry?.name)}.zip` : asText(entry?.name));

// The paths of an open dialog's answer: one path as a list of one, a list as it is (its texts
// only), nothing when cancelled.
export function pickedPaths(answer) {
  if (typeof answer === 'string') return answer === '' ? [] : [answer];
  if (Array.isArray(answer)) return answer.filter((p) => typeof p === 'string' && p !== '');
  return [];
}

// The one folder of a folder dialog's answer; null when cancelled or when it answered a list.
export const pickedFolder = (answer) => (typeof answer === 'string' && answer !== '' ? answer : null);

// --- uploads ------------------------------------------------------------------------------------

// The summary notice of an upload report: [text, kind].
export function uploadSummary(report) {
  const uploaded = count(report?.uploaded);
  const errors = Array.isArray(report?.errors) ? report.errors.length : 0;
  if (errors > 0) return [`${uploaded}/${count(report?.total)} 件成功（失敗 ${errors} 件）`, 'error'];
  return [`${uploaded} 件のファイルをアップロードしました`, 'ok'];
}

// --- speed --------------------------------------------------------------------------------------

const SAMPLE_MS = 200;

// The speed state after a running event with `done` bytes at `now` (milliseconds): a new sample
// once more than 0.2 s have passed (weighted 0.4 against the speed so far), the state as it was
// before that.
export function nextSpeed(state, done, now) {
  if (!state) return { bytes: done, time: now, speed: 0 };
  const ms = now - state.time;
  if (ms <= SAMPLE_MS) return state;
  let speed = state.speed;
  if (done > state.bytes) {
    const sample = (done - state.bytes) / (ms / 1000);
    speed = state.speed === 0 ? sample : 0.6 * state.speed + 0.4 * sample;
  }
  return { bytes: done, time: now, speed };
}

// --- panel texts --------------------------------------------------------------------------------

export const speedText = (speed) => (speed > 0 ? `${formatSize(speed)}/s` : '');

// "残り約 {s} 秒" below a minute, else "残り約 {m} 分"; empty without a speed or what is left.
export function etaText(done, total, speed) {
  if (!(speed > 0) || !(total > 0) || total <= done) return '';
  const seconds = (total - done) / speed;
  return seconds < 60 ? `残り約 ${Math.ceil(seconds)} 秒` : `残り約 ${Math.ceil(seconds / 60)} 分`;
}

const percentOf = (done, total) => Math.min(100, (done / total) * 100);

// The panel at a download's start.
export function startingPanel(label, index, fileCount, size) {
  return {
    title: 'ダウンロード中',
    count: '準備中...',
    indeterminate: true,
    fill: '30%',
    overall: size > 0 ? `0 B / ${formatSize(size)}` : '0 B',
    fileName: asText(label),
    fileSize: fileCount > 1 ? `${index} / ${fileCount} 件目` : '',
    speed: '',
    eta: '',
  };
}

// The panel at an upload's start: nothing of an earlier transfer stays until the first event.
export function uploadStartingPanel(n) {
  return {
    title: 'アップロード中...',
    count: `${n} 件`,
    indeterminate: true,
    fill: '30%',
    overall: '',
    fileName: '',
    fileSize: '',
    speed: '',
    eta: '',
  };
}

// The members of a transfer event that the panel reads, as numbers and texts.
export function eventValues(event) {
  const elapsed = typeof event?.elapsed === 'number' && Number.isFinite(event.elapsed) ? event.elapsed : 0;
  return {
    upload: event?.kind === 'upload',
    name: asText(event?.name),
    done: count(event?.done),
    total: count(event?.total),
    message: asText(event?.message),
    filesDone: count(event?.filesDone),
    filesTotal: typeof event?.filesTotal === 'number' && Number.isFinite(event.filesTotal) ? event.filesTotal : 1,
    elapsed,
  };
}

// The panel for a running event at the given speed (bytes per second).
export function runningPanel(event, speed) {
  const v = eventValues(event);
  const percent = v.total > 0 ? percentOf(v.done, v.total) : 0;
  const of = v.filesTotal;
  let fileSize = '';
  if (of > 1) fileSize = `${v.filesDone + 1} / ${of} 件目`;
  else if (v.total > 0) fileSize = formatSize(v.total);
  return {
    title: v.upload ? 'アップロード中' : 'ダウンロード中',
    count: v.total > 0 ? `${Math.round(percent)}%` : '…',
    indeterminate: v.total === 0,
    fill: v.total > 0 ? `${percent}%` : '30%',
    overall: v.total > 0 ? `${formatSize(v.done)} / ${formatSize(v.total)}` : `${formatSize(v.done)} 受信済み`,
    fileName: v.name,
    fileSize,
    speed: speedText(speed),
    eta: etaText(v.done, v.total, speed) || v.message,
  };
}

// Whether a done event ends the whole transfer: an upload's file with more files of its batch
// still to come is a step of the batch, shown as it runs.
export function endsTransfer(event) {
  const v = eventValues(event);
  return !(v.upload && v.filesDone < v.filesTotal);
}

// The panel for a done event; the file line stays as it was.
export function donePanel(event) {
  const v = eventValues(event);
  const percent = v.total > 0 ? percentOf(v.done, v.total) : 100;
  const average = v.elapsed > 0 ? v.done / v.elapsed : 0;
  return {
    title: v.upload ? 'アップロード完了' : 'ダウンロード完了',
    count: `${Math.round(percent)}%`,
    indeterminate: false,
    fill: `${percent}%`,
    overall: `${formatSize(v.done)} / ${formatSize(v.total)}`,
    speed: average > 0 ? `平均 ${formatSize(average)}/s` : '',
    eta: v.elapsed !== 0 ? `${v.elapsed.toFixed(1)} 秒` : '',
  };
}
