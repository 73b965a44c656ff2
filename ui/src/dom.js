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
