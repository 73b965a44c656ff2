// The update check: silent once at start, with notices from the settings dialog's button. An
// update found is offered with a yes/no question, downloaded and installed with its progress in
// the job status (the settings dialog closes so that nothing covers it), and the program then
// starts again.
import { confirmDialog } from '../frame/dialogs.js';
import { showQueueStatus } from '../explorer/index.js';
import { errorText } from '../frame/format.js';
import { hideJobStatus, setJobStatus } from '../frame/job_status.js';
import { toast } from '../frame/notices.js';
import { hideSettings } from '../frame/overlays.js';
import { isHosted, processControl, updater } from '../core/bridge.js';
import { DOWNLOADING, downloadText, updateQuestion } from './model.js';

async function downloadAndInstall() {
  hideSettings();
  setJobStatus(DOWNLOADING);
  let total = 0;
  let received = 0;
  await updater.downloadAndInstall((progress) => {
    if (progress?.event === 'Started') {
      total = Number(progress.contentLength) > 0 ? Number(progress.contentLength) : 0;
    } else if (progress?.event === 'Progress') {
      received += Number(progress.chunkLength) || 0;
      setJobStatus(downloadText(received, total));
    } else if (progress?.event === 'Finished') {
      setJobStatus('更新を適用しています…');
    }
  });
}

// manual: from the dialog's button (notices for every outcome) rather than the start.
export async function checkForUpdate(manual) {
  if (!isHosted()) {
    if (manual) toast('自動更新はアプリ版でのみ利用できます', 'error');
    return;
  }
  try {
    const update = await updater.check();
    if (!update) {
      if (manual) toast('最新版を使用しています', 'ok');
      return;
    }
    // The check takes a while: the user may be typing elsewhere when the question comes.
    const question = { title: 'アップデート', danger: false, background: true };
    if (!(await confirmDialog(updateQuestion(update), question))) return;
    await downloadAndInstall();
    hideJobStatus();
    toast('更新を適用しました。再起動します…', 'ok');
    await processControl.restart();
  } catch (e) {
    showQueueStatus(); // hides the status when the queue is idle
    if (manual) toast(`更新の確認に失敗しました: ${errorText(e)}`, 'error');
  }
}
