// The status of running work (the operation queue, the server's background jobs, the update's
// download): one text, written into the explorer's status bar, the trash view's header and the
// sign-in card alike, so that whatever is shown tells it.
import { byId, setShown } from './dom.js';

const PLACES = ['status-jobs', 'trash-jobs', 'login-jobs'];

// Shows the text, or hides the status for null.
export function setJobStatus(text) {
  for (const id of PLACES) {
    const el = byId(id);
    if (!el) continue;
    if (text !== null) el.textContent = text;
    setShown(el, text !== null);
  }
}

export const hideJobStatus = () => setJobStatus(null);
