// The queue of optimistic operations: each {label, run, revert} runs after the one before has
// answered; a failure undoes its local change and is reported; once the queue has drained, one
// quiet relist is scheduled. No DOM: the page gives the status, notice and relist functions.
import { errorText } from '../frame/format.js';

export const RELIST_DELAY_MS = 250;

// Runs fn; what it throws is logged, not passed on.
function attempt(fn) {
  try {
    fn();
  } catch (e) {
    console.error(e);
  }
}

// The status text: null when hidden.
export function queueStatus(working, waiting) {
  if (working) return '同期中…';
  return waiting > 0 ? `${waiting} 件待機中…` : null;
}

export class OpQueue {
  // onStatus(text or null), onError(text), relist(); timers default to the page's.
  constructor({ onStatus, onError, relist, setTimer = setTimeout, clearTimer = clearTimeout }) {
    this.ops = [];
    this.working = false;
    this.relistTimer = null;
    Object.assign(this, { onStatus, onError, relist });
    // Called as plain functions: the page's setTimeout refuses any other `this` than the window.
    this.setTimer = (fn, ms) => setTimer(fn, ms);
    this.clearTimer = (id) => clearTimer(id);
  }

  status() {
    this.onStatus(queueStatus(this.working, this.ops.length));
  }

  enqueue(op) {
    this.ops.push(op);
    this.status();
    if (!this.working) this.run();
  }

  async run() {
    if (this.working) return;
    this.working = true;
    this.status();
    while (this.ops.length > 0) {
      await this.runOne(this.ops.shift());
      this.status();
    }
    this.working = false;
    this.status();
    this.scheduleRelist();
  }

  // Runs one operation; nothing it throws (its request, its revert, the notice) stops the queue.
  async runOne(op) {
    try {
      await op.run();
    } catch (e) {
      attempt(() => op.revert());
      attempt(() => this.onError(`${op.label}に失敗しました: ${errorText(e)}`));
    }
  }

  // One quiet relist, 250 ms after the last call.
  scheduleRelist() {
    if (this.relistTimer !== null) this.clearTimer(this.relistTimer);
    this.relistTimer = this.setTimer(() => {
      this.relistTimer = null;
      this.relist();
    }, RELIST_DELAY_MS);
  }
}
