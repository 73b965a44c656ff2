// What the page tests share beyond the harness: the browser and test service of a file, a
// fresh development host per test, a page signed in before it starts (through the core, so that
// the page enters the application by itself), the sign-in screen's token sign-in, and the
// commands the page sends.
import { after, before } from 'node:test';

import { launchBrowser, openPage, startHost, startService, tempHome } from './harness.mjs';

// The browser and the test service (with these accounts) of one test file: started before its
// tests, stopped after them. The members are set once the tests run.
export function browserAndService(accounts) {
  const rig = { browser: null, service: null };
  let home = null;
  before(async () => {
    rig.browser = await launchBrowser();
    home = tempHome();
    rig.service = await startService(home, accounts);
  });
  after(async () => {
    await rig.browser?.close();
    await rig.service?.stop();
    home?.cleanup();
  });
  return rig;
}

// A development host on a fresh home (its member `home`) with these variables added to its
// environment, both gone after the test.
export async function freshHost(t, args = [], env = {}) {
  const home = tempHome();
  Object.assign(home.env, env);
  const host = await startHost(home, args);
  host.home = home;
  t.after(async () => {
    await host.stop();
    home.cleanup();
  });
  return host;
}

// prepare(host, root) runs after the sign-in and before the page opens; `page` holds the options
// of openPage, `hostArgs` the host's own switches, `hostEnv` variables of its environment.
// Answers the host, the page and the account root.
export async function signedInPage(t, browser, serviceUrl, token, { prepare, page: pageOptions, hostArgs, hostEnv } = {}) {
  const host = await freshHost(t, hostArgs, hostEnv);
  const account = await host.invoke('connect', { serverUrl: serviceUrl, token });
  if (!account.ok) throw new Error(`connect: ${account.error}`);
  const root = account.ok.root;
  await prepare?.(host, root);
  const page = await openPage(browser, host.url, pageOptions);
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.getElementById('loading').hidden); // the first listing has ended
  return { host, page, root };
}

// The names in a folder as the core lists it, sorted.
export async function serverNames(host, path) {
  const answer = (await host.invoke('list', { path })).ok;
  return [...answer.folders, ...answer.files].map((e) => e.name).sort();
}

// The commands the page sends, as {cmd, args}, in the order it sends them.
export function recordCommands(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/invoke') sent.push(JSON.parse(r.postData() ?? '{}'));
  });
  return sent;
}

// Resolves once the core has answered the page's next call of this command.
export const commandAnswered = (page, cmd) => page.waitForResponse((r) =>
  new URL(r.url()).pathname === '/invoke' && JSON.parse(r.request().postData() ?? '{}').cmd === cmd);

// Resolves once the page's start has tried its automatic sign-in (and so filled the sign-in
// fields from the settings): typing before that could be overwritten.
export const afterStart = (page) => commandAnswered(page, 'auto_connect');

// A page on the sign-in screen, its start sequence over; the options as for openPage.
export async function openSignInPage(browser, url, { setup, ...options } = {}) {
  let started;
  const page = await openPage(browser, url, {
    ...options,
    setup: async (p) => {
      started = afterStart(p);
      await setup?.(p);
    },
  });
  await started;
  await page.locator('#login').waitFor({ state: 'visible' });
  return page;
}

// Signs in from the sign-in screen with an app-link token.
export async function signInWithToken(page, serviceUrl, token) {
  await page.locator('#login-mode .seg[data-mode="token"]').click();
  await page.fill('#in-server', serviceUrl);
  await page.fill('#in-token', token);
  await page.click('#btn-login');
  await page.locator('#app').waitFor({ state: 'visible' });
}
