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
// to tell (then the list is still short enough to be written whole). The pitch keeps its
// fraction of a pixel: rounded, its error would add up over the rows that the padding stands in for.
export function measureLayout(list) {
  const kids = list.children;
  if (kids.length < 2) return null;
  const top0 = kids[0].getBoundingClientRect().top;
  for (let i = 1; i < kids.length; i += 1) {
    const top = kids[i].getBoundingClientRect().top;
    if (top > top0 + 0.5) return { columns: i, pitch: top - top0 };
  }
  return null;
}

// Writes list items through render(i) into `list`, following the scroll position. Geometry is
// read in one place, update(), which the caller runs after its writes (and a frame runs after a
// scroll or a resize): a new list is written from the layout and the position seen last, so
// writing it forces no layout of its own, and update() only corrects what has changed.
export class ListWindow {
  constructor(list, render, onWritten) {
    this.list = list;
    this.render = render; // index -> markup
    this.onWritten = onWritten; // after each write
    this.n = 0;
    this.first = 0;
    this.end = 0;
    this.layout = null;
    this.layouts = new Map(); // the list's class -> the layout last measured with it
    this.offset = 0; // how far the list's top lay above the screen's top at the last look
    this.restTop = 0; // where the list's top lies on the screen with every scroller at its top
    this.height = 0; // the list's height at the last look
    this.frame = 0;
    this.held = 0; // the height kept below a measuring slice
    // A change of the list's width (the window, the detail panel) changes its columns.
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.scheduleUpdate()).observe(list);
  }

  // A new list of n items, written for the scroll position as it was last seen: a list shown
  // again stays where it was; fromTop when the list's scrollers have just been put back at their
  // top. The caller runs update() once it has written the rest of the page.
  reset(n, { fromTop = false } = {}) {
    this.n = n;
    this.first = -1;
    this.end = -1;
    if (fromTop) this.offset = -this.restTop;
    if (n <= FULL_RENDER_LIMIT) {
      this.layout = null;
      this.write(0, n);
      return;
    }
    this.layout = this.layouts.get(this.list.className) ?? null;
    if (this.layout) {
      const range = this.rangeAt(this.offset);
      this.write(range.first, range.end);
      return;
    }
    // Not laid out in this form yet: a first slice to measure the layout with. It keeps the
    // list's height below it: were the page to shrink meanwhile, the browser would pull the
    // scroll position up with it.
    this.held = this.height;
    this.write(0, MEASURE_ITEMS);
    this.held = 0;
  }

  // The slice the screen needs with the list's top `offset` pixels above the screen's top.
  rangeAt(offset) {
    const { columns, pitch } = this.layout;
    return windowRange(this.n, columns, pitch, offset, window.innerHeight);
  }

  // The element of item i, when it is written.
  elementAt(i) {
    return i >= this.first && i < this.end ? this.list.children[i - this.first] : undefined;
  }

  // Brings item i onto the screen (nearest edge).
  reveal(i) {
    if (i < 0 || i >= this.n) return;
    if (!this.elementAt(i)) {
      this.layout ??= measureLayout(this.list);
      if (this.layout) {
        // Write a slice around the item first, so that it has an element to scroll to.
        const row = Math.floor(i / this.layout.columns);
        const range = this.rangeAt(row * this.layout.pitch - window.innerHeight / 2);
        this.write(range.first, range.end);
      }
    }
    this.elementAt(i)?.scrollIntoView({ block: 'nearest' });
    this.update();
  }

  // After the page's writes, a scroll or a resize: measures the layout and the list's place on
  // the screen, and writes another slice when the screen needs one.
  update() {
    if (this.n <= FULL_RENDER_LIMIT) return;
    // Re-measure: the number of columns follows the list's width.
    const measured = measureLayout(this.list);
    if (measured) {
      this.layout = measured;
      this.layouts.set(this.list.className, measured);
    }
    if (!this.layout) return;
    // Row 0 lies at the list's top edge: the padding stands in for the rows above the slice.
    const top = this.list.getBoundingClientRect().top;
    let scrolled = 0;
    for (let el = this.list.parentElement; el; el = el.parentElement) scrolled += el.scrollTop;
    this.offset = -top;
    this.restTop = top + scrolled;
    this.height = this.list.offsetHeight;
    const range = this.rangeAt(this.offset);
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
