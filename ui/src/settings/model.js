// The settings dialog's and the drive badge's texts and values, as pure functions, no DOM.
import { asText } from '../frame/format.js';

// The stored default "G:" and every other drive letter mean the default mount folder.
export const DEFAULT_MOUNT_FOLDER = '~/CINDERVALE';
const DRIVE_LETTER = /^[A-Za-z](:[\\/]?)?$/;

// What the mount folder field shows for the stored value.
export function mountPointShown(value) {
  const trimmed = asText(value).trim();
  return trimmed === '' || DRIVE_LETTER.test(trimmed) ? DEFAULT_MOUNT_FOLDER : asText(value);
}

// What the mount folder field saves: the trimmed text, or "G:" when nothing is left. A field
// left as it was shown keeps the stored value, so a drive letter shown as the default folder
// stays a drive letter (a settings file shared with the other platform keeps its value).
export function mountPointSaved(value, stored) {
  if (asText(value) === mountPointShown(stored)) return typeof stored === 'string' ? stored : 'G:';
  return asText(value).trim() || 'G:';
}

// The dialog's fields for a settings record: {id: value or checked state}.
export function fieldsOfSettings(settings) {
  const s = settings ?? {};
  return {
    'set-mount-point': mountPointShown(s.mountPoint),
    'set-client-path': asText(s.mountClientPath),
    'set-download-dir': asText(s.downloadDir),
    'set-ask-download-dir': s.askDownloadDir === true,
    'set-auto-mount': s.autoMount === true,
    'set-tray': s.minimizeToTray === true,
  };
}

// The record with the six values of the fields; its other members stay as they are.
export function settingsOfFields(settings, fields) {
  return {
    ...settings,
    mountPoint: mountPointSaved(fields['set-mount-point'], settings?.mountPoint),
    mountClientPath: asText(fields['set-client-path']).trim(),
    downloadDir: asText(fields['set-download-dir']).trim(),
    askDownloadDir: fields['set-ask-download-dir'] === true,
    autoMount: fields['set-auto-mount'] === true,
    minimizeToTray: fields['set-tray'] === true,
  };
}

// Mounting needs an app-link token: a token sign-in, or no connection or kind known yet.
export function tokenCondition(conn) {
  const kind = conn?.credKind;
  return !conn || kind === undefined || kind === null || kind === '' || kind === 'token';
}

export const TOKEN_NEEDED = 'マウントにはアプリ連携トークン（個人アカウント）が必要です';

// The drive badge for a mount status answer: {text, on, title}.
export function mountBadge(status, tokenOk) {
  const running = status?.running === true;
  const client = typeof status?.client === 'string' ? status.client : null;
  let title = TOKEN_NEEDED;
  if (tokenOk) title = client === null ? 'マウント用クライアントが見つかりません（設定でパスを指定）' : `クライアント: ${client}`;
  let label = 'トークンが必要';
  if (running) label = 'マウント中';
  else if (tokenOk) label = '未マウント';
  return { text: label, on: running, title };
}

// The update question: two sentences with the trimmed release notes, if any, between them.
export function updateQuestion(update) {
  const notes = asText(update?.body).trim();
  return `新しいバージョン v${asText(update?.version)} があります（現在 v${asText(update?.currentVersion)}）。\n` +
    (notes ? `\n${notes}\n` : '') +
    '\n今すぐダウンロードして更新しますか?（自動で再起動します）';
}

export const DOWNLOADING = '更新をダウンロード中…';

// The status text while the update downloads: the rounded percent once the total is known.
export function downloadText(received, total) {
  if (!(total > 0)) return DOWNLOADING;
  return `${DOWNLOADING} ${Math.round((received / total) * 100)}%`;
}
