// The part of a long list that is written into the page: the rows on screen and a margin around
// them, with the rows above and below stood in for by padding. A folder of 10,000 entries then
// costs one small markup string per rendering and per scroll step, not 10,000 elements.
// Short lists are written whole.

export const FULL_RENDER_LIMIT = 240; // lists up to this many items are written whole
const MARGIN_ITEMS = 24; // items written beyond each edge of the screen
const MEASURE_ITEMS = 48; // the first slice, written to measure the columns and the row pitch

// The rows to write: [first, end) items for a list of n items in `columns` columns with rows
// `pitch` pixels apart, whose top lies `offset` pixels above the top of the screen (negative when
// below it), on a screen `height` pixels high.
export function windowRange(n, columns, pitch, offset, height) {
  if (n <= FULL_RENDER_LIMIT || !(pitch > 0) || !(columns > 0)) return { first: 0, end: n };
  const rows = Math.ceil(n / columns);
  const margin = Math.max(2, Math.ceil(MARGIN_ITEMS / columns));
  const top = Math.max(0, offset);
  const bottom = Math.max(0, offset + height);
  const firstRow = Math.max(0, Math.min(rows, Math.floor(top / pitch) - margin));
  const endRow = Math.max(firstRow, Math.min(rows, Math.ceil(bottom / pitch) + margin));
  return { first: firstRow * columns, end: Math.min(n, endRow * columns) };
}

// Columns and row pitch of the written items, from their positions; null when they are too few
// to tell (then the list is still short enough to be written whole).
export function measureLayout(list) {
  const kids = list.children;
  if (kids.length < 2) return null;
  const top0 = kids[0].offsetTop;
  for (let i = 1; i < kids.length; i += 1) {
    const top = kids[i].offsetTop;
    if (top > top0) return { columns: i, pitch: top - top0 };
  }
  return null;
}

// Writes list items through render(i) into `list`, following the scroll position.
export class ListWindow {
  constructor(list, render, onWritten) {
    this.list = list;
    this.render = render; // index -> markup
    this.onWritten = onWritten; // after each write
    this.n = 0;
    this.first = 0;
    this.end = 0;
    this.layout = null;
    this.frame = 0;
    this.held = 0; // the height kept below a measuring slice
  }

  // A new list of n items, written for the scroll position as it is: a list shown again stays
  // where it was (a list that starts at its top is scrolled there first).
  reset(n) {
    this.n = n;
    this.layout = null;
    this.first = -1;
    this.end = -1;
    if (n <= FULL_RENDER_LIMIT) {
      this.write(0, n);
      return;
    }
    // A first slice to measure the layout with, then the slice the screen needs. The measuring
    // slice keeps the list's height below it: were the page to shrink meanwhile, the browser
    // would pull the scroll position up with it.
    this.held = this.list.offsetHeight;
    this.write(0, MEASURE_ITEMS);
    this.held = 0;
    this.layout = measureLayout(this.list);
    this.update();
    this.pad(this.first, this.end);
  }

  // The element of item i, when it is written.
  elementAt(i) {
    return i >= this.first && i < this.end ? this.list.children[i - this.first] : undefined;
  }

  // Brings item i onto the screen (nearest edge).
  reveal(i) {
    if (i < 0 || i >= this.n) return;
    if (!this.elementAt(i) && this.layout) {
      const { columns, pitch } = this.layout;
      // Write a slice around the item first, so that it has an element to scroll to.
      const row = Math.floor(i / columns);
      const range = windowRange(this.n, columns, pitch, row * pitch - window.innerHeight / 2, window.innerHeight);
      this.write(range.first, range.end);
    }
    this.elementAt(i)?.scrollIntoView({ block: 'nearest' });
    this.update();
  }

  // After a scroll or a resize: writes another slice when the screen needs one.
  update() {
    if (this.n <= FULL_RENDER_LIMIT) return;
    if (!this.layout) this.layout = measureLayout(this.list);
    if (!this.layout) return;
    // Re-measure: the number of columns follows the list's width.
    const measured = measureLayout(this.list);
    if (measured) this.layout = measured;
    const { columns, pitch } = this.layout;
    // Row 0 lies at the list's top edge: the padding stands in for the rows above the slice.
    const offset = -this.list.getBoundingClientRect().top;
    const range = windowRange(this.n, columns, pitch, offset, window.innerHeight);
    if (range.first !== this.first || range.end !== this.end) this.shift(range.first, range.end);
  }

  // Moves the written slice to [first, end) keeping the elements of the items that stay, so a
  // scroll step writes only the rows that come in (and what those rows hold, thumbnails
  // included, stays as it is). Without an overlap the slice is written anew.
  shift(first, end) {
    if (first >= this.end || end <= this.first || this.first < 0) {
      this.write(first, end);
      return;
    }
    const list = this.list;
    for (let i = this.first; i < first; i += 1) list.firstElementChild?.remove();
    for (let i = end; i < this.end; i += 1) list.lastElementChild?.remove();
    const markup = (from, to) => {
      const parts = [];
      for (let i = from; i < to; i += 1) parts.push(this.render(i));
      return parts.join('');
    };
    if (first < this.first) list.insertAdjacentHTML('afterbegin', markup(first, this.first));
    if (end > this.end) list.insertAdjacentHTML('beforeend', markup(this.end, end));
    this.pad(first, end);
    this.first = first;
    this.end = end;
    this.onWritten?.();
  }

  // Padding for the rows above and below the slice [first, end).
  pad(first, end) {
    const columns = this.layout?.columns ?? 1;
    const pitch = this.layout?.pitch ?? 0;
    const rows = Math.ceil(this.n / columns);
    this.list.style.paddingTop = pitch ? `${Math.floor(first / columns) * pitch}px` : '';
    const held = this.held ? `${this.held}px` : '';
    this.list.style.paddingBottom = pitch ? `${Math.max(0, rows - Math.ceil(end / columns)) * pitch}px` : held;
  }

  scheduleUpdate() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.update();
    });
  }

  write(first, end) {
    const parts = new Array(end - first);
    for (let i = first; i < end; i += 1) parts[i - first] = this.render(i);
    this.pad(first, end);
    this.list.innerHTML = parts.join('');
    this.first = first;
    this.end = end;
    this.onWritten?.();
  }
}
