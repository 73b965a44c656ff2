// The usage meter of the sidebar: a bar with texts, and a ring when the sidebar is collapsed.
import { byId } from './dom.js';
import { formatSize } from './format.js';
import { commandApi } from '../core/command_api.js';
import { uiState } from './state.js';

const bytes = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// What the meter shows for a use and a quota in bytes (missing values count as 0; a quota of 0
// is unlimited).
export function usageView(usedBytes, quotaBytes) {
  const used = bytes(usedBytes);
  const quota = bytes(quotaBytes);
  if (quota > 0) {
    const percent = Math.min(100, (used / quota) * 100);
    return {
      percentText: `${percent.toFixed(1)}%`,
      barWidth: `${percent}%`,
      text: `${formatSize(used)} / ${formatSize(quota)}`,
      radialText: `${Math.round(percent)}%`,
      dashOffset: 100 - percent,
    };
  }
  return { percentText: '∞', barWidth: '0', text: `${formatSize(used)} 使用中`, radialText: '∞', dashOffset: 0 };
}

export function renderUsage() {
  const view = usageView(uiState.conn?.usedBytes, uiState.conn?.quotaBytes);
  byId('usage-percent').textContent = view.percentText;
  byId('usage-bar-fill').style.width = view.barWidth;
  byId('usage-text').textContent = view.text;
  byId('usage-radial-percent').textContent = view.radialText;
  const ring = byId('usage-radial-fill');
  ring.style.strokeDasharray = '100, 100';
  ring.style.strokeDashoffset = String(view.dashOffset);
}

// Asks the core again; failures keep what the meter shows.
export async function refreshUsage() {
  try {
    const answer = await commandApi.usage();
    if (!uiState.conn) return;
    uiState.conn.usedBytes = answer?.usedBytes;
    uiState.conn.quotaBytes = answer?.quotaBytes;
    renderUsage();
  } catch {
    // the meter keeps its values
  }
}
