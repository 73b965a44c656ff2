// Uploads into the folder shown: from the native file picker or from files and folders dropped
// on the window. The core walks dropped folders; the page lists the folder again afterwards.
import { byId, hide, show } from '../frame/dom.js';
import { openFolder, shownFolder } from '../explorer/index.js';
import { errorText } from '../frame/format.js';
import { isTrashShown } from '../frame/main_column.js';
import { toast } from '../frame/notices.js';
import { dialogs } from '../core/bridge.js';
import { commandApi } from '../core/command_api.js';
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

// Whether the application is entered: the explorer or the trash view is shown.
const signedInView = () => !byId('app').hidden || isTrashShown();

// Files dragged onto the window: the drop zone while they are over it, an upload of what is
// dropped into the folder the explorer shows, also while the trash view lies over it (the
// transfer panel and the upload's notice then say what happened). Nothing before sign-in.
export function onWindowDrag(event) {
  const zone = byId('drop-zone');
  const type = event?.type;
  if (type === 'enter' || type === 'over') {
    if (signedInView()) show(zone);
    return;
  }
  hide(zone);
  if (type === 'drop' && signedInView()) uploadPaths(pickedPaths(event.paths));
}
