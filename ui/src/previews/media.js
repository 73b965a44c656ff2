// Audio and video in the preview, played from the local media server. A video that cannot be
// played as stored (an error, or no picture once data is there) switches once to the service's
// converted stream.
import { mediaUrl } from './model.js';

export const PICTURE_CHECK_MS = 3000;
const AUDIO_FAILED = 'この形式は再生できません。「既定のアプリで開く」から確認してください。';
const CONVERTING = 'この形式はそのまま再生できないため変換しています（初回のみ・少し待ちます）...';

// Removes every note of the body, then appends one with the text unless it is empty.
function showNote(body, text) {
  for (const note of body.querySelectorAll('.preview-note')) note.remove();
  if (!text) return;
  const note = document.createElement('div');
  note.className = 'preview-note';
  note.textContent = text;
  body.append(note);
}

function playAudio(body, entry) {
  const audio = document.createElement('audio');
  audio.controls = true;
  audio.autoplay = true;
  audio.setAttribute('playsinline', '');
  audio.addEventListener('error', () => showNote(body, AUDIO_FAILED));
  audio.src = mediaUrl(entry);
  body.replaceChildren(audio);
}

function playVideo(body, entry) {
  const video = document.createElement('video');
  video.controls = true;
  video.playsInline = true;
  let switched = false;
  let timer = 0;

  const toConverted = (reason) => {
    // Once per preview, and only while the preview still shows this element.
    if (switched || !video.isConnected) return;
    switched = true;
    clearTimeout(timer);
    console.info(`[preview] 変換へ切り替え: ${reason}`);
    showNote(body, CONVERTING);
    video.src = mediaUrl(entry, 'video');
    video.load();
    video.play().catch(() => {});
  };
  const checkPicture = () => {
    if (video.videoWidth === 0 && video.readyState >= 2) {
      toConverted(`映像トラックなし（videoWidth=0, readyState=${video.readyState}）`);
    }
  };

  video.addEventListener('error', () => toConverted('error イベント'));
  video.addEventListener('loadeddata', checkPicture);
  video.addEventListener('canplay', checkPicture);
  video.addEventListener('playing', () => {
    clearTimeout(timer);
    if (!switched) showNote(body, '');
  });
  timer = setTimeout(checkPicture, PICTURE_CHECK_MS);
  video.src = mediaUrl(entry);
  body.replaceChildren(video);
}

// The body holds one player for the entry: a video element for a video extension, else audio.
export function playMedia(body, entry, isVideo) {
  if (isVideo) playVideo(body, entry);
  else playAudio(body, entry);
}
