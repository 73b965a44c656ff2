// The two modal dialogs, which share one overlay: the input dialog and the yes/no question.
// One of them is open at a time; the page-wide Escape cancels it.
import { byId, hide, show } from './dom.js';

let open = null; // { finish(answer), cancelValue }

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
function ask({ onOk, cancelValue, reset, extra = [] }) {
  const p = parts();
  return new Promise((resolve) => {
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
      reset(p);
      resolve(answer);
    }
    for (const [el, type, fn] of handlers) el.addEventListener(type, fn);
    open = { finish, cancelValue };
  });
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
// question may give its own title and a primary (not danger) OK.
export function confirmDialog(message, { title = '削除の確認', danger = true } = {}) {
  cancelOpenDialog();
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
    reset: (q) => {
      show(q.input);
      q.ok.classList.remove('btn-primary', 'btn-danger');
      q.ok.classList.add('btn-primary');
    },
  });
  show(p.overlay);
  p.ok.focus();
  return done;
}

// Answers an open dialog as its Cancel button does (null or false).
export function cancelOpenDialog() {
  if (open) open.finish(open.cancelValue);
}

export function isDialogOpen() {
  return open !== null;
}
