// The sidebar's drive item: its badge follows the mount client's status, a click starts or
// stops the client, and a sign-in mounts when the settings ask for it.
import { byId } from '../frame/dom.js';
import { errorText, withPrefix } from '../frame/format.js';
import { toast } from '../frame/notices.js';
import { commandApi } from '../core/command_api.js';
import { uiState } from '../frame/state.js';
import { mountBadge, TOKEN_NEEDED, tokenCondition } from './model.js';

// How long after a start or stop the badge is read again; and how many more times, as long as
// the status still tells the state from before (the core may answer a state it read just
// before the start or stop for a few seconds).
export const AFTER_START_STOP_MS = 1200;
const MORE_READS = 4;

// Reads the status and shows it; a failure leaves the badge as it is. Answers the status, or
// null after a failure.
export async function refreshMountStatus() {
  let status;
  try {
    status = await commandApi.mountStatus();
  } catch {
    return null;
  }
  const badge = mountBadge(status, tokenCondition(uiState.conn));
  const state = byId('mount-state');
  state.textContent = badge.text;
  state.className = `side-badge ${badge.on ? 'on' : 'off'}`;
  byId('mount-link').title = badge.title;
  return status;
}

// The badge after a start (running true) or a stop, until it shows that state or the reads run out.
function refreshAfter(running, left = MORE_READS) {
  setTimeout(async () => {
    const status = await refreshMountStatus();
    if ((status?.running === true) !== running && left > 0) refreshAfter(running, left - 1);
  }, AFTER_START_STOP_MS);
}

// Starts or stops the client and tells what it answered; `prefix` goes before an error text.
async function startOrStop({ stopWhenRunning, prefix = '' }) {
  try {
    const status = await commandApi.mountStatus();
    const running = status?.running === true;
    if (running && !stopWhenRunning) return;
    const answer = await (running ? commandApi.mountStop() : commandApi.mountStart());
    toast(errorText(answer), 'ok');
    refreshAfter(!running);
  } catch (e) {
    toast(withPrefix(prefix, e), 'error');
  }
}

// At sign-in, when the settings ask for it and the sign-in carries a token.
export function mountAtSignIn() {
  if (uiState.settings?.autoMount !== true || !tokenCondition(uiState.conn)) return Promise.resolve();
  return startOrStop({ stopWhenRunning: false, prefix: '仮想ドライブをマウントできませんでした: ' });
}

// A click on the drive item.
export function toggleMount() {
  if (!tokenCondition(uiState.conn)) {
    toast(TOKEN_NEEDED, 'error');
    return Promise.resolve();
  }
  return startOrStop({ stopWhenRunning: true });
}
