// The settings dialog and the drive item, in Chromium against the development host (the real
// core) and the test service: filling and saving the dialog, start at login on every save, a
// save that fails, the drive badge, starting and stopping a fake mount client from the page
// under the page's fake clock, mounting at sign-in, and the update checks and installs against a
// local feed.
import assert from 'node:assert/strict';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';

import { artifactDir, expectRendered, openPage, uncovered } from './harness.mjs';
import { noticeShown } from './locators.mjs';
import {
  browserAndService, commandAnswered, freshHost, openSignInPage, recordCommands, signedInPage,
} from './session.mjs';
import { feedOf, feedServer, restarts, signedUpdate } from './update_feed.mjs';

const IDENTIFIER = 'jp.qelt.tolvane.desktop';
const ACCOUNTS = ['fill', 'fail', 'badge', 'cookie', 'toggle', 'auto', 'autorun', 'autofail', 'update'].map((name) => ({
  email: `${name}@example.com`, password: `pw-${name}`, name, tokens: [`tok-${name}`], files: { 'a.txt': 'a' },
}));
const rig = browserAndService(ACCOUNTS);

// The page's clock stands still from before its start: only the test moves it.
async function stillClock(page) {
  const start = Date.now();
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 1000);
}

const signedIn = (t, account, options) => signedInPage(t, rig.browser, rig.service.url, `tok-${account}`, options);
const settingsFile = (host) => join(host.home.env.XDG_CONFIG_HOME, IDENTIFIER, 'settings.json');
const autostartEntry = (host) => join(host.home.env.XDG_CONFIG_HOME, 'autostart', `${IDENTIFIER}.desktop`);
const stored = async (host) => (await host.invoke('settings_get')).ok;
const waitBadge = (page, text) => page.waitForFunction((w) => document.getElementById('mount-state').textContent === w, text);
const badge = (page) => page.evaluate(() => ({
  text: document.getElementById('mount-state').textContent,
  className: document.getElementById('mount-state').className,
  title: document.getElementById('mount-link').title,
}));
const autostartCalls = (sent) => sent.filter((c) => c.cmd.startsWith('plugin:autostart|')).map((c) => c.cmd.split('|')[1]);
const statusCalls = (sent) => sent.filter((c) => c.cmd === 'mount_status').length;

// A copy of the fake mount client in a folder of its own inside the host's home; the test's
// end kills whatever process of that folder still runs.
function installFakeClient(t, host) {
  const dir = join(host.home.dir, 'client');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const exe = join(dir, 'CindervaleClient');
  copyFileSync(join(process.env.CV_FAKE_CLIENT_DIR, 'CindervaleClient'), exe);
  chmodSync(exe, 0o755);
  t.after(() => {
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
      let target = '';
      try {
        target = readlinkSync(`/proc/${pid}/exe`);
      } catch {
        continue;
      }
      if (!target.startsWith(`${dir}/`)) continue;
      try {
        process.kill(Number(pid), 'SIGKILL');
      } catch {
        // already ended
      }
    }
  });
  return exe;
}

// The process ids of the starts of the fake client at `exe` (it records each as <exe>.<pid>.json).
const clientPids = (exe) => {
  try {
    return readdirSync(dirname(exe))
      .map((name) => /^CindervaleClient\.(\d+)\.json$/.exec(name)?.[1])
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
};

async function waitFor(check, what, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Whether a process still runs (not a zombie).
const alive = (pid) => {
  try {
    return !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

const saveSettingsRecord = async (host, changes) => {
  const answer = await host.invoke('settings_save', { settings: { ...(await stored(host)), ...changes } });
  assert.ok(answer.ok, answer.error);
};

describe('the settings dialog', () => {
  test('opens from both links filled from the settings, saves the six values trimmed and sets start at login every time', async (t) => {
    const { page, host } = await signedIn(t, 'fill', {
      prepare: (h) => saveSettingsRecord(h, {
        mountPoint: 'G:', mountClientPath: '/opt/c', downloadDir: '/home/u/Downloads', askDownloadDir: true, autoMount: false, minimizeToTray: true,
      }),
    });
    const sent = recordCommands(page);
    const fields = () => page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('#settings-overlay input')].map((el) => [el.id, el.type === 'checkbox' ? el.checked : el.value])));

    // The user info is a link: its default action is prevented (the address keeps no "#").
    await page.click('#user-info');
    await page.locator('#settings-overlay').waitFor({ state: 'visible' });
    assert.equal(new URL(page.url()).hash, '');
    assert.deepEqual(await fields(), {
      'set-mount-point': '~/CINDERVALE', 'set-client-path': '/opt/c', 'set-download-dir': '/home/u/Downloads',
      'set-ask-download-dir': true, 'set-auto-mount': false, 'set-tray': true, 'set-autostart': false,
    });
    const labels = await page.locator('#settings-overlay label').evaluateAll((els) => els.map((e) => e.textContent.trim()));
    for (const want of ['マウント先フォルダ', 'CindervaleClient のパス（空なら自動探索）', 'ログイン時に自動起動']) assert.ok(labels.includes(want), want);
    assert.deepEqual(await page.locator('#settings-overlay input[type=text]').evaluateAll((els) => els.map((e) => e.placeholder)),
      ['~/CINDERVALE', '/opt/CindervaleClient/CindervaleClient', '/home/ユーザー名/Downloads']);
    await expectRendered(page, assert, 'settings-overlay', 'settings-dialog');

    // Cancel saves nothing; neither does Escape.
    await page.fill('#set-client-path', '/changed');
    await page.click('#settings-cancel');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    await page.click('#settings-link');
    await page.locator('#settings-overlay').waitFor({ state: 'visible' });
    assert.equal(await page.inputValue('#set-client-path'), '/opt/c');
    await page.keyboard.press('Escape');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    assert.equal((await stored(host)).mountClientPath, '/opt/c');

    // The folder picker: a cancel and a list leave the field, one folder goes in; the reset
    // puts the default download folder back.
    await page.click('#settings-link');
    const pick = async (answer) => {
      const r = await fetch(`${host.origin}/test/dialog`, {
        method: 'POST', headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ answer }),
      });
      assert.equal(r.status, 200);
      const asked = commandAnswered(page, 'plugin:dialog|open');
      await page.click('#set-download-dir-pick');
      await asked;
    };
    await pick(null);
    await pick(['/a', '/b']);
    assert.equal(await page.inputValue('#set-download-dir'), '/home/u/Downloads');
    await pick('/picked/folder');
    await page.waitForFunction(() => document.getElementById('set-download-dir').value === '/picked/folder');
    const dialogsSeen = await (await fetch(`${host.origin}/test/dialogs`, { headers: { Authorization: `Bearer ${host.token}` } })).json();
    assert.equal(dialogsSeen.length, 3);
    assert.equal(dialogsSeen[0].kind, 'open');
    assert.equal(dialogsSeen[0].options.directory, true);
    assert.equal(dialogsSeen[0].options.title, 'ダウンロードの保存先を選択');
    await page.click('#set-download-dir-reset');
    const defaultDir = (await host.invoke('default_download_dir')).ok;
    assert.equal(await page.inputValue('#set-download-dir'), defaultDir);

    // An emptied mount folder saves as "G:"; blanks around the texts go.
    await page.fill('#set-mount-point', '   ');
    await page.fill('#set-client-path', '  /opt/x y/CindervaleClient  ');
    await page.fill('#set-download-dir', ` ${defaultDir}/sub `);
    await page.uncheck('#set-ask-download-dir');
    await page.check('#set-auto-mount');
    await page.uncheck('#set-tray');
    await page.check('#set-autostart');
    const saved = commandAnswered(page, 'settings_save');
    await page.click('#settings-ok');
    await saved;
    await noticeShown(page, '設定を保存しました', 'ok');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    const after = await stored(host);
    assert.deepEqual(
      [after.mountPoint, after.mountClientPath, after.downloadDir, after.askDownloadDir, after.autoMount, after.minimizeToTray],
      ['G:', '/opt/x y/CindervaleClient', `${defaultDir}/sub`, false, true, false]);
    // The whole record went, the account members as the page read them.
    const save = sent.find((c) => c.cmd === 'settings_save');
    assert.equal(save.args.settings.serverUrl, rig.service.url);
    assert.deepEqual(Object.keys(save.args.settings).sort(), Object.keys(after).sort());
    // Start at login wrote its entry, which starts the program.
    assert.match(readFileSync(autostartEntry(host), 'utf8'), /^Exec=.*cindervale-devhost/m);
    // The badge is read again after the save.
    await waitFor(() => statusCalls(sent) >= 1, 'the badge after the save');

    // Saved again with the box as it is, and then unticked: start at login is set every time.
    await page.click('#settings-link');
    await page.locator('#settings-overlay').waitFor({ state: 'visible' });
    assert.equal(await page.inputValue('#set-mount-point'), '~/CINDERVALE');
    await page.click('#settings-ok');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    await page.click('#settings-link');
    await page.locator('#settings-overlay').waitFor({ state: 'visible' });
    await page.uncheck('#set-autostart');
    await page.click('#settings-ok');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    await waitFor(() => autostartCalls(sent).filter((c) => c !== 'is_enabled').length === 3, 'three start-at-login calls');
    assert.deepEqual(autostartCalls(sent).filter((c) => c !== 'is_enabled'), ['enable', 'enable', 'disable']);
    assert.equal(autostartCalls(sent).filter((c) => c === 'is_enabled').length, 5);
    assert.equal(existsSync(autostartEntry(host)), false);
    assert.deepEqual(page.problems, []);
  });

  test('a save that fails keeps the dialog open with the values typed; the next one goes through', async (t) => {
    const { page, host } = await signedIn(t, 'fail');
    await page.click('#settings-link');
    await page.locator('#settings-overlay').waitFor({ state: 'visible' });
    await page.fill('#set-client-path', ' /typed ');
    // The settings file cannot be replaced while a folder with something in it stands there.
    const file = settingsFile(host);
    const kept = readFileSync(file);
    rmSync(file);
    mkdirSync(join(file, 'blocker'), { recursive: true });
    await page.click('#settings-ok');
    await page.locator('#toast-container .toast.error').first().waitFor();
    assert.equal(await page.locator('#settings-overlay').isVisible(), true);
    assert.equal(await page.inputValue('#set-client-path'), ' /typed ');
    assert.equal(await page.locator('#toast-container .toast', { hasText: '設定を保存しました' }).count(), 0);

    rmSync(file, { recursive: true });
    writeFileSync(file, kept);
    await page.click('#settings-ok');
    await noticeShown(page, '設定を保存しました', 'ok');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    assert.equal((await stored(host)).mountClientPath, '/typed');
    assert.deepEqual(page.problems, []);
  });

  test('a mount folder left as shown keeps the stored value; one typed is stored as typed', async (t) => {
    const { page, host } = await signedIn(t, 'fill', { prepare: (h) => saveSettingsRecord(h, { mountPoint: 'G:' }) });
    // Opens the dialog, lets `change` act on it and saves; answers the field as it was shown.
    const save = async (change) => {
      await page.click('#settings-link');
      await page.locator('#settings-overlay').waitFor({ state: 'visible' });
      const shown = await page.inputValue('#set-mount-point');
      await change();
      const saved = commandAnswered(page, 'settings_save');
      await page.click('#settings-ok');
      await saved;
      await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
      return shown;
    };
    // The drive letter shows as the default folder; a save that changed another field only keeps it.
    assert.equal(await save(() => page.fill('#set-client-path', '/opt/other')), '~/CINDERVALE');
    assert.deepEqual([(await stored(host)).mountPoint, (await stored(host)).mountClientPath], ['G:', '/opt/other']);
    assert.equal(await save(() => {}), '~/CINDERVALE');
    assert.equal((await stored(host)).mountPoint, 'G:');
    // Typed: stored trimmed, shown so next time, and kept by a save that leaves it.
    await save(() => page.fill('#set-mount-point', ' ~/Cloud '));
    assert.equal((await stored(host)).mountPoint, '~/Cloud');
    assert.equal(await save(() => page.check('#set-tray')), '~/Cloud');
    assert.equal((await stored(host)).mountPoint, '~/Cloud');
    // The default folder typed over another one is stored as typed.
    await save(() => page.fill('#set-mount-point', '~/CINDERVALE'));
    assert.equal((await stored(host)).mountPoint, '~/CINDERVALE');
  });

  test('shows the version of the program', async (t) => {
    const { page } = await signedIn(t, 'fill');
    await page.waitForFunction(() => /^v\d+\.\d+\.\d+/.test(document.getElementById('set-app-version').textContent));
  });
});

describe('the drive item', () => {
  test('the badge reads not running, with the client found or not, and running on the 30-second refresh', async (t) => {
    const { page, host } = await signedIn(t, 'badge', {
      prepare: (h) => saveSettingsRecord(h, { mountClientPath: join(h.home.dir, 'nowhere', 'CindervaleClient') }),
      page: { setup: stillClock },
    });
    await waitBadge(page, '未マウント');
    assert.deepEqual(await badge(page), {
      text: '未マウント', className: 'side-badge off', title: 'マウント用クライアントが見つかりません（設定でパスを指定）',
    });

    const exe = installFakeClient(t, host);
    await page.click('#settings-link');
    await page.fill('#set-client-path', exe);
    await page.click('#settings-ok');
    await page.waitForFunction((e) => document.getElementById('mount-link').title === `クライアント: ${e}`, exe);
    assert.equal((await badge(page)).className, 'side-badge off');

    // Started from outside the page: the next tick of the 30-second timer shows it.
    assert.ok((await host.invoke('mount_start')).ok);
    await waitFor(() => clientPids(exe).some(alive), 'the fake client');
    await new Promise((resolve) => setTimeout(resolve, 3200)); // the core keeps "not running" for 3 s
    const sent = recordCommands(page);
    await page.clock.fastForward(29000);
    assert.equal(statusCalls(sent), 0);
    await page.clock.fastForward(1000);
    await waitBadge(page, 'マウント中');
    assert.deepEqual(await badge(page), { text: 'マウント中', className: 'side-badge on', title: `クライアント: ${exe}` });
    assert.ok((await host.invoke('mount_stop')).ok);
    assert.deepEqual(page.problems, []);
  });

  test('a cookie sign-in needs a token: the badge says so and the drive item refuses without asking', async (t) => {
    let sent;
    const { page } = await signedInPage(t, rig.browser, rig.service.url, 'tok-cookie', {
      page: { setup: (p) => { sent = recordCommands(p); } },
      prepare: async (h) => {
        // Without an app-link token from the service the sign-in keeps its session cookie.
        await rig.service.control({ fault: { path: '/account/api/app-token', method: 'GET', status: 500, body: '{}', times: 1 } });
        const login = await h.invoke('login_password', { serverUrl: rig.service.url, email: 'cookie@example.com', password: 'pw-cookie', code: null });
        assert.ok(login.ok, login.error);
        assert.equal(login.ok.credKind, 'cookie');
        await saveSettingsRecord(h, { autoMount: true });
      },
    });
    await waitBadge(page, 'トークンが必要');
    assert.deepEqual(await badge(page), {
      text: 'トークンが必要', className: 'side-badge off', title: 'マウントにはアプリ連携トークン（個人アカウント）が必要です',
    });
    // Nor does the sign-in mount, though the settings ask for it.
    await page.click('#mount-link');
    await noticeShown(page, 'マウントにはアプリ連携トークン（個人アカウント）が必要です', 'error');
    assert.deepEqual(sent.filter((c) => c.cmd === 'mount_start' || c.cmd === 'mount_stop'), []);
    assert.deepEqual(page.problems, []);
  });

  test('a click starts the client and one stops it; the badge is read again 1200 ms after each', async (t) => {
    let exe;
    const { page, host } = await signedIn(t, 'toggle', {
      prepare: (h) => {
        exe = installFakeClient(t, h);
        return saveSettingsRecord(h, { mountClientPath: exe, mountPoint: ' ~/Cloud ' });
      },
      page: { setup: stillClock },
    });
    await waitBadge(page, '未マウント');
    const sent = recordCommands(page);
    // Once the page has its answer, the core's memory of "not running" (3 s) is let run out, so
    // that the page's own delay alone decides what the badge shows.
    const afterDelay = async (want) => {
      await new Promise((resolve) => setTimeout(resolve, 3200));
      const before = statusCalls(sent);
      await page.clock.runFor(1199);
      assert.equal(statusCalls(sent), before);
      assert.notEqual((await badge(page)).text, want);
      await page.clock.runFor(1);
      await waitBadge(page, want);
      assert.equal(statusCalls(sent), before + 1);
    };

    await page.click('#mount-link');
    await noticeShown(page, 'マウントを開始しました（', 'ok');
    assert.deepEqual(sent.map((c) => c.cmd), ['mount_status', 'mount_start']);
    await waitFor(() => clientPids(exe).some(alive), 'the fake client');
    const settings = JSON.parse(readFileSync(join(host.home.env.XDG_CONFIG_HOME, 'CindervaleClient', 'settings.json'), 'utf8'));
    assert.equal(settings.Token, 'tok-toggle');
    assert.equal(settings.ServerUrl, rig.service.url);
    await afterDelay('マウント中');
    assert.equal((await badge(page)).className, 'side-badge on');

    await page.click('#mount-link');
    await noticeShown(page, 'マウントを停止しました', 'ok');
    assert.deepEqual(sent.slice(-2).map((c) => c.cmd), ['mount_status', 'mount_stop']);
    await waitFor(() => !clientPids(exe).some(alive), 'the client to end');
    await afterDelay('未マウント');
    assert.equal((await badge(page)).className, 'side-badge off');
    assert.deepEqual(page.problems, []);
  });
});

describe('the drive item after a start or stop', () => {
  test('the badge shows the new state within a few seconds, also when the first look comes too early', async (t) => {
    let exe;
    const { page } = await signedIn(t, 'toggle', {
      prepare: (h) => {
        exe = installFakeClient(t, h);
        return saveSettingsRecord(h, { mountClientPath: exe });
      },
    });
    await waitBadge(page, '未マウント');
    const sent = recordCommands(page);
    // Real time: the 30-second refresh is far off, only the page's reads after the click count.
    const within = (want) => page.waitForFunction((w) => document.getElementById('mount-state').textContent === w, want,
      { timeout: 8000 });

    await page.click('#mount-link');
    await noticeShown(page, 'マウントを開始しました（', 'ok');
    await within('マウント中');
    assert.equal((await badge(page)).className, 'side-badge on');
    assert.ok(clientPids(exe).some(alive));

    await page.click('#mount-link');
    await noticeShown(page, 'マウントを停止しました', 'ok');
    await within('未マウント');
    assert.equal((await badge(page)).className, 'side-badge off');
    assert.deepEqual(sent.filter((c) => c.cmd === 'mount_start' || c.cmd === 'mount_stop').map((c) => c.cmd),
      ['mount_start', 'mount_stop']);
    assert.deepEqual(page.problems, []);
  });
});

describe('mounting at sign-in', () => {
  test('starts the client when the settings ask for it', async (t) => {
    let exe;
    let sent;
    const { page } = await signedIn(t, 'auto', {
      prepare: (h) => {
        exe = installFakeClient(t, h);
        return saveSettingsRecord(h, { mountClientPath: exe, autoMount: true });
      },
      page: { setup: (p) => { sent = recordCommands(p); } },
    });
    await noticeShown(page, 'マウントを開始しました（', 'ok');
    await waitFor(() => clientPids(exe).some(alive), 'the fake client');
    assert.equal(sent.filter((c) => c.cmd === 'mount_start').length, 1);
    assert.deepEqual(page.problems, []);
  });

  test('leaves a client that already runs alone', async (t) => {
    let exe;
    let sent;
    const { page } = await signedIn(t, 'autorun', {
      prepare: async (h) => {
        exe = installFakeClient(t, h);
        await saveSettingsRecord(h, { mountClientPath: exe, autoMount: true });
        assert.ok((await h.invoke('mount_start')).ok);
        await waitFor(() => clientPids(exe).some(alive), 'the fake client');
        await new Promise((resolve) => setTimeout(resolve, 3200)); // the core keeps "not running" for 3 s
      },
      page: { setup: (p) => { sent = recordCommands(p); } },
    });
    await waitBadge(page, 'マウント中');
    await page.waitForTimeout(300);
    assert.equal(sent.filter((c) => c.cmd === 'mount_start').length, 0);
    assert.equal(clientPids(exe).length, 1);
    assert.equal(await page.locator('#toast-container .toast').count(), 0);
  });

  test('says why when the client cannot be started, and nothing when the settings do not ask', async (t) => {
    const { page, host } = await signedIn(t, 'autofail', {
      prepare: (h) => saveSettingsRecord(h, { mountClientPath: '', autoMount: true }),
    });
    await noticeShown(page, '仮想ドライブをマウントできませんでした: ', 'error');
    const text = await page.locator('#toast-container .toast.error').first().textContent();
    const direct = await host.invoke('mount_start');
    assert.equal(text, `仮想ドライブをマウントできませんでした: ${direct.error}`);

    let sent;
    const { page: second } = await signedIn(t, 'autofail', { page: { setup: (p) => { sent = recordCommands(p); } } });
    await waitBadge(second, '未マウント');
    await second.waitForTimeout(300);
    assert.equal(sent.filter((c) => c.cmd === 'mount_start').length, 0);
  });
});

const ASK = '今すぐダウンロードして更新しますか?（自動で再起動します）';

describe('the update check', () => {
  test('at start it shows nothing, found nothing or failed; asked for, it says the version is current or why it failed', async (t) => {
    const feed = await feedServer(t);
    feed.set(500, '{"error":"down"}');
    let checked;
    let sent;
    const { page, host } = await signedIn(t, 'update', {
      hostArgs: ['--update-endpoint', feed.url],
      page: { setup: (p) => { checked = commandAnswered(p, 'plugin:updater|check'); sent = recordCommands(p); } },
    });
    assert.match((await (await checked).json()).error ?? '', /./, 'the check failed');
    const current = (await host.invoke('plugin:app|version')).ok;
    assert.equal(await page.locator('#set-app-version').textContent(), `v${current}`);

    // Asked for: the failure, then the current version.
    await page.click('#settings-link');
    await page.click('#set-check-update');
    await noticeShown(page, '更新の確認に失敗しました: ', 'error');
    feed.set(200, feedOf(current, 'なし'));
    await page.click('#set-check-update');
    await noticeShown(page, '最新版を使用しています', 'ok');
    assert.equal(await page.locator('#status-jobs').isVisible(), false);
    assert.equal(sent.filter((c) => c.cmd === 'plugin:updater|download_and_install').length, 0);

    // A start that finds nothing shows nothing either.
    const again = await openPage(rig.browser, host.url, { setup: (p) => { checked = commandAnswered(p, 'plugin:updater|check'); } });
    t.after(() => again.context().close());
    assert.equal((await (await checked).json()).ok, null);
    await again.locator('#app').waitFor({ state: 'visible' });
    await again.waitForTimeout(300);
    assert.equal(await again.locator('#toast-container .toast').count(), 0);
    assert.equal(await again.locator('#modal-overlay').isVisible(), false);
    assert.deepEqual([...page.problems, ...again.problems], []);
  });

  test('a test start reads no update feed: the silent check asks for no host, the built-in one least', async (t) => {
    const host = await freshHost(t);
    let checked;
    const page = await openSignInPage(rig.browser, host.url, {
      setup: (p) => { checked = commandAnswered(p, 'plugin:updater|check'); },
    });
    t.after(() => page.context().close());
    assert.deepEqual(await (await checked).json(), { error: '更新の確認先が設定されていません' });
    assert.deepEqual(await host.invoke('plugin:updater|check'), { error: '更新の確認先が設定されていません' });
  });

  test('an update is asked about under its own title with a primary OK, notes between the sentences; no ends it', async (t) => {
    const feed = await feedServer(t);
    feed.set(500, '');
    let sent;
    const { page, host } = await signedIn(t, 'update', {
      hostArgs: ['--update-endpoint', feed.url],
      page: { setup: (p) => { sent = recordCommands(p); } },
    });
    const current = (await host.invoke('plugin:app|version')).ok;
    const question = () => page.evaluate(() => ({
      title: document.getElementById('modal-title').textContent,
      sub: document.getElementById('modal-sub').textContent,
      ok: document.getElementById('modal-ok').className,
      input: document.getElementById('modal-input').hidden,
    }));
    await page.click('#settings-link');
    for (const [notes, middle] of [['  直しました\n二行目  ', '\n直しました\n二行目\n'], [undefined, ''], ['   ', '']]) {
      feed.set(200, feedOf('99.0.0', notes));
      await page.click('#set-check-update');
      await page.locator('#modal-overlay').waitFor({ state: 'visible' });
      assert.deepEqual(await question(), {
        title: 'アップデート',
        sub: `新しいバージョン v99.0.0 があります（現在 v${current}）。\n${middle}\n${ASK}`,
        ok: 'btn btn-primary',
        input: true,
      });
      await page.click('#modal-cancel');
      await page.locator('#modal-overlay').waitFor({ state: 'hidden' });
      // The focus goes back into the settings dialog, to the button that asked.
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'set-check-update');
    }
    await page.waitForTimeout(200);
    assert.equal(sent.filter((c) => c.cmd === 'plugin:updater|download_and_install').length, 0);
    assert.equal(await page.locator('#status-jobs').isVisible(), false);
    assert.equal(await page.locator('#toast-container .toast').count(), 0);
    assert.deepEqual(page.problems, []);
  });

  test('a signed package from the feed is installed with its progress up to the restart request; a tampered one is refused', async (t) => {
    const bytes = Buffer.from(Array.from({ length: 1 << 18 }, (_, i) => (i * 7 + (i >> 8)) & 0xff));
    const { feed, packages, target, entry, hostArgs, hostEnv } = await signedUpdate(t, bytes);
    let checked;
    let sent;
    const { page, host } = await signedIn(t, 'update', {
      hostArgs,
      hostEnv,
      page: { setup: (p) => { checked = commandAnswered(p, 'plugin:updater|check'); sent = recordCommands(p); } },
    });
    await checked; // the start's check failed quietly
    feed.set(200, feedOf('99.0.0', '直しました', entry));
    // From the settings dialog, which closes when the download starts.
    const accept = async () => {
      await page.click('#settings-link');
      await page.click('#set-check-update');
      await page.locator('#modal-overlay').waitFor({ state: 'visible' });
      await page.click('#modal-ok');
      await page.locator('#settings-overlay').waitFor({ state: 'hidden' });
    };

    // Bytes other than the signed ones: downloaded, refused, nothing replaced.
    const tampered = Buffer.from(bytes);
    tampered[1000] ^= 1;
    packages.set(tampered);
    await accept();
    await noticeShown(page, '更新の確認に失敗しました: 署名を確認できません', 'error');
    assert.equal(await page.locator('#status-jobs').isVisible(), false);
    assert.equal(readFileSync(target, 'utf8'), 'the running program');
    assert.deepEqual(readdirSync(dirname(target)), ['cindervale']);
    assert.deepEqual(await restarts(host), []);

    // The signed package, held at its half: every text the status bar showed so far is the
    // download's, its percent never going back, and it stands at 50%.
    packages.set(bytes);
    const release = packages.holdAfter(bytes.length / 2);
    await page.evaluate(() => {
      window.statusTexts = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) window.statusTexts.push(n.textContent);
      }).observe(document.getElementById('status-jobs'), { childList: true });
    });
    await accept();
    await page.waitForFunction(() => document.getElementById('status-jobs').textContent === '更新をダウンロード中… 50%');
    assert.equal(await uncovered(page, '#status-jobs'), true, 'nothing covers the progress');
    await page.screenshot({ path: join(artifactDir(), 'update-progress.png') });
    const texts = await page.evaluate(() => window.statusTexts);
    assert.equal(texts[0], '更新をダウンロード中…', texts.join(' / '));
    const percents = texts.slice(1).map((text) => Number(/^更新をダウンロード中… (\d+)%$/.exec(text)?.[1]));
    assert.ok(percents.every((p, i) => p >= (percents[i - 1] ?? 0)), texts.join(' / '));
    assert.equal(readFileSync(target, 'utf8'), 'the running program');
    assert.deepEqual(await restarts(host), []);

    release();
    await noticeShown(page, '更新を適用しました。再起動します…', 'ok');
    await waitFor(async () => (await restarts(host)).length > 0, 'the restart request');
    assert.deepEqual(await restarts(host), [{ call: 'restart' }]);
    assert.equal(await page.locator('#status-jobs').isVisible(), false);
    assert.deepEqual(readFileSync(target), bytes);
    assert.equal(statSync(target).mode & 0o777, 0o755);
    assert.deepEqual(readdirSync(dirname(target)), ['cindervale']);
    assert.equal(sent.filter((c) => c.cmd === 'plugin:updater|download_and_install').length, 2);
    assert.deepEqual(page.problems, []);
  });

  test('found while a rename is asked, the question waits, opens without the focus, and the Enter keys of the rename never answer it', async (t) => {
    const feed = await feedServer(t);
    feed.set(200, feedOf('99.0.0', '直しました'));
    const answerFeed = feed.holdNext(); // the start's check answers once the rename dialog is open
    let sent;
    let checked;
    const { page } = await signedIn(t, 'update', {
      hostArgs: ['--update-endpoint', feed.url],
      page: { setup: (p) => { sent = recordCommands(p); checked = commandAnswered(p, 'plugin:updater|check'); } },
    });
    const downloads = () => sent.filter((c) => c.cmd === 'plugin:updater|download_and_install').length;
    const title = () => page.locator('#modal-title').textContent();
    const focusInQuestion = () => page.evaluate(() => document.getElementById('modal-overlay').contains(document.activeElement));

    const card = page.locator('#file-list .file-item[data-name="a.txt"]');
    await card.hover();
    await card.locator('[data-act="rename"]').click();
    await page.locator('#modal-input').waitFor({ state: 'visible' });
    answerFeed();
    await checked;
    await page.waitForTimeout(200);
    assert.equal(await title(), '名前の変更', 'the question waits for the open dialog');

    // The rename ends on Enter; a quick second Enter, one more letter and another Enter follow.
    await page.keyboard.press('End');
    await page.keyboard.type('2');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('modal-title').textContent === 'アップデート');
    assert.equal(await focusInQuestion(), false, 'the question took the focus');
    await page.keyboard.press('Enter');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    assert.equal(downloads(), 0, 'a key meant for the rename answered the question');
    assert.equal(await page.locator('#modal-overlay').isVisible(), true);
    assert.equal(await title(), 'アップデート');
    assert.equal(await focusInQuestion(), false);
    assert.deepEqual(sent.filter((c) => c.cmd === 'rename').map((c) => c.args.name), ['a.txt2']);

    // A key pressed once the user has put the focus in it answers it.
    await page.focus('#modal-cancel');
    await page.keyboard.press('Enter');
    await page.locator('#modal-overlay').waitFor({ state: 'hidden' });
    assert.equal(downloads(), 0);
    assert.deepEqual(page.problems, []);
  });

  test('found at the sign-in screen, the question shows above it, keys typed in a field never answer it, its own button does', async (t) => {
    const bytes = Buffer.from(Array.from({ length: 1 << 16 }, (_, i) => (i * 13) & 0xff));
    const { feed, packages, target, entry, hostArgs, hostEnv } = await signedUpdate(t, bytes);
    feed.set(200, feedOf('99.0.0', '直しました', entry));
    const answerFeed = feed.holdNext(); // the start's check waits until the user types
    const host = await freshHost(t, hostArgs, hostEnv);
    let sent;
    let checked;
    const page = await openSignInPage(rig.browser, host.url, {
      setup: (p) => { sent = recordCommands(p); checked = commandAnswered(p, 'plugin:updater|check'); },
    });
    t.after(() => page.context().close());
    const focused = () => page.evaluate(() => document.activeElement?.id ?? '');
    const downloads = () => sent.filter((c) => c.cmd === 'plugin:updater|download_and_install').length;

    await page.fill('#in-server', rig.service.url);
    await page.fill('#in-email', 'update@example.com');
    await page.click('#in-password');
    await page.keyboard.type('wrong');
    answerFeed();
    await checked;
    await page.locator('#modal-overlay').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#login').isVisible(), true);
    assert.equal(await uncovered(page, '#modal-overlay .modal'), true, 'the question is on top');
    await expectRendered(page, assert, 'modal-overlay', 'update-question-at-sign-in');
    // The focus stayed where the user types; typing goes on there.
    assert.equal(await focused(), 'in-password');
    await page.keyboard.type('-password');
    assert.equal(await page.inputValue('#in-password'), 'wrong-password');

    // Escape and Enter in the field are the field's: the sign-in is tried, the question stays.
    await page.keyboard.press('Escape');
    const tried = commandAnswered(page, 'login_password');
    await page.keyboard.press('Enter');
    await tried;
    await page.waitForFunction(() => document.getElementById('login-msg').textContent !== 'ログイン中…');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#modal-overlay').isVisible(), true);
    assert.equal(await page.locator('#login').isVisible(), true);
    assert.equal(downloads(), 0);
    assert.deepEqual(await restarts(host), []);
    assert.equal(readFileSync(target, 'utf8'), 'the running program');

    // Its own button: the download, its progress on the sign-in card, and the restart.
    const release = packages.holdAfter(bytes.length / 2);
    await page.click('#modal-ok');
    await page.waitForFunction(() => document.getElementById('login-jobs').textContent === '更新をダウンロード中… 50%');
    assert.equal(await uncovered(page, '#login-jobs'), true, 'the progress shows on the sign-in screen');
    release();
    await noticeShown(page, '更新を適用しました。再起動します…', 'ok');
    await waitFor(async () => (await restarts(host)).length > 0, 'the restart request');
    assert.deepEqual(await restarts(host), [{ call: 'restart' }]);
    assert.deepEqual(readFileSync(target), bytes);
    assert.equal(downloads(), 1);
    assert.deepEqual(page.problems, []);
  });
});
