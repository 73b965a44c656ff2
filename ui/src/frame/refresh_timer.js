// The page's one 30-second timer: the refreshes that follow the server while the page is open
// (the pins, the mount badge) register here. A tick while the document is hidden does nothing.
export const REFRESH_MS = 30000;

const tasks = [];
let timer = null;

// Runs task() on every tick from now on.
export function onRefreshTick(task) {
  tasks.push(task);
}

function tick() {
  if (document.hidden) return;
  for (const task of tasks) {
    try {
      task();
    } catch (e) {
      console.error(e);
    }
  }
}

// Starts the timer once; later calls do nothing.
export function startRefreshTimer() {
  if (timer === null) timer = setInterval(tick, REFRESH_MS);
}
