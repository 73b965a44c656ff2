// The explorer's pure logic: entries of a listing, folder paths, the navigation history, the
// selection by click, kind labels and the detail texts. No DOM, so node's test runner reaches it.
import { asText, extOf, formatDate, formatSize } from '../frame/format.js';

const arrayOf = (value) => (Array.isArray(value) ? value : []);

// The entries of a listing or search answer: its folders, then its files.
export function entriesOf(answer) {
  return [...arrayOf(answer?.folders), ...arrayOf(answer?.files)];
}

// The non-empty "/"-separated parts of a path.
export const partsOf = (path) => asText(path).split('/').filter((p) => p !== '');

// The account root: the connection's root, empty when it names none.
export const rootPathOf = (conn) => (conn?.root ?? '') || '';

// The full path of a folder given relative to the account root.
export function pathOfRel(rootPath, rel) {
  const rest = asText(rel).replace(/^\/+/, '').replace(/\/+$/, '');
  return rest === '' ? asText(rootPath) : `${asText(rootPath)}/${rest}`;
}

// The relative path of the parent of `rel` ("" at the root: openRel then opens the root).
export function parentRel(rel) {
  return partsOf(rel).slice(0, -1).join('/');
}

// The parent shown for a hit: its rel without the last part, or "/".
export function parentDirOf(rel) {
  const parts = partsOf(rel);
  return parts.length <= 1 ? '/' : `/${parts.slice(0, -1).join('/')}`;
}

// The full path of the parent folder of a full path ("" when nothing is left).
export function parentPathOf(path) {
  const p = asText(path);
  const cut = p.lastIndexOf('/');
  return cut <= 0 ? '' : p.slice(0, cut);
}

// A rel with its last part replaced by a new name.
export function renamedRel(rel, name) {
  const r = asText(rel);
  const cut = r.lastIndexOf('/');
  return cut < 0 ? name : `${r.slice(0, cut + 1)}${name}`;
}

// The rel of a child folder of the folder `rel`.
export function childRel(rel, name) {
  return rel === '/' || rel === '' ? `/${name}` : `${rel}/${name}`;
}

// The crumbs of a folder: the home crumb, then one per part of `rel`. Each has its text, the
// path it opens (null for the last one), its title and whether it is the current one.
export function breadcrumbOf(rel, rootPath, userId) {
  const parts = partsOf(rel);
  const crumbs = [{ home: true, label: 'ホーム', target: asText(rootPath), title: '', current: parts.length === 0 }];
  parts.forEach((part, i) => {
    const upTo = parts.slice(0, i + 1).join('/');
    const own = i === 0 && part === 'member' && parts.length > 1 && userId !== undefined && userId !== null &&
      userId !== '' && parts[1] === String(userId);
    const last = i === parts.length - 1;
    crumbs.push({
      home: false,
      label: own ? 'マイストレージ' : part,
      target: last ? null : `${asText(rootPath)}/${upTo}`,
      title: `/${upTo}`,
      current: last,
    });
  });
  return crumbs;
}

// Navigation history: full paths, the index of the current one, and whether a step is open.
export class History {
  constructor() {
    this.entries = [];
    this.index = -1;
    this.stepping = false;
  }

  // After a successful openFolder.
  push(path) {
    if (this.stepping || this.entries[this.index] === path) return;
    this.entries = this.entries.slice(0, this.index + 1);
    this.entries.push(path);
    this.index = this.entries.length - 1;
  }

  // The path a step by delta leads to, moving the index; null when it lies outside.
  step(delta) {
    const target = this.index + delta;
    if (target < 0 || target >= this.entries.length) return null;
    this.index = target;
    return this.entries[target];
  }

  get canBack() {
    return this.index > 0;
  }

  get canForward() {
    return this.index >= 0 && this.index < this.entries.length - 1;
  }
}

// The selection after a click on `path` (selectByClick): `paths` are the listed paths in order,
// `selected` a Set, modifiers {shift, ctrl}. Answers {selected, anchor}; the set is a new one.
export function selectionAfterClick(paths, selected, anchor, path, { shift = false, ctrl = false } = {}) {
  if (shift && anchor) {
    const from = paths.indexOf(anchor);
    const to = paths.indexOf(path);
    if (from < 0 || to < 0) return { selected: new Set(selected), anchor };
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    return { selected: new Set(paths.slice(lo, hi + 1)), anchor };
  }
  if (ctrl) {
    const next = new Set(selected);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return { selected: next, anchor: path };
  }
  return { selected: new Set([path]), anchor: path };
}

// The item a key moves the keyboard's focus to in a list of n items laid out in `columns`
// columns (1 for the rows of the list view): the arrows step by one item or one row, Home and
// End go to the ends; null for any other key. The focus stays inside the list.
export function keyStep(key, index, n, columns = 1) {
  if (n <= 0) return null;
  const cols = Math.max(1, Math.floor(columns) || 1);
  const at = Math.min(Math.max(index, 0), n - 1);
  const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -cols, ArrowDown: cols };
  if (key === 'Home') return 0;
  if (key === 'End') return n - 1;
  if (!Object.hasOwn(steps, key)) return null;
  return Math.min(Math.max(at + steps[key], 0), n - 1);
}

// The marks to change from the elements marked now to a new selection: {on, off} path lists.
export function markChanges(marked, selected) {
  const on = [];
  const off = [];
  for (const p of selected) if (!marked.has(p)) on.push(p);
  for (const p of marked) if (!selected.has(p)) off.push(p);
  return { on, off };
}

// A folder counts as empty unless the server says otherwise or gives its file count.
export const isEmptyFolder = (entry) => entry?.empty !== false && entry?.file_count === undefined;

const countsOf = (entry) => `${entry.folder_count ?? 0}フォルダ ${entry.file_count}ファイル`;

// The details line of a card.
export function detailsLine(entry) {
  if (entry?.type !== 'folder') {
    const date = formatDate(entry?.last_modified);
    return date ? `${formatSize(entry?.size)} · ${date}` : formatSize(entry?.size);
  }
  // An empty folder has no file count, so only the date and who added it can follow.
  let line = isEmptyFolder(entry) ? '空フォルダ' : 'フォルダ';
  if (entry.file_count !== undefined) {
    line += ` · ${formatSize(entry.size)} · ${countsOf(entry)}`;
    const date = formatDate(entry.last_modified);
    if (entry.last_modified !== undefined && entry.last_modified !== null) line += ` · 更新 ${date}`;
  }
  if (entry.created_at !== undefined && entry.created_at !== null) line += ` · ${formatDate(entry.created_at)}`;
  if (entry.added_by_name !== undefined && entry.added_by_name !== null) line += ` · 追加: ${asText(entry.added_by_name)}`;
  return line;
}

// The usage bar of a shared folder with a quota, or null.
export function folderUsage(entry) {
  const quota = Number(entry?.shared_dir_quota);
  if (entry?.type !== 'folder' || !(quota > 0)) return null;
  const raw = Math.round(Number(entry.shared_dir_percent ?? 0));
  const percent = Math.min(100, Number.isFinite(raw) ? raw : 0);
  return {
    percent,
    danger: percent >= 90,
    title: `使用量 ${formatSize(Number(entry.shared_dir_usage) || 0)} / ${formatSize(quota)}`,
  };
}

const KIND_LABELS = [
  ['画像', 'png jpg jpeg gif webp bmp avif heic svg'],
  ['PDF ドキュメント', 'pdf'],
  ['動画', 'mp4 mkv mov avi webm wmv m4v'],
  ['音声', 'mp3 wav flac m4a aac ogg'],
  ['アーカイブ', 'zip rar 7z tar gz'],
  ['Word 文書', 'doc docx'],
  ['表計算シート', 'xls xlsx csv'],
  ['プレゼンテーション', 'ppt pptx'],
  ['テキスト', 'txt md markdown log'],
  ['コード', 'py js ts html css json xml yml yaml sh ps1'],
];
const LABEL_BY_EXT = new Map();
for (const [label, list] of KIND_LABELS) {
  for (const ext of list.split(' ')) if (!LABEL_BY_EXT.has(ext)) LABEL_BY_EXT.set(ext, label);
}

// The file type row of the detail panel.
export function kindLabel(entry) {
  if (entry?.type === 'folder') return 'フォルダ';
  const ext = extOf(entry?.name);
  if (ext === '') return 'ファイル';
  return LABEL_BY_EXT.get(ext) ?? `${ext.toUpperCase()} ファイル`;
}

// The rows of the detail panel: [label, value] pairs.
export function detailRows(entry) {
  let size;
  if (entry?.type === 'folder') {
    size = entry.file_count === undefined ? '—' : `${formatSize(entry.size)}（${countsOf(entry)}）`;
  } else {
    size = formatSize(entry?.size);
  }
  const rows = [
    ['サイズ', size],
    ['更新日時', formatDate(entry?.last_modified) || '—'],
    ['ファイルタイプ', kindLabel(entry)],
  ];
  if (entry?.added_by_name !== undefined && entry?.added_by_name !== null) rows.push(['追加者', asText(entry.added_by_name)]);
  return rows;
}

// The sum of the entries' sizes and their counts by type.
export function totalsOf(entries) {
  let total = 0;
  let folders = 0;
  let files = 0;
  for (const e of entries) {
    const size = Number(e?.size);
    if (Number.isFinite(size)) total += size;
    if (e?.type === 'folder') folders += 1;
    else if (e?.type === 'file') files += 1;
  }
  return { total, folders, files };
}

// Where the context menu goes: inside the window with 8 pixels to spare.
export function menuPosition(x, y, width, height, innerWidth, innerHeight) {
  return { left: Math.min(x, innerWidth - width - 8), top: Math.min(y, innerHeight - height - 8) };
}

const THUMB_EXTS = new Set('png jpg jpeg gif webp bmp avif heic svg pdf pptx docx xlsx'.split(' '));

// Whether a file of this name has a thumbnail.
export const hasThumbnail = (entry) => entry?.type !== 'folder' && THUMB_EXTS.has(extOf(entry?.name));
