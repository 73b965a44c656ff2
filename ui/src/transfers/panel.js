// The transfer panel (`upload-progress`): one panel for every upload and download, driven by the
// core's "transfer" events, with the smoothed speed and at most one pending hide.
import { byId, hide, show } from '../frame/dom.js';
import { toast } from '../frame/notices.js';
import { donePanel, endsTransfer, nextSpeed, runningPanel, startingPanel, uploadStartingPanel } from './model.js';

const DONE_HIDE_MS = 1400;
const OTHER_HIDE_MS = 800;
export const UPLOAD_HIDE_MS = 900;

let speedState = null; // {bytes, time, speed} from a download's start or the first running event
let hideTimer = null;

const now = () => performance.now();

function cancelHide() {
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = null;
}

// The pending hide: the panel goes and the speed state with it.
function restartHide(ms) {
  cancelHide();
  hideTimer = setTimeout(() => {
    hideTimer = null;
    hide(byId('upload-progress'));
    speedState = null;
  }, ms);
}

// Writes the members a view gives; the others stay as they are.
function render(view) {
  const set = (id, value) => {
    if (value !== undefined) byId(id).textContent = value;
  };
  set('up-title', view.title);
  set('up-count', view.count);
  if (view.indeterminate !== undefined) byId('up-bar').classList.toggle('indeterminate', view.indeterminate);
  if (view.fill !== undefined) byId('up-bar-fill').style.width = view.fill;
  set('up-overall', view.overall);
  set('up-file-name', view.fileName);
  if (view.fileName !== undefined) byId('up-file-name').title = view.fileName; // a long name is cut
  set('up-file-size', view.fileSize);
  set('up-speed', view.speed);
  set('up-eta', view.eta);
  show(byId('upload-progress'));
}

// An upload's start: the panel afresh with its title and the number of paths (a pending hide of
// an earlier transfer would take it away). Its own hide comes from hideAfterUpload and is not
// cancelled by anything.
export function showUploadStarting(n) {
  cancelHide();
  speedState = null;
  render(uploadStartingPanel(n));
}

export function hideAfterUpload() {
  setTimeout(() => hide(byId('upload-progress')), UPLOAD_HIDE_MS);
}

export function showDownloadStarting(label, index, count, size) {
  cancelHide();
  speedState = { bytes: 0, time: now(), speed: 0 };
  render(startingPanel(label, index, count, size));
}

// The handler of the event "transfer".
export function onTransfer(event) {
  const state = event?.state;
  if (state === 'running' || (state === 'done' && !endsTransfer(event))) {
    const done = typeof event.done === 'number' && event.done > 0 ? event.done : 0;
    speedState = nextSpeed(speedState, done, now());
    cancelHide();
    render(runningPanel(event, speedState.speed));
    return;
  }
  // A download's failure is told by its command's error (the same text): one notice. An
  // upload's failed file has only its event, the batch goes on.
  if (state === 'error' && event.kind === 'upload' && typeof event.message === 'string' && event.message !== '') {
    toast(event.message, 'error');
  }
  if (state === 'done') {
    render(donePanel(event));
    restartHide(DONE_HIDE_MS);
    return;
  }
  restartHide(OTHER_HIDE_MS);
}
