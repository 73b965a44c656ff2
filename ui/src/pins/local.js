// The local copy of the pins: in local storage, one list per account root, at most five each.
// Unreadable storage reads as no pins; a failed write is dropped.
import { uiState } from '../frame/state.js';
import { readStored, STORAGE_KEYS, writeStored } from '../frame/storage.js';
import { pinsOfAccount, withAccountPins } from './model.js';

const accountRoot = () => uiState.conn?.root ?? '';

export const readLocalPins = () => pinsOfAccount(readStored(STORAGE_KEYS.pins), accountRoot());

export function writeLocalPins(pins) {
  writeStored(STORAGE_KEYS.pins, withAccountPins(readStored(STORAGE_KEYS.pins), accountRoot(), pins));
}

// Whether the local copy holds a pin with this path (the context menu's pin item).
export const isPinned = (path) => readLocalPins().some((pin) => pin.path === path);
