// What the explorer starts in the features beside it: downloads and uploads, previews and
// thumbnails, pins and the trash badge. The page's entry gives them all, once, when it registers
// the explorer (explorerView); the explorer's modules then call collaborators().name(...).
const NAMES = Object.freeze([
  'download', // (entry) one entry: its button, the menu, the selection bar's single one
  'downloadEach', // (entries) the selection, one after another
  'downloadToFolder', // (entries) the selection into one folder, each entry a file of its own
  'upload', // () the upload button's picker
  'preview', // (entry)
  'loadThumbnails', // () after each rendering outside search mode
  'detailThumbnail', // (entry) the detail panel's thumbnail
  'prepareOfficePreviews', // () after each rendering outside search mode
  'reveal', // (entry) the entry selected in its local folder
  'isPinned', // (path) -> whether the context menu offers to unpin
  'togglePin', // (entry)
  'unpinPaths', // (paths) after a deletion
  'renderPins', // () after a rename and a quiet relist
  'refreshTrashBadge', // () after the operation queue has drained
]);

let given = null;

// Fixes the collaborators: a function for every name above and nothing else, given once.
export function setCollaborators(collaborators) {
  if (given !== null) throw new Error('the explorer has its collaborators already');
  const missing = NAMES.filter((name) => typeof collaborators?.[name] !== 'function');
  const unknown = Object.keys(collaborators ?? {}).filter((name) => !NAMES.includes(name));
  if (missing.length > 0 || unknown.length > 0) {
    throw new TypeError(`the explorer's collaborators: missing ${missing.join(', ') || 'none'}, unknown ${unknown.join(', ') || 'none'}`);
  }
  given = Object.freeze({ ...collaborators });
}

// The collaborators given at registration.
export const collaborators = () => given;
