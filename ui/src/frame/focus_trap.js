// The keyboard and the open dialogs: Tab and Shift+Tab go round the controls of the open
// dialogs, a Tab from outside them enters the topmost one, and a dialog that closes gives the
// focus back to where it was when it opened.
//
// The input and yes/no dialog holds the focus itself (see dialogs.js); the settings dialog, the
// preview and the search overlay are followed through their hidden attribute. A passive dialog
// (a question from work in the background) traps nothing while the focus is outside it: the
// user goes on with the page behind it, and reaches it by Tab or by a click.
import { byId } from './dom.js';

const FOLLOWED = ['settings-overlay', 'preview-overlay', 'search-overlay'];
const TABBABLE = 'a[href], button, input, select, textarea, [tabindex]';

let held = []; // {root, returnTo, home, passive}, in the order opened
let lastOutside = null; // the last element focused outside every open dialog

const isShown = (root) => root.isConnected && !root.hidden;
const openEntries = () => held.filter((h) => isShown(h.root));
const insideOpen = (el) => openEntries().some((h) => h.root.contains(el));

function usable(el) {
  if (!(el instanceof HTMLElement) || !el.isConnected || el.closest('[hidden]')) return false;
  if (el.disabled || el.getClientRects().length === 0) return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

// The controls Tab stops at inside these roots, in document order.
function tabStops(roots) {
  const stops = [];
  for (const root of roots) {
    for (const el of root.querySelectorAll(TABBABLE)) if (el.tabIndex >= 0 && usable(el)) stops.push(el);
  }
  return stops.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

// Where the focus goes back to: the element focused before, or, when it is gone (a list written
// anew), the first Tab stop of its nearest region with an id that is still there.
function focusBack(entry) {
  let target = entry.returnTo;
  if (!usable(target) && entry.home?.isConnected) target = tabStops([entry.home])[0];
  if (usable(target)) target.focus({ preventScroll: true });
}

// Starts holding the focus for a dialog that opens; answers its release, which gives the focus
// back when it is still in the dialog (or nowhere), and otherwise leaves it where the user put it.
export function holdFocus(root, { passive = false } = {}) {
  const active = document.activeElement;
  // A dialog that moved the focus into itself before it was followed returns it to where it was
  // last outside the dialogs; a question over another dialog returns it into that one.
  const returnTo = active && active !== document.body && !root.contains(active) ? active : lastOutside;
  const entry = { root, returnTo, home: returnTo?.parentElement?.closest('[id]') ?? null, passive };
  held.push(entry);
  return () => {
    if (!held.includes(entry)) return;
    held = held.filter((h) => h !== entry);
    const now = document.activeElement;
    const lost = !now || now === document.body || root.contains(now);
    if (!lost) return;
    if (root.contains(now)) now.blur();
    focusBack(entry);
  };
}

function onTab(event) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const open = openEntries();
  if (open.length === 0) return;
  const active = document.activeElement;
  const inside = open.some((h) => h.root.contains(active));
  let stops;
  if (inside) {
    stops = tabStops(open.map((h) => h.root));
  } else {
    const top = open.filter((h) => !h.passive).at(-1);
    if (!top) return;
    stops = tabStops([top.root]);
  }
  event.preventDefault();
  if (stops.length === 0) return;
  const at = stops.indexOf(active);
  let next;
  if (at < 0) next = event.shiftKey ? stops.length - 1 : 0;
  else next = (at + (event.shiftKey ? stops.length - 1 : 1)) % stops.length;
  stops[next].focus();
}

// Follows the dialogs that other modules show and hide through their hidden attribute.
function followDialogs() {
  const releases = new Map();
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      const root = record.target;
      const opened = record.oldValue !== null && !root.hidden;
      const closed = record.oldValue === null && root.hidden;
      if (opened && !releases.has(root)) releases.set(root, holdFocus(root));
      if (closed && releases.has(root)) {
        releases.get(root)();
        releases.delete(root);
      }
    }
  });
  for (const id of FOLLOWED) {
    const root = byId(id);
    if (!root) continue;
    observer.observe(root, { attributes: true, attributeFilter: ['hidden'], attributeOldValue: true });
    if (!root.hidden) releases.set(root, holdFocus(root));
  }
}

export function wireFocusTrap() {
  document.addEventListener('focusin', (event) => {
    if (!insideOpen(event.target)) lastOutside = event.target;
  }, true);
  document.addEventListener('keydown', onTab, true);
  followDialogs();
}
