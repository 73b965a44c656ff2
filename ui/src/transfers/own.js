// The transfers this page started, and which events of the core's "transfer" the page shows.
// The core sends the events of every transfer it runs, also of one that an account signed out
// of in this window had started (the transfer may finish). After a sign-out the page shows
// only the events of the transfers it started itself: a download by its name while its command
// runs, and any upload file while one of its uploads runs (the core names the files of dropped
// folders). An event may arrive a little after its command's answer, so a transfer stays known
// for a moment after it.
import { readSession, SESSION_KEYS } from '../frame/storage.js';

export const SETTLED_GRACE_MS = 5000;

const afterSignOut = readSession(SESSION_KEYS.signedOut) === '1';
let started = []; // {kind, name}; name null for an upload, whose file names the core gives

// Notes a transfer as started here; answers the function to call when its command has ended.
function noteStarted(kind, name = null) {
  const transfer = { kind, name };
  started.push(transfer);
  return () => {
    setTimeout(() => {
      started = started.filter((t) => t !== transfer);
    }, SETTLED_GRACE_MS);
  };
}

// Runs a transfer's command, known as started here until a moment after it has ended.
export async function asOwnTransfer(kind, name, run) {
  const ended = noteStarted(kind, name);
  try {
    return await run();
  } finally {
    ended();
  }
}

export function isShownEvent(event) {
  if (!afterSignOut) return true;
  return started.some((t) => t.kind === event?.kind && (t.name === null || t.name === event?.name));
}
