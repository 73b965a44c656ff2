// The command layer: one method per command of the core, each sending one argument object and
// handing the answer back unchanged (a promise of the JSON answer, rejecting with the error text).
import { invoke } from './bridge.js';

// Members whose value is undefined are left out of the argument object.
function argsOf(members) {
  const out = {};
  for (const [key, value] of Object.entries(members)) if (value !== undefined) out[key] = value;
  return out;
}

const codeOrNull = (code) => (code === undefined || code === null || code === '' ? null : code);

export function makeCommandApi(send) {
  const call = (cmd, members = {}) => send(cmd, argsOf(members));
  return Object.freeze({
    settingsGet: () => call('settings_get'),
    settingsSave: (settings) => call('settings_save', { settings }),
    connect: (serverUrl, token) => call('connect', { serverUrl, token }),
    loginPassword: (serverUrl, email, password, code) =>
      call('login_password', { serverUrl, email, password, code: codeOrNull(code) }),
    loginOrg: (serverUrl, orgId, userId, password, code) =>
      call('login_org', { serverUrl, orgId, userId, password, code: codeOrNull(code) }),
    autoConnect: () => call('auto_connect'),
    disconnect: () => call('disconnect'),
    list: (path) => call('list', { path }),
    mkdir: (path, name) => call('mkdir', { path, name }),
    rename: (path, name, kind) => call('rename', { path, name, kind }),
    remove: (path, kind, size) => call('delete', { path, kind, size }),
    search: (query) => call('search', { query }),
    download: (path, name, dest, kind, unique, fileIndex, fileCount) =>
      call('download', { path, name, dest, kind, unique: unique ?? false, fileIndex, fileCount }),
    defaultDownloadDir: () => call('default_download_dir'),
    pinsGet: () => call('pins_get'),
    pinsToggle: (path, name, kind) => call('pins_toggle', { path, name, kind }),
    pinsRemove: (paths) => call('pins_remove', { paths }),
    pinsReplace: (pins) => call('pins_replace', { pins }),
    upload: (paths, dir) => call('upload', { paths, dir }),
    preview: (path, stamp) => call('preview', { path, stamp }),
    previewPrepare: (paths) => call('preview_prepare', { paths }),
    openFile: (path, stamp) => call('open_file', { path, stamp }),
    revealFile: (path, stamp, kind) => call('reveal_file', { path, stamp, kind }),
    thumb: (path, stamp) => call('thumb', { path, stamp }),
    usage: () => call('usage'),
    trashList: () => call('trash_list'),
    trashCount: () => call('trash_count'),
    trashRestore: (path) => call('trash_restore', { path }),
    trashRestoreAll: () => call('trash_restore_all'),
    trashEmpty: () => call('trash_empty'),
    trashPermanent: (path, itemType) => call('trash_permanent', { path, itemType }),
    jobsCreate: (kind, payload) => call('jobs_create', { kind, payload: payload ?? {} }),
    jobsGet: (id) => call('jobs_get', { id }),
    mountStatus: () => call('mount_status'),
    mountStart: () => call('mount_start'),
    mountStop: () => call('mount_stop'),
  });
}

export const commandApi = makeCommandApi(invoke);
