// Uploads into the folder shown: from the native file picker or from files and folders dropped
// on the window. The core walks dropped folders; the page lists the folder again afterwards.
import { byId, hide, show } from '../frame/dom.js';
import { openFolder, shownFolder } from '../explorer/index.js';
import { errorText } from '../frame/format.js';
import { toast } from '../frame/notices.js';
import { dialogs } from '../shell/bridge.js';
import { commandApi } from '../shell/command_api.js';
import { refreshUsage } from '../frame/usage.js';
import { pickedPaths, uploadSummary } from './model.js';
import { asOwnTransfer } from './own.js';
import { hideAfterUpload, showUploadStarting } from './panel.js';

export async function uploadPaths(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  showUploadStarting(paths.length);
  try {
    const report = await asOwnTransfer('upload', null, () => commandApi.upload(paths, shownFolder()));
    const [text, kind] = uploadSummary(report);
    toast(text, kind);
    await openFolder(shownFolder());
    refreshUsage();
  } catch (e) {
    toast(errorText(e), 'error');
  } finally {
    hideAfterUpload();
  }
}

// The upload button: the native picker with several files; cancelling does nothing.
export async function pickAndUpload() {
  let answer;
  try {
    answer = await dialogs.open({ multiple: true, title: 'アップロードするファイルを選択' });
  } catch (e) {
    toast(errorText(e), 'error');
    return;
  }
  await uploadPaths(pickedPaths(answer));
}

// Files dragged onto the window: the drop zone while they are over it, an upload of what is
// dropped. Only the explorer takes drops: it shows the folder they go into.
export function onWindowDrag(event) {
  const zone = byId('drop-zone');
  const type = event?.type;
  if (type === 'enter' || type === 'over') {
    if (!byId('app').hidden) show(zone);
    return;
  }
  hide(zone);
  if (type === 'drop' && !byId('app').hidden) uploadPaths(pickedPaths(event.paths));
}
