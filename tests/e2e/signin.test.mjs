// The sign-in screen, start-up and frame of the page, in Chromium against the development host
// (the real core) and the test service.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { expectRendered, hasCommand, launchBrowser, openPage, startHost, startService, tempHome } from './harness.mjs';
import { openSignInPage } from './session.mjs';

const ACCOUNTS = [
  { email: 'hanako@example.com', password: 'pass-hanako', name: '山田 花子', tokens: ['tok-hanako'],
    files: { 'docs/a.txt': 'hello' } },
  { email: 'twofa@example.com', password: 'pass-2fa', name: '二段 認証', second_factor: '246810' },
  { email: 'member@acme.example', password: 'pass-org', name: '組織 メンバー', org_id: 'acme', user_id: 'u-7' },
  { email: 'free@example.com', password: 'pw-free', name: 'Unlimited', quota_bytes: 0, tokens: ['tok-free'],
    files: { 'a.bin': 'x'.repeat(1536) } },
  { email: 'over@example.com', password: 'pw-over', name: 'Over', quota_bytes: 1024, tokens: ['tok-over'],
    files: { 'big.bin': 'x'.repeat(3072) } },
  { email: 'markup@example.com', password: 'pw-markup', name: '<img src=x onerror="window.__pwned=1"><b>太字</b>',
    tokens: ['tok-markup'] },
];

let browser;
let service;
let serviceHome;
let signInReady = false;
const year = new Date().getFullYear();

before(async () => {
  browser = await launchBrowser();
  serviceHome = tempHome();
  service = await startService(serviceHome, ACCOUNTS);
  const probeHome = tempHome();
  const host = await startHost(probeHome);
  signInReady = await hasCommand(host, 'connect', { serverUrl: service.url, token: 'tok-hanako' });
  await host.stop();
  probeHome.cleanup();
});

after(async () => {
  await browser?.close();
  await service?.stop();
  serviceHome?.cleanup();
});

// A fresh home and development host for one test.
async function freshHost(t) {
  const home = tempHome();
  const host = await startHost(home);
  t.after(async () => {
    await host.stop();
    home.cleanup();
  });
  return { home, host };
}

const needsSignIn = (t) => {
  if (!signInReady) t.skip('the sign-in commands are not built yet');
  return !signInReady;
};

const visible = (page, id) => page.locator(`#${id}`).isVisible();
const text = (page, id) => page.locator(`#${id}`).textContent();

async function signInWithToken(page, token) {
  await page.locator('#login-mode .seg[data-mode="token"]').click();
  await page.fill('#in-server', service.url);
  await page.fill('#in-token', token);
  await page.click('#btn-login');
  await page.locator('#app').waitFor({ state: 'visible' });
}

describe('start without a stored credential', () => {
  test('shows the sign-in screen in password mode with the personal kind', async (t) => {
    const { host } = await freshHost(t);
    const page = await openPage(browser, host.url);
    await page.waitForFunction(() => document.activeElement?.id === 'in-email');
    assert.equal(await visible(page, 'login'), true);
    for (const id of ['sidebar', 'app', 'trash-view', 'pane-token', 'fields-org', 'pane-2fa', 'modal-overlay'])
      assert.equal(await visible(page, id), false, `#${id} is shown`);
    assert.equal(await page.locator('#login-mode .seg.active').getAttribute('data-mode'), 'password');
    assert.equal(await page.locator('#login-kind .seg.active').getAttribute('data-kind'), 'personal');
    assert.equal(await text(page, 'login-tagline'), 'セキュアなファイルストレージ');
    assert.equal(await page.inputValue('#in-server'), 'https://cindervale.jp');
    assert.equal(await text(page, 'titlebar-sub'), '');
    await expectRendered(page, assert, 'login', 'sign-in-screen');
  });

  test('is served under a policy that refuses injected scripts', async (t) => {
    const { host } = await freshHost(t);
    const page = await openPage(browser, host.url);
    assert.match(page.policy, /^default-src 'none'; script-src 'sha256-[A-Za-z0-9+/]{43}=' /);
    assert.doesNotMatch(page.policy, /unsafe/);
    const refusals = [];
    page.on('console', (m) => refusals.push(m.text()));
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.innerHTML = '<img src="x" onerror="window.__injected = 1">';
      document.body.append(box);
      const s = document.createElement('script');
      s.textContent = 'window.__injected = 2';
      document.body.append(s);
    });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.ok(refusals.some((m) => m.includes('Content Security Policy')), refusals.join('\n'));
  });
});

describe('sign-in screen', () => {
  test('the mode and kind switches show their panes, button text and tagline', async (t) => {
    const { host } = await freshHost(t);
    const page = await openPage(browser, host.url);
    const steps = [
      ['#login-mode .seg[data-mode="token"]', { token: true, org: false, button: '接続', tagline: 'アプリ連携トークンで接続' }],
      ['#login-kind .seg[data-kind="org"]', { token: true, org: true, button: '接続', tagline: 'アプリ連携トークンで接続' }],
      ['#login-mode .seg[data-mode="password"]', { token: false, org: true, button: 'ログイン', tagline: '法人向けログイン' }],
      ['#login-kind .seg[data-kind="personal"]', { token: false, org: false, button: 'ログイン', tagline: 'セキュアなファイルストレージ' }],
    ];
    for (const [button, want] of steps) {
      // The kind buttons sit in the password pane; switch them while it is hidden through the DOM.
      await page.locator(button).dispatchEvent('click');
      const got = {
        token: await visible(page, 'pane-token'),
        org: await page.locator('#fields-org').evaluate((el) => !el.hidden),
        button: await text(page, 'btn-login'),
        tagline: await text(page, 'login-tagline'),
      };
      assert.deepEqual(got, want, button);
      assert.equal(await visible(page, 'pane-password'), !want.token);
      assert.equal(await page.locator('#fields-personal').evaluate((el) => !el.hidden), !want.org);
    }
    assert.equal(await page.locator('#login-mode .seg.active').count(), 1);
  });

  const checks = [
    ['an empty server address', { server: '' }, 'サーバー URL を入力してください'],
    ['blanks as server address', { server: '   ' }, 'サーバー URL を入力してください'],
    ['no token', { mode: 'token', token: '  ' }, 'アプリ連携トークンを入力してください'],
    ['no user id', { kind: 'org', org: 'acme', password: 'pw' }, '所属ID・ユーザーID・パスワードを入力してください'],
    ['no organisation password', { kind: 'org', org: 'acme', user: 'u' }, '所属ID・ユーザーID・パスワードを入力してください'],
    ['no e-mail address', { password: 'pw' }, 'メールアドレスとパスワードを入力してください'],
    ['no password', { email: 'a@example.com' }, 'メールアドレスとパスワードを入力してください'],
  ];
  for (const [name, fields, message] of checks) {
    test(`${name}: "${message}"`, async (t) => {
      const { host } = await freshHost(t);
      const page = await openPage(browser, host.url);
      await page.waitForFunction(() => document.activeElement?.id === 'in-email');
      if (fields.mode) await page.click(`#login-mode .seg[data-mode="${fields.mode}"]`);
      if (fields.kind) await page.click(`#login-kind .seg[data-kind="${fields.kind}"]`);
      await page.fill('#in-server', fields.server ?? 'http://127.0.0.1:9');
      const fill = { token: '#in-token', email: '#in-email', org: '#in-org', user: '#in-user', password: '#in-password' };
      for (const [key, selector] of Object.entries(fill)) if (fields[key] !== undefined) await page.fill(selector, fields[key]);
      await page.press(fields.mode === 'token' ? '#in-token' : '#in-server', 'Enter');
      await page.waitForFunction((m) => document.getElementById('login-msg').textContent === m, message);
      assert.equal(await page.locator('#btn-login').isEnabled(), true);
      assert.equal(await visible(page, 'login'), true);
    });
  }

  test('a stored token without a cookie and a stored organisation select token mode and the organisation kind', async (t) => {
    const home = tempHome();
    const dir = join(home.env.XDG_CONFIG_HOME, 'jp.qelt.tolvane.desktop');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'settings.json'), JSON.stringify({
      serverUrl: 'http://127.0.0.1:9', token: 'stale-token', cookie: '', email: '', orgId: 'acme', userId: 'u-7',
    }));
    const host = await startHost(home);
    t.after(async () => {
      await host.stop();
      home.cleanup();
    });
    const page = await openPage(browser, host.url);
    await page.locator('#login-mode .seg.active[data-mode="token"]').waitFor();
    assert.equal(await page.locator('#login-kind .seg.active').getAttribute('data-kind'), 'org');
    assert.deepEqual(
      [await page.inputValue('#in-server'), await page.inputValue('#in-org'), await page.inputValue('#in-user'),
        await page.inputValue('#in-token')],
      ['http://127.0.0.1:9', 'acme', 'u-7', ''],
      'the fields take the settings but never the stored credential',
    );
    assert.equal(await visible(page, 'login'), true);
  });
});

describe('title bar', () => {
  test('maximize and restore follow the window', async (t) => {
    const { host } = await freshHost(t);
    const page = await openPage(browser, host.url);
    const state = () => page.evaluate(() => ({
      maximized: document.body.classList.contains('is-maximized'),
      title: document.getElementById('titlebar-max').title,
      icons: [...document.querySelectorAll('#titlebar-max svg')].map((s) => getComputedStyle(s).display !== 'none'),
    }));
    await page.waitForFunction(() => document.getElementById('titlebar-max').title === '最大化');
    assert.deepEqual(await state(), { maximized: false, title: '最大化', icons: [true, false] });
    await page.click('#titlebar-max');
    await page.waitForFunction(() => document.body.classList.contains('is-maximized'));
    assert.deepEqual(await state(), { maximized: true, title: '元に戻す', icons: [false, true] });
    await page.click('#titlebar-max');
    await page.waitForFunction(() => !document.body.classList.contains('is-maximized'));
    assert.equal((await state()).title, '最大化');
  });
});

describe('signing in', () => {
  const kinds = [
    ['an e-mail address and password', async (page) => {
      await page.fill('#in-email', 'hanako@example.com');
      await page.fill('#in-password', 'pass-hanako');
    }, '山田 花子', 'hanako@example.com'],
    ['an organisation', async (page) => {
      await page.click('#login-kind .seg[data-kind="org"]');
      await page.fill('#in-org', 'acme');
      await page.fill('#in-user', 'u-7');
      await page.fill('#in-password', 'pass-org');
    }, '組織 メンバー', 'member@acme.example'],
    ['an app-link token', async (page) => {
      await page.click('#login-mode .seg[data-mode="token"]');
      await page.fill('#in-token', 'tok-hanako');
    }, '山田 花子', 'hanako@example.com'],
  ];
  for (const [name, fill, label, email] of kinds) {
    test(`with ${name} enters the application`, async (t) => {
      if (needsSignIn(t)) return;
      const { host } = await freshHost(t);
      const page = await openSignInPage(browser, host.url);
      await page.fill('#in-server', `  ${service.url}/ `);
      await fill(page);
      await page.click('#btn-login');
      await page.locator('#app').waitFor({ state: 'visible' });
      assert.equal(await visible(page, 'login'), false);
      assert.equal(await visible(page, 'sidebar'), true);
      assert.equal(await visible(page, 'trash-view'), false);
      assert.deepEqual(
        [await text(page, 'user-name'), await text(page, 'user-email'), await text(page, 'sidebar-avatar')],
        [label, email, label[0].toUpperCase()],
      );
      assert.equal(await text(page, 'status-footer'), `CINDERVALE ${year}`);
      // The settings are read again after the sign-in: the host is the one signed in to, not
      // the default address read at start.
      assert.equal(await text(page, 'titlebar-sub'), new URL(service.url).host);
      assert.equal(await page.inputValue('#in-password'), '');
      assert.equal(await text(page, 'login-msg'), '');
    });
  }

  test('a wrong password shows the service message and keeps the fields', async (t) => {
    if (needsSignIn(t)) return;
    const { host } = await freshHost(t);
    const page = await openSignInPage(browser, host.url);
    await page.fill('#in-server', service.url);
    await page.fill('#in-email', 'hanako@example.com');
    await page.fill('#in-password', 'wrong');
    await page.click('#btn-login');
    await page.waitForFunction(() => !document.getElementById('btn-login').disabled &&
      document.getElementById('login-msg').textContent !== 'ログイン中…');
    assert.equal(await text(page, 'login-msg'), 'メールアドレスまたはパスワードが正しくありません');
    assert.equal(await page.inputValue('#in-password'), 'wrong');
    assert.equal(await visible(page, 'login'), true);
  });

  test('a second factor is asked for and then given', async (t) => {
    if (needsSignIn(t)) return;
    const { host } = await freshHost(t);
    const page = await openSignInPage(browser, host.url);
    await page.fill('#in-server', service.url);
    await page.fill('#in-email', 'twofa@example.com');
    await page.fill('#in-password', 'pass-2fa');
    await page.press('#in-password', 'Enter');
    await page.locator('#pane-2fa').waitFor({ state: 'visible' });
    assert.equal(await text(page, 'login-msg'), '確認コードを入力して、もう一度「ログイン」を押してください');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'in-code');
    assert.equal(await page.inputValue('#in-password'), 'pass-2fa', 'the typed password is kept');
    await page.fill('#in-code', ' 246810 ');
    await page.click('#btn-login');
    await page.locator('#app').waitFor({ state: 'visible' });
    assert.equal(await text(page, 'user-name'), '二段 認証');
    assert.equal(await page.locator('#pane-2fa').evaluate((el) => el.hidden), true);
    assert.equal(await page.inputValue('#in-code'), '');
  });

  test('the next start signs in by itself, and sign-out returns to the sign-in screen', async (t) => {
    if (needsSignIn(t)) return;
    const home = tempHome();
    t.after(() => home.cleanup());
    let host = await startHost(home);
    let page = await openSignInPage(browser, host.url);
    await signInWithToken(page, 'tok-hanako');
    await page.context().close();
    await host.stop();

    host = await startHost(home);
    t.after(() => host.stop());
    page = await openPage(browser, host.url);
    await page.locator('#app').waitFor({ state: 'visible' });
    assert.equal(await text(page, 'user-name'), '山田 花子');
    assert.equal(await text(page, 'titlebar-sub'), new URL(service.url).host);
    await expectRendered(page, assert, 'sidebar', 'frame');

    await Promise.all([page.waitForEvent('load'), page.click('#logout-btn')]);
    await page.locator('#login').waitFor({ state: 'visible' });
    assert.equal(await visible(page, 'app'), false);
    assert.equal(await page.inputValue('#in-server'), service.url, 'the server address stays stored');
    assert.equal(await text(page, 'titlebar-sub'), '');
    await page.reload();
    await page.locator('#login').waitFor({ state: 'visible' });
    await page.waitForTimeout(500);
    assert.equal(await visible(page, 'app'), false, 'the credential was forgotten');
  });
});

describe('frame', () => {
  test('the theme and the sidebar survive a reload', async (t) => {
    if (needsSignIn(t)) return;
    const { host } = await freshHost(t);
    const page = await openSignInPage(browser, host.url);
    await signInWithToken(page, 'tok-hanako');
    const icons = () => page.evaluate(() => ['.icon-moon', '.icon-sun'].map((c) =>
      getComputedStyle(document.querySelector(`#theme-toggle ${c}`)).display !== 'none'));
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), null);
    assert.deepEqual(await icons(), [true, false], 'the light theme shows the moon alone');
    await page.click('#theme-toggle');
    assert.deepEqual(await icons(), [false, true], 'the dark theme shows the sun alone');
    // Record the animation class as it comes and goes, so a slow machine cannot miss it.
    await page.evaluate(() => {
      const el = document.getElementById('sidebar');
      window.__sawAnimating = false;
      new MutationObserver(() => { if (el.classList.contains('sidebar-animating')) window.__sawAnimating = true; })
        .observe(el, { attributes: true, attributeFilter: ['class'] });
    });
    await page.click('#sidebar-toggle');
    assert.equal(await page.evaluate(() => window.__sawAnimating), true, 'the collapse animates');
    await page.waitForFunction(() => !document.getElementById('sidebar').classList.contains('sidebar-animating'));
    await page.screenshot({ path: join(process.env.CV_ARTIFACT_DIR || 'test-artifacts', 'frame-dark-collapsed.png') });

    await page.reload();
    await page.locator('#app').waitFor({ state: 'visible' });
    const state = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      collapsed: document.getElementById('sidebar').classList.contains('collapsed'),
      animating: document.getElementById('sidebar').classList.contains('sidebar-animating'),
      width: document.getElementById('sidebar').getBoundingClientRect().width,
    }));
    assert.deepEqual(state, { theme: 'dark', collapsed: true, animating: false, width: 64 });

    await page.click('#theme-toggle');
    await page.click('#sidebar-toggle');
    await page.reload();
    await page.locator('#app').waitFor({ state: 'visible' });
    assert.deepEqual(await page.evaluate(() => [
      document.documentElement.getAttribute('data-theme'),
      document.getElementById('sidebar').classList.contains('collapsed'),
      localStorage.getItem('cindervale_theme'),
      localStorage.getItem('cindervale_desktop_sidebar.collapsed'),
    ]), [null, false, 'light', '0']);
  });

  test('a narrow window starts with the sidebar collapsed, unstored, and the backdrop collapses it', async (t) => {
    if (needsSignIn(t)) return;
    const { host } = await freshHost(t);
    const page = await openSignInPage(browser, host.url, { width: 1000, height: 700 });
    await signInWithToken(page, 'tok-hanako');
    assert.equal(await page.locator('#sidebar').evaluate((el) => el.classList.contains('collapsed')), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('cindervale_desktop_sidebar.collapsed')), null);
    assert.equal(await visible(page, 'sidebar-backdrop'), false);
    const mainLeft = await page.locator('#app').evaluate((el) => el.getBoundingClientRect().left);
    assert.equal(mainLeft, 64);
    await page.click('#sidebar-toggle');
    await page.locator('#sidebar-backdrop').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#app').evaluate((el) => el.getBoundingClientRect().left), 64, 'the sidebar floats');
    await page.mouse.click(900, 400);
    await page.waitForFunction(() => document.getElementById('sidebar').classList.contains('collapsed'));
    assert.equal(await visible(page, 'sidebar-backdrop'), false);
  });

  const meters = [
    ['a quota of 0', 'tok-free', { percent: '∞', radial: '∞', text: '1.5 KB 使用中', bar: '0px', offset: '0' }],
    ['use above the quota', 'tok-over', { percent: '100.0%', radial: '100%', text: '3.0 KB / 1.0 KB', bar: '100%', offset: '0' }],
  ];
  for (const [name, token, want] of meters) {
    test(`the usage meter for ${name}`, async (t) => {
      if (needsSignIn(t)) return;
      const { host } = await freshHost(t);
      const page = await openSignInPage(browser, host.url);
      await signInWithToken(page, token);
      const got = await page.evaluate(() => ({
        percent: document.getElementById('usage-percent').textContent,
        radial: document.getElementById('usage-radial-percent').textContent,
        text: document.getElementById('usage-text').textContent,
        bar: document.getElementById('usage-bar-fill').style.width,
        offset: document.getElementById('usage-radial-fill').style.strokeDashoffset,
      }));
      assert.deepEqual(got, want);
    });
  }

  test('markup in a server-provided name stays text', async (t) => {
    if (needsSignIn(t)) return;
    const { host } = await freshHost(t);
    const page = await openSignInPage(browser, host.url);
    await signInWithToken(page, 'tok-markup');
    const name = ACCOUNTS.find((a) => a.tokens?.includes('tok-markup')).name;
    assert.equal(await text(page, 'user-name'), name);
    assert.equal(await text(page, 'sidebar-avatar'), '<');
    assert.equal(await page.locator('#sidebar img, #sidebar b').count(), 0);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});
