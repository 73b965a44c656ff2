// What the frame shows: the usage meter's texts and the account label and avatar.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { accountLabel, avatarLetter } from '../../ui/src/frame/app.js';
import { usageView } from '../../ui/src/frame/usage.js';

describe('usageView', () => {
  const cases = [
    ['unlimited quota', 1536, 0,
      { percentText: '∞', barWidth: '0', text: '1.5 KB 使用中', radialText: '∞', dashOffset: 0 }],
    ['missing values', undefined, null,
      { percentText: '∞', barWidth: '0', text: '0 B 使用中', radialText: '∞', dashOffset: 0 }],
    ['a quarter used', 256, 1024,
      { percentText: '25.0%', barWidth: '25%', text: '256 B / 1.0 KB', radialText: '25%', dashOffset: 75 }],
    ['use above the quota', 3 * 1024, 1024,
      { percentText: '100.0%', barWidth: '100%', text: '3.0 KB / 1.0 KB', radialText: '100%', dashOffset: 0 }],
    ['a third rounds in the ring only', 1, 3,
      { percentText: '33.3%', barWidth: `${(1 / 3) * 100}%`, text: '1 B / 3 B', radialText: '33%', dashOffset: 100 - (1 / 3) * 100 }],
  ];
  for (const [name, used, quota, expected] of cases) {
    test(name, () => assert.deepEqual(usageView(used, quota), expected));
  }
});

describe('account label and avatar', () => {
  const cases = [
    [{ name: '山田 太郎', email: 'taro@example.com' }, '山田 太郎', '山'],
    [{ name: '', email: 'taro@example.com' }, 'taro@example.com', 'T'],
    [{ name: null, email: null }, '—', '—'],
    [{}, '—', '—'],
    [{ name: '  bob' }, '  bob', 'B'],
    [{ name: '😀 smile' }, '😀 smile', '😀'],
  ];
  for (const [conn, label, avatar] of cases) {
    test(JSON.stringify(conn), () => {
      assert.equal(accountLabel(conn), label);
      assert.equal(avatarLetter(accountLabel(conn)), avatar);
    });
  }
  test('a blank label gives "?"', () => assert.equal(avatarLetter('   '), '?'));
});
