// What the previews decide without the DOM: the kinds of files by extension, the media address,
// the office files handed to the server for preparation, and the queue of thumbnail calls.
// An entry's kind is the extension of the name the user sees; the core names its local copy
// after the extension of the entry's path, so the two must agree before anything is shown or
// handed to the desktop.
import { extOf, stampOf } from '../frame/format.js';

const setOf = (words) => new Set(words.split(' '));

export const VIDEO_EXTS = setOf('mp4 mkv mov avi webm wmv m4v ogv');
export const AUDIO_EXTS = setOf('mp3 wav flac m4a aac ogg opus');
export const IMAGE_EXTS = setOf('png jpg jpeg gif webp bmp svg avif'); // preview copies shown as images
export const OFFICE_EXTS = setOf('pptx docx xlsx');
// The kinds whose preview the core asks the server for as text.
export const TEXT_EXTS = setOf('c h md js ts py rs sh txt log csv yml xml htm css ini cfg ps1 bat sql cpp json yaml ' +
  'html toml conf java markdown');

export const PREPARE_LIMIT = 8; // office files per folder handed to the server
export const PREPARE_MAX_SIZE = 20971520; // bytes

export const isVideoExt = (ext) => VIDEO_EXTS.has(ext);
export const isMediaExt = (ext) => VIDEO_EXTS.has(ext) || AUDIO_EXTS.has(ext);

const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

// The extension of a name or path as the core writes it into a copy's name: the text after the
// last "." of the last "/"-separated component ('' when that "." is its first character), less
// what cannot stand in a file name (separators, dots, control characters, lone surrogates).
export function copyExtension(text) {
  const s = String(text ?? '');
  const name = s.slice(s.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return '';
  let kept = '';
  for (const c of name.slice(dot + 1)) if (!unsafeInCopyName(c)) kept += c; // by code point
  return kept;
}

function unsafeInCopyName(c) {
  const code = c.codePointAt(0);
  return c === '/' || c === '\\' || c === '.' || code < 0x20 || (code >= 0x7f && code <= 0x9f) ||
    (code >= 0xd800 && code <= 0xdfff); // a surrogate left alone
}

// The kind of a file for its preview and the ways out, in ASCII lower case: its name's
// extension, when the copy of its path carries the same one; null when they differ (a name that
// hides what the file is).
export function previewKind(entry) {
  const shown = asciiLower(copyExtension(entry?.name));
  return shown === asciiLower(copyExtension(entry?.path)) ? shown : null;
}

// How the dialog shows a file of the kind: "media" through the players, "text" from the
// server's text preview, "image" and "pdf" from a local copy, "other" only as a pointer to the
// default application (no copy is fetched for it), "mismatch" not at all.
export function previewRoad(entry) {
  const kind = previewKind(entry);
  if (kind === null) return 'mismatch';
  if (isMediaExt(kind)) return 'media';
  if (TEXT_EXTS.has(kind)) return 'text';
  if (IMAGE_EXTS.has(kind)) return 'image';
  if (kind === 'pdf') return 'pdf';
  return 'other';
}

// The address of an entry on the local media server ("" without a media base): the path with
// every byte but the unreserved ones percent-encoded and its "/" kept, the endpoint ("view" for
// the file as stored, "video" for the converted stream) and the stamp.
export function mediaUrl(entry, endpoint = 'view', base = globalThis.window?.__CINDERVALE_MEDIA_BASE__) {
  if (typeof base !== 'string' || base === '') return '';
  const path = encodeURIComponent(String(entry?.path ?? '')).replace(/%2F/g, '/');
  return `${base}/${path}?ep=${endpoint}&stamp=${encodeURIComponent(stampOf(entry))}`;
}

// The folder's preparation key and the paths to prepare: the first office files of at most
// 20 MiB, in list order. No paths means nothing to do (and the key is not to be remembered).
export function officePreparation(path, items) {
  const key = `${path}#${items.length}`;
  const paths = [];
  for (const entry of items) {
    if (paths.length === PREPARE_LIMIT) break;
    if (entry?.type === 'file' && OFFICE_EXTS.has(extOf(entry.name)) && (entry.size ?? 0) <= PREPARE_MAX_SIZE) {
      paths.push(entry.path);
    }
  }
  return { key, paths };
}

// Thumbnail calls, at most `limit` in flight, the rest waiting in order. A call is keyed by
// path and stamp and serves every slot that waits for it; `drop` takes the slots that left the
// page off the waiting calls, and a call with no slot left is not made.
export class ThumbQueue {
  constructor(fetch, deliver, limit = 8) {
    this.fetch = fetch; // (path, stamp) -> promise of the local path or null
    this.deliver = deliver; // (slot, localPath) for every slot of a call that answered a path
    this.limit = limit;
    this.waiting = new Map(); // key -> {path, stamp, slots}
    this.running = new Map(); // key -> slots
  }

  get inFlight() {
    return this.running.size;
  }

  get queued() {
    return this.waiting.size;
  }

  add(path, stamp, slot) {
    const key = `${path}|${stamp}`;
    const slots = this.running.get(key) ?? this.waiting.get(key)?.slots;
    if (slots) slots.add(slot);
    else this.waiting.set(key, { path, stamp, slots: new Set([slot]) });
    this.pump();
  }

  // Forgets the slots for which keep(slot) is false.
  drop(keep) {
    for (const [key, call] of this.waiting) {
      for (const slot of call.slots) if (!keep(slot)) call.slots.delete(slot);
      if (call.slots.size === 0) this.waiting.delete(key);
    }
    for (const slots of this.running.values()) for (const slot of slots) if (!keep(slot)) slots.delete(slot);
  }

  pump() {
    while (this.running.size < this.limit && this.waiting.size > 0) {
      const [key, call] = this.waiting.entries().next().value;
      this.waiting.delete(key);
      this.running.set(key, call.slots);
      this.run(key, call);
    }
  }

  async run(key, { path, stamp, slots }) {
    let local = null;
    try {
      local = await this.fetch(path, stamp);
    } catch {
      local = null; // the kind icon stays
    }
    this.running.delete(key);
    if (typeof local === 'string' && local !== '') for (const slot of slots) this.deliver(slot, local);
    this.pump();
  }
}
