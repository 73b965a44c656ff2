// Small DOM helpers; regions are shown and hidden through the hidden attribute only.

export const byId = (id) => document.getElementById(id);

export function setShown(el, shown) {
  if (el) el.hidden = !shown;
}

export const show = (el) => setShown(el, true);
export const hide = (el) => setShown(el, false);

export function setText(el, text) {
  if (el) el.textContent = text;
}

// Whether the focus is in a field the user types in.
export function typingInField() {
  const el = document.activeElement;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
}
