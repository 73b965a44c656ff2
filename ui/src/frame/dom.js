// Small DOM helpers; regions are shown and hidden through the hidden attribute only.

export const byId = (id) => document.getElementById(id);

// Writes the attribute only when it changes, so that a rendering that keeps a region as it was
// leaves its style and layout alone.
export function setShown(el, shown) {
  const hidden = !shown;
  if (el && el.hidden !== hidden) el.hidden = hidden;
}

export const show = (el) => setShown(el, true);
export const hide = (el) => setShown(el, false);

// Writes the text of an element that holds text alone, only when it changes (as above).
export function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

// Whether the focus is in a field the user types in.
export function typingInField() {
  const el = document.activeElement;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
}
