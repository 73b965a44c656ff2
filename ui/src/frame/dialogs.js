// The two modal dialogs, which share one overlay: the input dialog and the yes/no question.
// One of them is open at a time; the page-wide Escape cancels it.
//
// A question that comes from work in the background (the update offer) may come while the user
// types somewhere else, even on the sign-in screen, or just after another dialog closed on a key
// that is still being pressed: it stands above the sign-in screen, waits for a dialog already
// open instead of cancelling it, never takes the focus, and is answered only by a click on its
// buttons or a key pressed after the user moved the focus into it.
//
// A dialog gives the focus back to where it was when it opened (see focus_trap.js).
import { byId, hide, show } from './dom.js';
import { holdFocus } from './focus_trap.js';

let open = null; // { finish(answer), cancelValue, background, closed }

function parts() {
  return {
    overlay: byId('modal-overlay'),
    title: byId('modal-title'),
    sub: byId('modal-sub'),
    input: byId('modal-input'),
    ok: byId('modal-ok'),
    cancel: byId('modal-cancel'),
  };
}

// Wires the dialog's buttons and keys for one question; `reset` restores the shared markup.
function ask({ onOk, cancelValue, reset, extra = [], background = false }) {
  const p = parts();
  const release = holdFocus(p.overlay, { passive: background });
  const done = new Promise((resolve) => {
    const handlers = [
      [p.ok, 'click', () => finish(onOk())],
      [p.cancel, 'click', () => finish(cancelValue)],
      ...extra.map(([el, type, fn]) => [el, type, (e) => fn(e, finish)]),
    ];
    function finish(answer) {
      if (open?.finish !== finish) return;
      open = null;
      for (const [el, type, fn] of handlers) el.removeEventListener(type, fn);
      hide(p.overlay);
      p.overlay.classList.remove('over-signin');
      reset(p);
      release(); // before the answer runs on: a question waiting for this one opens without it
      resolve(answer);
    }
    for (const [el, type, fn] of handlers) el.addEventListener(type, fn);
    open = { finish, cancelValue, background };
  });
  open.closed = done.then(() => undefined);
  return done;
}

// Answers the trimmed input, or null when it is empty or the dialog is cancelled.
export function promptDialog(title, sub = '', initial = '') {
  cancelOpenDialog(); // a dialog still open answers as cancelled before this one takes the overlay
  const p = parts();
  p.title.textContent = title ?? '';
  p.sub.textContent = sub ?? '';
  p.input.value = initial ?? '';
  const answer = () => p.input.value.trim() || null;
  const done = ask({
    onOk: answer,
    cancelValue: null,
    reset: () => {},
    extra: [[p.input, 'keydown', (e, finish) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        finish(answer());
      }
    }]],
  });
  show(p.overlay);
  p.input.focus();
  p.input.select();
  return done;
}

// The yes/no question; answers true or false. The deletion questions use the defaults; another
// question may give its own title and a primary (not danger) OK, and `background` for a
// question the user did not just ask for (see above).
export async function confirmDialog(message, { title = '削除の確認', danger = true, background = false } = {}) {
  if (background) {
    while (open) await open.closed;
  } else {
    cancelOpenDialog();
  }
  const p = parts();
  p.title.textContent = title;
  p.sub.textContent = message ?? '';
  p.input.value = '';
  hide(p.input);
  p.ok.classList.remove('btn-primary', 'btn-danger');
  p.ok.classList.add(danger ? 'btn-danger' : 'btn-primary');
  const done = ask({
    onOk: () => true,
    cancelValue: false,
    background,
    reset: (q) => {
      show(q.input);
      q.ok.classList.remove('btn-primary', 'btn-danger');
      q.ok.classList.add('btn-primary');
    },
  });
  p.overlay.classList.toggle('over-signin', background);
  show(p.overlay);
  if (!background) p.ok.focus();
  return done;
}

// Answers an open dialog as its Cancel button does (null or false).
export function cancelOpenDialog() {
  if (open) open.finish(open.cancelValue);
}

// The page-wide Escape, pressed with the focus on `target`: cancels the open dialog, but a
// background question only when the key was pressed inside it.
export function escapeOpenDialog(target) {
  if (open?.background && !(target instanceof Node && parts().overlay.contains(target))) return;
  cancelOpenDialog();
}

export function isDialogOpen() {
  return open !== null;
}
