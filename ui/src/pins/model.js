// The pins' pure logic: the local copy per account root, the drop of pins at or under paths and
// the folder a pin opens. No DOM and no storage, so node's test runner reaches it.
import { asText } from '../frame/format.js';
import { parentPathOf } from '../explorer/index.js';

export const MAX_PINS = 5;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The object of the stored text: account root -> list of pins; empty when missing or unparsable.
function storedObject(storedText) {
  if (typeof storedText !== 'string' || storedText === '') return {};
  try {
    const value = JSON.parse(storedText);
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

// Keeps the pins that have a path, at most five.
export function cleanPins(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((p) => isObject(p) && typeof p.path === 'string' && p.path !== '').slice(0, MAX_PINS);
}

// The account's pins in the stored text.
export function pinsOfAccount(storedText, root) {
  const all = storedObject(storedText);
  return cleanPins(Object.hasOwn(all, asText(root)) ? all[asText(root)] : []);
}

// The stored text with the account's pins replaced by the first five of `pins`; the other
// accounts' lists stay as they are.
export function withAccountPins(storedText, root, pins) {
  const all = storedObject(storedText);
  all[asText(root)] = Array.isArray(pins) ? pins.slice(0, MAX_PINS) : [];
  return JSON.stringify(all);
}

// The `pins` of a server answer (an empty list when absent).
export const pinsOfAnswer = (answer) => (Array.isArray(answer?.pins) ? answer.pins : []);

const isAtOrUnder = (path, base) => path === base || path.startsWith(`${base}/`);

// The pins that are neither at nor under one of the paths (empty paths count for nothing).
export function pinsWithout(pins, paths) {
  const gone = paths.filter((p) => typeof p === 'string' && p !== '');
  return pins.filter((pin) => !gone.some((base) => isAtOrUnder(asText(pin?.path), base)));
}

// A full path relative to the account root: the root removed from its beginning as plain text,
// with the "/" after it. A path outside the root is kept as it is.
export function relOfPath(root, path) {
  const r = asText(root);
  const p = asText(path);
  if (r === '') return p.replace(/^\//, '');
  if (p === r) return '';
  return p.startsWith(`${r}/`) ? p.slice(r.length + 1) : p;
}

// The folder a pin opens, relative to the account root: a folder itself, a file its folder.
export function folderRelOfPin(root, pin) {
  return relOfPath(root, pin?.type === 'folder' ? pin.path : parentPathOf(pin?.path));
}
