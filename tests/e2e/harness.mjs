// What the page tests share: a temporary home, the test service and the development host as
// child processes, Debian's Chromium through playwright-core, and the checks that a page has
// really rendered.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the path of the built program)`);
  return value;
};

export const artifactDir = () => {
  const dir = process.env.CV_ARTIFACT_DIR || join(process.cwd(), 'test-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
};

// The program reads its update feed from this address when it is set, from none when it is
// empty: no test start asks for the service's own host (a test of the updater names its feed).
export const UPDATE_ENDPOINT_VARIABLE = 'CINDERVALE_TEST_UPDATE_ENDPOINT';

// A home folder with the XDG folders inside it, and no update feed; removed by `cleanup`.
export function tempHome() {
  const dir = mkdtempSync(join(tmpdir(), 'cv-e2e-'));
  return {
    dir,
    env: {
      ...process.env,
      HOME: dir,
      XDG_CONFIG_HOME: join(dir, '.config'),
      XDG_DATA_HOME: join(dir, '.local/share'),
      XDG_CACHE_HOME: join(dir, '.cache'),
      [UPDATE_ENDPOINT_VARIABLE]: '',
    },
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// Starts a program and waits for the first `count` lines of its standard output (the first
// alone as `line`, all of them as `head`).
function startProgram(path, args, env, count = 1) {
  const child = spawn(path, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const head = [];
  const firstLine = new Promise((resolve, reject) => {
    const take = (line) => {
      head.push(line.trim());
      if (head.length < count) return;
      lines.off('line', take);
      resolve(head[0]);
    };
    lines.on('line', take);
    child.once('exit', (code, signal) => reject(new Error(`${path} ended (${code ?? signal}) before printing its address`)));
    child.once('error', reject);
  });
  const timeout = new Promise((_, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path} printed nothing in 20 s`)), 20000);
    timer.unref();
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.stdin.end();
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
  };
  return Promise.race([firstLine, timeout]).then(
    (line) => ({ line: line.trim(), head, child, stop, lines }),
    async (e) => {
      await stop();
      throw e;
    },
  );
}

// The test service with the given accounts (see tests/service/account_file.hpp); answers its
// base address and its stop function.
export async function startService(home, accounts) {
  const file = join(home.dir, 'accounts.json');
  writeFileSync(file, JSON.stringify(accounts));
  const { line, stop, child, lines } = await startProgram(need('CV_TESTSERVICE_PATH'), ['--accounts', file], home.env);
  // One control line (see tests/service/control_lines.hpp), e.g. {fault: {path, status, body}};
  // resolves once the service has applied it.
  const control = (command) => new Promise((resolve, reject) => {
    lines.once('line', (answer) => (answer === 'ok' ? resolve() : reject(new Error(answer))));
    child.stdin.write(`${JSON.stringify(command)}\n`);
  });
  return { url: line, stop, control };
}

// The development host with the real core on the temporary home (and these switches of its
// own); answers the page's address.
// Its second line is the address of its local files: their own origin and token.
export async function startHost(home, args = []) {
  const { line, head, stop } = await startProgram(need('CV_DEVHOST_PATH'), args, home.env, 2);
  const page = new URL(line);
  const assets = new URL(head[1]);
  return {
    url: line,
    origin: page.origin,
    token: page.searchParams.get('token'),
    assetOrigin: assets.origin,
    assetToken: assets.searchParams.get('token'),
    stop,
    // A command of the core as the page sends it: {ok} or {error}.
    invoke: async (cmd, args = {}) => {
      const r = await fetch(`${page.origin}/invoke`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${page.searchParams.get('token')}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
      return r.json();
    },
  };
}

// Whether the core has this command's body yet (an unbuilt one answers "… はまだ使えません").
export async function hasCommand(host, cmd, args) {
  const answer = await host.invoke(cmd, args);
  return !(typeof answer.error === 'string' && answer.error.includes('はまだ使えません'));
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CV_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// A page in a fresh browser context that records script errors and policy refusals; `setup`
// runs on the page before it loads (to install a fake clock, say).
export async function openPage(browser, url, { width = 1180, height = 760, setup } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'ja-JP' });
  const page = await context.newPage();
  await setup?.(page);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push(`console: ${m.text()}`);
  });
  const response = await page.goto(url);
  page.policy = response?.headers()['content-security-policy'] ?? '';
  return page;
}

// Fails unless the page shows its styled document: the title bar in its colours, the given
// region visible with text in it, no script error, and a screenshot that is not blank.
export async function expectRendered(page, assert, regionId, artifactName) {
  assert.equal(await page.title(), 'CINDERVALE');
  const state = await page.evaluate((id) => {
    const bar = document.querySelector('.app-titlebar');
    const region = document.getElementById(id);
    return {
      barColour: bar ? getComputedStyle(bar).backgroundColor : '',
      barHeight: bar ? bar.getBoundingClientRect().height : 0,
      regionShown: !!region && !region.hidden && region.getBoundingClientRect().width > 0,
      regionText: region ? region.innerText.trim().length : 0,
    };
  }, regionId);
  assert.deepEqual(
    { barColour: state.barColour, barHeight: state.barHeight, regionShown: state.regionShown },
    { barColour: 'rgb(15, 23, 42)', barHeight: 40, regionShown: true },
    'the styled page did not render',
  );
  assert.ok(state.regionText > 10, `#${regionId} holds no text`);
  const shot = await page.screenshot({ path: join(artifactDir(), `${artifactName}.png`) });
  assert.ok(shot.length > 15000, `the screenshot ${artifactName}.png looks blank (${shot.length} bytes)`);
  assert.deepEqual(page.problems, []);
}

// Whether the element of `selector` is shown and is what the user sees at its centre: the
// topmost element there is it or inside it (no overlay, screen or dialog covers it).
export const uncovered = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  if (!el) return false;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
}, selector);

const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '../../ui');
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };

// The page's own document and its modules and style sheets as they are in ui/, on a loopback
// server, with `entry` (module text) in place of the bundled script: for testing one module in
// the real document without the core.
export async function startUiServer(entry) {
  const src = join(UI_DIR, 'src');
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    let body;
    if (path === '/') {
      body = readFileSync(join(UI_DIR, 'index.html'), 'utf8')
        .replace(/<script type="module"[^>]*><\/script>/, '<script type="module" src="/entry.js"></script>');
    } else if (path === '/entry.js') {
      body = entry;
    } else if (path.startsWith('/assets/')) {
      const rel = path === '/assets/index-C-E8-Mnr.css' ? 'style.css' : path.slice('/assets/'.length);
      const file = normalize(join(src, rel));
      try {
        if (file.startsWith(src)) body = readFileSync(file);
      } catch {
        body = undefined;
      }
    }
    if (body === undefined) res.writeHead(404).end();
    else res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'text/html' }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
