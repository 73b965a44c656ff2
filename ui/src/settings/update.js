// The update check: silent once at start, with notices from the settings dialog's button. An
// update found is offered with a yes/no question, downloaded and installed with its progress in
// the status bar, and the program then starts again.
import { confirmDialog } from '../dialogs.js';
import { byId, hide, show } from '../dom.js';
import { showQueueStatus } from '../explorer/operations.js';
import { errorText } from '../format.js';
import { toast } from '../notices.js';
import { isHosted, processControl, updater } from '../shell/bridge.js';
import { DOWNLOADING, downloadText, updateQuestion } from './model.js';

async function downloadAndInstall(status) {
  status.textContent = DOWNLOADING;
  show(status);
  let total = 0;
  let received = 0;
  await updater.downloadAndInstall((progress) => {
    if (progress?.event === 'Started') {
      total = Number(progress.contentLength) > 0 ? Number(progress.contentLength) : 0;
    } else if (progress?.event === 'Progress') {
      received += Number(progress.chunkLength) || 0;
      status.textContent = downloadText(received, total);
    } else if (progress?.event === 'Finished') {
      status.textContent = '更新を適用しています…';
    }
  });
}

// manual: from the dialog's button (notices for every outcome) rather than the start.
export async function checkForUpdate(manual) {
  if (!isHosted()) {
    if (manual) toast('自動更新はアプリ版でのみ利用できます', 'error');
    return;
  }
  const status = byId('status-jobs');
  try {
    const update = await updater.check();
    if (!update) {
      if (manual) toast('最新版を使用しています', 'ok');
      return;
    }
    if (!(await confirmDialog(updateQuestion(update), { title: 'アップデート', danger: false }))) return;
    await downloadAndInstall(status);
    hide(status);
    toast('更新を適用しました。再起動します…', 'ok');
    await processControl.restart();
  } catch (e) {
    hide(status);
    showQueueStatus();
    if (manual) toast(`更新の確認に失敗しました: ${errorText(e)}`, 'error');
  }
}
