// The kind class of an entry, which picks its icon and its colours.
import { extOf } from '../frame/format.js';
import { KIND_ICONS } from '../frame/icons.js';

// First row that lists the extension wins.
const KIND_TABLE = [
  ['image', 'jpg jpeg png gif webp svg bmp ico avif heic'],
  ['audio', 'mp3 wav ogg m4a flac aac opus wma'],
  ['video', 'mp4 webm mov avi mkv m4v ogv wmv flv'],
  ['code', 'py js ts jsx tsx html htm css scss json xml yml yaml c h cpp hpp java rb go rs php sh bat ps1 sql vue ipynb'],
  ['pdf', 'pdf'],
  ['archive', 'zip rar 7z tar gz bz2 xz'],
  ['doc', 'doc docx txt md markdown rtf odt'],
  ['sheet', 'xls xlsx csv ods'],
];

const KIND_BY_EXT = new Map();
for (const [kind, list] of KIND_TABLE) {
  for (const ext of list.split(' ')) if (!KIND_BY_EXT.has(ext)) KIND_BY_EXT.set(ext, kind);
}

export const KINDS = Object.freeze([...KIND_TABLE.map(([kind]) => kind), 'generic', 'folder']);

// The kind class of a file name.
export function kindOfName(name) {
  return KIND_BY_EXT.get(extOf(name)) ?? 'generic';
}

// The kind class of an entry; folders are always "folder".
export function kindOf(entry) {
  if (entry?.type === 'folder') return 'folder';
  return kindOfName(entry?.name);
}

export function kindIcon(kind) {
  return KIND_ICONS[kind] ?? KIND_ICONS.generic;
}
