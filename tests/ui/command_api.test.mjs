// The argument objects that the command layer sends for each method.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { makeCommandApi } from '../../ui/src/core/command_api.js';

const sent = [];
const api = makeCommandApi((cmd, args) => {
  sent.push([cmd, args]);
  return Promise.resolve({ answered: cmd });
});

const cases = [
  [(a) => a.settingsGet(), 'settings_get', {}],
  [(a) => a.settingsSave({ serverUrl: 'x' }), 'settings_save', { settings: { serverUrl: 'x' } }],
  [(a) => a.connect('https://s', 'tok'), 'connect', { serverUrl: 'https://s', token: 'tok' }],
  [(a) => a.loginPassword('https://s', 'a@b', 'pw', ''), 'login_password',
    { serverUrl: 'https://s', email: 'a@b', password: 'pw', code: null }],
  [(a) => a.loginPassword('https://s', 'a@b', 'pw', '123456'), 'login_password',
    { serverUrl: 'https://s', email: 'a@b', password: 'pw', code: '123456' }],
  [(a) => a.loginOrg('https://s', 'org', 'u1', 'pw'), 'login_org',
    { serverUrl: 'https://s', orgId: 'org', userId: 'u1', password: 'pw', code: null }],
  [(a) => a.autoConnect(), 'auto_connect', {}],
  [(a) => a.disconnect(), 'disconnect', {}],
  [(a) => a.list(''), 'list', { path: '' }],
  [(a) => a.remove('/u/a.txt', 'file', undefined), 'delete', { path: '/u/a.txt', kind: 'file' }],
  [(a) => a.remove('/u/a.txt', 'file', 12), 'delete', { path: '/u/a.txt', kind: 'file', size: 12 }],
  [(a) => a.download('/u/a', 'a', '/d/a', 'file'), 'download',
    { path: '/u/a', name: 'a', dest: '/d/a', kind: 'file', unique: false }],
  [(a) => a.download('/u/a', 'a', '/d/a.zip', 'folder', true, 2, 3), 'download',
    { path: '/u/a', name: 'a', dest: '/d/a.zip', kind: 'folder', unique: true, fileIndex: 2, fileCount: 3 }],
  [(a) => a.trashPermanent('/u/t', 'file'), 'trash_permanent', { path: '/u/t', itemType: 'file' }],
  [(a) => a.jobsCreate('trash_empty', null), 'jobs_create', { kind: 'trash_empty', payload: {} }],
  [(a) => a.jobsCreate('trash_purge', { items: [] }), 'jobs_create', { kind: 'trash_purge', payload: { items: [] } }],
  [(a) => a.revealFile('/u/a', '0-', 'file'), 'reveal_file', { path: '/u/a', stamp: '0-', kind: 'file' }],
  [(a) => a.usage(), 'usage', {}],
  [(a) => a.mountStop(), 'mount_stop', {}],
];

for (const [callIt, cmd, args] of cases) {
  test(`${cmd} ${JSON.stringify(args)}`, async () => {
    sent.length = 0;
    assert.deepEqual(await callIt(api), { answered: cmd }, 'the answer comes back unchanged');
    assert.deepEqual(sent, [[cmd, args]]);
  });
}

test('a rejection reaches the caller unchanged', async () => {
  const failing = makeCommandApi(() => Promise.reject('サーバーエラー (500 Internal Server Error)'));
  await assert.rejects(failing.list('x'), (e) => e === 'サーバーエラー (500 Internal Server Error)');
});

test('every one of the 36 commands has a method', () => {
  const names = new Set();
  const recorder = makeCommandApi((cmd) => {
    names.add(cmd);
    return Promise.resolve(null);
  });
  for (const method of Object.values(recorder)) method();
  assert.equal(names.size, 36);
});
