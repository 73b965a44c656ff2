// The style sheet on the page's own document: the hidden attribute over every display rule,
// the title bar's host text, the themes' tokens and the stacking of the sign-in screen.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, startUiServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startUiServer('window.__ready = true;');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server.stop();
});

async function open(t, width = 1180, height = 760) {
  const context = await browser.newContext({ viewport: { width, height } });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(server.origin);
  await page.waitForFunction(() => window.__ready === true);
  return page;
}

// Shows the application as a sign-in does.
const enter = (page) => page.evaluate(() => {
  document.getElementById('login').hidden = true;
  document.getElementById('sidebar').hidden = false;
  document.getElementById('app').hidden = false;
});

const display = (page, id) => page.locator(`#${id}`).evaluate((el) => getComputedStyle(el).display);

describe('hidden attribute', () => {
  const cases = [
    [1180, false, 'none'],
    [700, false, 'flex'],
    [700, true, 'none'],
  ];
  for (const [width, hidden, want] of cases) {
    test(`up-btn at ${width} px, hidden ${hidden}: display ${want}`, async (t) => {
      const page = await open(t, width);
      await enter(page);
      await page.locator('#up-btn').evaluate((el, h) => { el.hidden = h; }, hidden);
      assert.equal(await display(page, 'up-btn'), want);
    });
  }

  test('at load only the title bar and the sign-in screen are displayed', async (t) => {
    const page = await open(t);
    const shown = await page.evaluate(() => [...document.body.children]
      .filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.id || el.className));
    assert.deepEqual(shown, ['app-titlebar', 'login', 'toast-container']);
  });
});

describe('title bar host text', () => {
  test('takes no room while empty, and a long host ends in an ellipsis before the buttons', async (t) => {
    const page = await open(t, 880);
    assert.equal(await display(page, 'titlebar-sub'), 'none');
    await page.locator('#titlebar-sub').evaluate((el) => {
      el.textContent = `${'very-long-host-name.'.repeat(20)}example.com:8443`;
    });
    const box = await page.evaluate(() => {
      const sub = document.getElementById('titlebar-sub');
      return {
        subRight: sub.getBoundingClientRect().right,
        minLeft: document.getElementById('titlebar-min').getBoundingClientRect().left,
        closeRight: document.getElementById('titlebar-close').getBoundingClientRect().right,
        cut: sub.scrollWidth > sub.clientWidth,
        overflow: getComputedStyle(sub).textOverflow,
      };
    });
    assert.ok(box.subRight <= box.minLeft, JSON.stringify(box));
    assert.equal(box.closeRight, 880);
    assert.equal(box.cut, true);
    assert.equal(box.overflow, 'ellipsis');
  });
});

describe('themes', () => {
  const tokens = ['--primary', '--bg', '--surface', '--text', '--border', '--shadow-md'];
  const cases = [
    [null, ['#6366f1', '#f8fafc', '#fff', '#1e293b', '#e2e8f0', '0 4px 16px #0f172a14']],
    ['dark', ['#818cf8', '#0f172a', '#1e293b', '#e2e8f0', '#1e293b', '0 4px 16px #00000073']],
  ];
  for (const [theme, want] of cases) {
    test(`data-theme ${theme}`, async (t) => {
      const page = await open(t);
      await enter(page);
      const got = await page.evaluate(([th, names]) => {
        if (th) document.documentElement.setAttribute('data-theme', th);
        const style = getComputedStyle(document.documentElement);
        return {
          tokens: names.map((n) => style.getPropertyValue(n).trim()),
          sidebar: getComputedStyle(document.getElementById('sidebar')).backgroundColor,
          titlebar: getComputedStyle(document.querySelector('.app-titlebar')).backgroundColor,
        };
      }, [theme, tokens]);
      assert.deepEqual(got, { tokens: want, sidebar: 'rgb(15, 23, 42)', titlebar: 'rgb(15, 23, 42)' });
    });
  }
});

describe('stacking', () => {
  test('the sign-in screen lies over the dialogs and under the title bar', async (t) => {
    const page = await open(t);
    const top = await page.evaluate(() => {
      document.getElementById('modal-overlay').hidden = false;
      return [document.elementFromPoint(590, 400).closest('[id]').id, document.elementFromPoint(1157, 20).closest('[id]').id];
    });
    assert.equal(top[1], 'titlebar-close');
    assert.notEqual(top[0], 'modal-overlay');
    assert.ok(await page.locator('#login').evaluate((login, id) => login.contains(document.getElementById(id)) ||
      login.id === id, top[0]), top[0]);
  });
});
