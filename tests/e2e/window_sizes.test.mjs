// The page at the window's smallest and default sizes, in Chromium against the development host
// and the test service: long names end in an ellipsis and carry their full text as a title,
// the trash table's buttons stay inside the window, nothing scrolls sideways, and the header
// buttons keep their text on one line. Screenshots of the explorer, the trash view, the settings
// dialog and the transfer panel at each size are kept in the artifacts.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { artifactDir } from './harness.mjs';
import { browserAndService, signedInPage } from './session.mjs';

// The window's configured default and smallest sizes.
const SIZES = [['smallest', 880, 560], ['default', 1180, 760]];

const LONG = `${'とても長い名前の報告書ファイル_'.repeat(6)}final-version.txt`;
const LONG_FOLDER = `${'深い階層の共有フォルダ'.repeat(5)}`;
const EMAIL = `${'a-very-long-mailbox-name.'.repeat(3)}person@long-subdomain.example.com`;
const FILES = { [LONG]: 'x'.repeat(5000), [`${LONG_FOLDER}/inside.txt`]: 'i', 'short.txt': 's', 'keep.txt': 'k' };

const rig = browserAndService([{ email: EMAIL, password: 'pw', name: 'sizes', tokens: ['tok-sizes'], files: FILES }]);

// Signed in at this viewport, with the long file and the short one in the trash.
const signedIn = (t, width, height) => signedInPage(t, rig.browser, rig.service.url, 'tok-sizes', {
  page: { width, height },
  prepare: async (host, root) => {
    // The tests share the account: the second one finds them in the trash already.
    for (const name of [LONG, 'short.txt']) await host.invoke('delete', { path: `${root}/${name}`, kind: 'file' });
  },
});

const shot = (page, name) => page.screenshot({ path: join(artifactDir(), `${name}.png`) });

// The elements matched that are cut: text wider than their box. Each answers its text, its
// title, its text-overflow and its selector.
const cutTexts = (page, selectors) => page.evaluate((sels) => sels.flatMap((sel) => [...document.querySelectorAll(sel)]
  .filter((el) => el.getClientRects().length > 0 && el.scrollWidth > el.clientWidth + 1)
  .map((el) => ({ sel, text: el.textContent, title: el.title, overflow: getComputedStyle(el).textOverflow }))), selectors);

// Every cut text ends in an ellipsis and has its full text as its title.
function assertYielding(cut) {
  for (const c of cut) {
    assert.equal(c.overflow, 'ellipsis', `${c.sel} is cut without an ellipsis: ${c.text}`);
    assert.equal(c.title, c.text, `${c.sel} is cut without its full text as a title`);
  }
}

// The number of lines an element's text runs over.
const lineCount = (page, selector) => page.locator(selector).evaluate((el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
});

describe('window sizes', () => {
  for (const [label, width, height] of SIZES) {
    test(`at ${width}×${height} (${label}) long names yield and every action stays in view`, async (t) => {
      const { page } = await signedIn(t, width, height);

      // The explorer: the long name and details of a card, the sidebar's e-mail, the search field.
      await page.locator('#file-list .file-item').first().waitFor();
      const explorerCut = await cutTexts(page, ['#file-list .file-name', '#file-list .file-details', '#user-email', '#user-name']);
      assertYielding(explorerCut);
      // The narrow layout folds the sidebar away; the default one shows the e-mail, cut.
      if (label === 'default') assert.ok(explorerCut.some((c) => c.sel === '#user-email'), 'the long e-mail should be cut here');
      const search = await page.locator('#search-input').evaluate((input) => {
        // The placeholder's width in the field's own font, against the room the field gives it.
        const probe = document.createElement('span');
        const style = getComputedStyle(input);
        probe.style.font = style.font;
        probe.style.whiteSpace = 'pre';
        probe.style.position = 'absolute';
        probe.textContent = input.placeholder;
        document.body.append(probe);
        const needed = probe.getBoundingClientRect().width;
        probe.remove();
        const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { needed, room, overflow: style.textOverflow, title: input.title, placeholder: input.placeholder };
      });
      if (search.needed > search.room + 1) {
        assert.equal(search.overflow, 'ellipsis', `the search placeholder is cut mid-word: ${JSON.stringify(search)}`);
        assert.equal(search.title, search.placeholder);
      }
      await shot(page, `sizes-${label}-explorer`);

      // The trash view: no sideways scrolling, both buttons of every row inside the window,
      // "更新" on one line, the long name cut with its title.
      await page.click('#trash-link');
      await page.waitForFunction(() => document.querySelectorAll('#trash-body .org-member-name').length === 2);
      const trash = await page.evaluate(() => {
        const wrap = document.querySelector('#trash-view .admin-table-wrap');
        const view = document.getElementById('trash-view');
        return {
          wrap: [wrap.scrollWidth, wrap.clientWidth],
          view: [view.scrollWidth, view.clientWidth],
          buttons: [...document.querySelectorAll('#trash-body .trash-restore, #trash-body .trash-permanent')].map((b) => {
            const r = b.getBoundingClientRect();
            return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
          }),
        };
      });
      assert.ok(trash.wrap[0] <= trash.wrap[1], `the trash table scrolls sideways: ${trash.wrap}`);
      assert.ok(trash.view[0] <= trash.view[1], `the trash view scrolls sideways: ${trash.view}`);
      assert.equal(trash.buttons.length, 4);
      for (const b of trash.buttons) {
        assert.ok(b.left >= 0 && b.right <= width, `a row button lies outside the window: ${JSON.stringify(b)}`);
      }
      // The header's buttons in one row, each text on one line: "更新" does not wrap below.
      const tops = await page.locator('#trash-view .page-actions .btn').evaluateAll((els) => els.map((b) => Math.round(b.getBoundingClientRect().top)));
      assert.equal(new Set(tops).size, 1, `"更新" wraps onto another line: tops ${tops}`);
      for (const id of ['trash-restore-all-btn', 'trash-empty-btn', 'trash-refresh-btn']) {
        assert.equal(await lineCount(page, `#${id}`), 1, `${id} wraps`);
      }
      const trashCut = await cutTexts(page, ['#trash-body .org-member-name']);
      assert.ok(trashCut.some((c) => c.text === LONG), 'the long trash name should be cut here');
      for (const c of trashCut) {
        assert.equal(c.overflow, 'ellipsis', c.text);
        assert.ok(c.title.endsWith(`/${c.text}`), `the cut trash name carries no full title: ${c.title}`);
      }
      await shot(page, `sizes-${label}-trash`);

      // The settings dialog and the transfer panel with a long name, over the explorer.
      await page.click('.sidebar-nav a[data-page="explorer"]');
      await page.click('#settings-link');
      await page.locator('#settings-overlay').waitFor();
      await page.waitForFunction(() => document.getElementById('set-app-version').textContent !== '');
      const settings = await page.locator('#settings-overlay .modal, #settings-overlay [role="dialog"]').first().boundingBox();
      assert.ok(settings.x >= 0 && settings.x + settings.width <= width, JSON.stringify(settings));
      await shot(page, `sizes-${label}-settings`);
      await page.click('#settings-cancel');

      await page.evaluate((name) => window.__CINDERVALE__.__emit('transfer', {
        id: `dl-${name}`, name, kind: 'download', done: 1024, total: 4096, state: 'running', message: null,
        filesDone: 0, filesTotal: 1, elapsed: 0.5,
      }), LONG);
      await page.locator('#upload-progress').waitFor();
      const panelBox = await page.locator('#upload-progress').boundingBox();
      assert.ok(panelBox.x >= 0 && panelBox.x + panelBox.width <= width, JSON.stringify(panelBox));
      assertYielding(await cutTexts(page, ['#up-file-name']));
      await shot(page, `sizes-${label}-transfer-panel`);
      assert.deepEqual(page.problems, []);
    });
  }
});
