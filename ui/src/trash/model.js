// The trash view's pure logic: the entries of an answer with their total size, the retention
// text and the time an item has left. No DOM, so node's test runner reaches it.

// The entries of a trash_list answer, their number and total size (missing sizes count as 0),
// and the retention text.
export function trashSummary(answer) {
  const entries = Array.isArray(answer?.entries) ? answer.entries : [];
  let total = 0;
  for (const e of entries) {
    const size = Number(e?.size);
    if (Number.isFinite(size)) total += size;
  }
  const hours = answer?.retention_hours;
  const retention = hours !== undefined && hours !== null && hours !== 0 ? `${hours} 時間` : '--';
  return { entries, count: entries.length, total, retention };
}

// "残り 1日1時間", "残り 1時間1分", "残り 0分"; "まもなく" for a missing value, 0 or less.
export function remainingText(seconds) {
  const s = Number(seconds);
  if (seconds === undefined || seconds === null || !Number.isFinite(s) || s <= 0) return 'まもなく';
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (hours >= 24) {
    const h = hours % 24;
    return `残り ${Math.floor(hours / 24)}日${h !== 0 ? `${h}時間` : ''}`;
  }
  if (hours >= 1) return `残り ${hours}時間${minutes !== 0 ? `${minutes}分` : ''}`;
  return `残り ${minutes}分`;
}
