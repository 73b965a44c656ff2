// The explorer's collaborators, given once when the page registers it: a set with a name missing
// or misspelt is refused, so that no button of the explorer silently does nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { collaborators, setCollaborators } from '../../ui/src/explorer/collaborators.js';

const NAMES = ['download', 'downloadEach', 'downloadToFolder', 'upload', 'preview', 'loadThumbnails', 'detailThumbnail',
  'prepareOfficePreviews', 'reveal', 'isPinned', 'togglePin', 'unpinPaths', 'renderPins', 'refreshTrashBadge'];
const full = () => Object.fromEntries(NAMES.map((name) => [name, () => name]));

test('a set with a name missing, misspelt or not a function is refused; a full one is fixed once', () => {
  const { upload: _gone, ...missing } = full();
  assert.throws(() => setCollaborators(missing), /missing upload, unknown none/);
  assert.throws(() => setCollaborators({ ...full(), unpinPath: () => {} }), /missing none, unknown unpinPath/);
  assert.throws(() => setCollaborators({ ...full(), preview: 'openPreview' }), /missing preview/);
  assert.throws(() => setCollaborators(undefined), /missing download, downloadEach/);
  assert.equal(collaborators(), null);

  const given = full();
  setCollaborators(given);
  assert.ok(Object.isFrozen(collaborators()));
  assert.deepEqual(NAMES.map((name) => collaborators()[name]()), NAMES);
  given.upload = () => 'replaced';
  assert.equal(collaborators().upload(), 'upload');
  assert.throws(() => setCollaborators(full()), /already/);
});
