// Background jobs of the server, followed in the job status (runServerJob).
import { errorText } from '../frame/format.js';
import { setJobStatus } from '../frame/job_status.js';
import { toast } from '../frame/notices.js';
import { commandApi } from '../core/command_api.js';
import { followJob, jobIdOf } from './job_poll.js';
import { showQueueStatus } from './operations.js';

// Creates a server job and follows it; answers true when it ended "done".
export async function runServerJob(kind, payload, label) {
  let id;
  try {
    id = jobIdOf(await commandApi.jobsCreate(kind, payload));
    if (!id) throw new Error(`${label}を実行できませんでした`);
  } catch (e) {
    toast(errorText(e), 'error');
    return false;
  }
  toast(`${label}を開始しました（バックグラウンドで実行します）`, 'ok');
  return followJob(id, label, {
    poll: (jobId) => commandApi.jobsGet(jobId),
    onProgress: setJobStatus,
    onEnd: ({ ok, text }) => {
      if (text === null) {
        showQueueStatus(); // hides the status when the queue is idle
        return;
      }
      showQueueStatus(); // a queue still running keeps its status
      toast(text, ok ? 'ok' : 'error');
    },
  });
}
