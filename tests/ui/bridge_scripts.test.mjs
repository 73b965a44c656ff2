// The scripts the shells inject into the page (ui/bridge/), filled in as the shells fill them and
// run in a small fake window: the bridge's calls and events, the development host's transport
// over fetch and an EventSource, the GTK shell's transport over a WebKit message handler, and the
// GTK shell's guard that makes the bridge in the page's own top frame only.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';

const BRIDGE_DIR = new URL('../../ui/bridge/', import.meta.url);

// A script as the build embeds it: the file without its leading comment lines.
const scriptOf = (name) => readFileSync(new URL(`${name}.js`, BRIDGE_DIR), 'utf8').replace(/^(\/\/.*\n)+/, '');

// The placeholders filled as the shells fill them: each stands once; a value goes in without the
// line break that ends it, and a placeholder without a value (null) takes its line along.
function fill(script, values) {
  let s = script;
  for (const [name, value] of Object.entries(values)) {
    assert.equal(s.split(name).length, 2, `${name} should stand once in the script`);
    s = value === null ? s.replace(new RegExp(`^.*${name}.*\\n`, 'm'), '') : s.replace(name, () => value.replace(/\n$/, ''));
  }
  assert.doesNotMatch(s, /__CV_[A-Z_]+__/, 'a placeholder is left');
  return s;
}

// A fresh global object whose `window` is itself, with the given members.
function fakeWindow(members = {}) {
  const context = vm.createContext({ console, ...members });
  vm.runInContext('this.window = this;', context);
  return context;
}

const run = (context, script) => vm.runInContext(script, context);
// A value of the fake window in this test's own realm.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
const settled = (promise) => Promise.resolve(promise).then((value) => ({ value: plain(value) }), (error) => ({ error }));

// The bridge with a transport that records its calls and answers what the test gives.
function bridgeWith({ query = '"?token=t"', answer = () => Promise.resolve('') } = {}) {
  const calls = [];
  const context = fakeWindow({ send: (cmd, argsText) => { calls.push([cmd, argsText]); return answer(cmd, argsText); } });
  run(context, fill(scriptOf('page_bridge'), {
    __CV_TRANSPORT__: 'window.send', __CV_SHELL__: '"headless"', __CV_ASSET_BASE__: '"http://127.0.0.1:9/asset/"',
    __CV_ASSET_QUERY__: query,
  }));
  return { context, calls, bridge: context.__CINDERVALE__ };
}

describe('page bridge', () => {
  test('invoke sends the command and its arguments as JSON text and answers the transport\'s value', async () => {
    const answers = [{ entries: [1, 2] }, null, undefined, 'text'];
    const { bridge, calls } = bridgeWith({ answer: () => Promise.resolve(answers.shift()) });
    assert.deepEqual(await settled(bridge.invoke('list', { path: '/a "b"' })), { value: { entries: [1, 2] } });
    assert.deepEqual(await settled(bridge.invoke('usage')), { value: null });
    assert.deepEqual(await settled(bridge.invoke(7, null)), { value: null });
    assert.deepEqual(await settled(bridge.invoke('name', {})), { value: 'text' });
    assert.deepEqual(calls, [['list', '{"path":"/a \\"b\\""}'], ['usage', '{}'], ['7', 'null'], ['name', '{}']]);
  });

  test('invoke rejects with the error text, and sends nothing for arguments that are no JSON', async () => {
    const { bridge, calls } = bridgeWith({ answer: () => Promise.reject('サーバーに接続できません') });
    assert.deepEqual(await settled(bridge.invoke('list', {})), { error: 'サーバーに接続できません' });
    const circular = {};
    circular.self = circular;
    const refused = await settled(bridge.invoke('save', circular));
    assert.match(refused.error, /^TypeError: .*circular/i);
    assert.match((await settled(bridge.invoke('save', { n: 1n }))).error, /^TypeError: .*BigInt/);
    assert.equal(calls.length, 1);
  });

  test('listen delivers each event to its own handlers until they unlisten; a failing one stops no other', () => {
    const logged = [];
    const { bridge, context } = bridgeWith();
    context.console = { error: (e) => logged.push(String(e)) };
    const got = [];
    bridge.listen('transfer', () => { throw new Error('handler failed'); });
    const stop = bridge.listen('transfer', (p) => got.push(['a', plain(p)]));
    bridge.listen('transfer', (p) => got.push(['b', plain(p)]));
    bridge.listen('other', (p) => got.push(['other', plain(p)]));
    bridge.__emit('transfer', { done: 1 });
    stop();
    bridge.__emit('transfer', { done: 2 });
    bridge.__emit('nobody', {});
    assert.deepEqual(got, [['a', { done: 1 }], ['b', { done: 1 }], ['b', { done: 2 }]]);
    assert.deepEqual(logged, ['Error: handler failed', 'Error: handler failed']);
  });

  test('the bridge is fixed once: frozen, not replaced, and a second injection keeps the first', () => {
    const { bridge, context } = bridgeWith();
    assert.deepEqual([bridge.shell, bridge.assetBase, bridge.assetQuery], ['headless', 'http://127.0.0.1:9/asset/', '?token=t']);
    assert.ok(Object.isFrozen(bridge));
    assert.throws(() => run(context, '"use strict"; window.__CINDERVALE__ = {};'), /read only|read-only/);
    run(context, fill(scriptOf('page_bridge'), {
      __CV_TRANSPORT__: 'null', __CV_SHELL__: '"other"', __CV_ASSET_BASE__: '""', __CV_ASSET_QUERY__: null,
    }));
    assert.equal(context.__CINDERVALE__, bridge);
  });

  test('a shell without an asset query gives the bridge no such member', () => {
    const { bridge } = bridgeWith({ query: null });
    assert.ok(!('assetQuery' in bridge));
    assert.equal(bridge.assetBase, 'http://127.0.0.1:9/asset/');
  });
});

// The development host's page: the bridge on its HTTP transport, with fetch, EventSource, the
// session storage and the document faked.
function hostPage({ search = '?token=abc', kept = null, reply = { ok: null } } = {}) {
  const stored = new Map(kept === null ? [] : [['cv-token', kept]]);
  const page = { fetches: [], sources: [], scripts: [] };
  const context = fakeWindow({
    location: { search },
    URLSearchParams,
    sessionStorage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)) },
    EventSource: class {
      constructor(url) {
        this.url = url;
        page.sources.push(this);
      }
    },
    fetch: (url, init) => {
      page.fetches.push([url, init]);
      return Promise.resolve({ json: () => Promise.resolve(typeof reply === 'function' ? reply() : reply) });
    },
    document: {
      createElement: (tag) => ({ tag }),
      head: { append: (el) => page.scripts.push(el) },
    },
  });
  run(context, fill(scriptOf('page_bridge'), {
    __CV_TRANSPORT__: scriptOf('http_transport'), __CV_SHELL__: '"headless"', __CV_ASSET_BASE__: '"/asset"',
    __CV_ASSET_QUERY__: '"?token=abc"',
  }));
  return { ...page, stored, bridge: context.__CINDERVALE__, message: (data) => page.sources[0].onmessage({ data }) };
}

describe('development host transport', () => {
  test('the token comes from the address, else from an earlier load, and opens the event stream', () => {
    const cases = [
      ['?token=a%20b%26c', null, 'a b&c', '/events?token=a%20b%26c'],
      ['', 'kept', 'kept', '/events?token=kept'],
      ['?token=new', 'kept', 'new', '/events?token=new'],
      ['', null, undefined, '/events?token='],
    ];
    for (const [search, kept, storedAfter, url] of cases) {
      const page = hostPage({ search, kept });
      assert.deepEqual([page.stored.get('cv-token'), page.sources.map((s) => s.url)], [storedAfter, [url]], search);
    }
  });

  test('a call is one POST /invoke with the bearer token, answered by its ok or its error', async () => {
    const replies = [{ ok: { files: ['a'] } }, { ok: null }, { error: '見つかりません' }];
    const page = hostPage({ reply: () => replies.shift() });
    assert.deepEqual(await settled(page.bridge.invoke('list', { path: '/x' })), { value: { files: ['a'] } });
    assert.deepEqual(await settled(page.bridge.invoke('usage')), { value: null });
    assert.deepEqual(await settled(page.bridge.invoke('rename', { name: 'ü"' })), { error: '見つかりません' });
    assert.deepEqual(page.fetches.map(([url, init]) => [url, init.method, plain(init.headers), init.body]), [
      ['/invoke', 'POST', { Authorization: 'Bearer abc', 'Content-Type': 'application/json' }, '{"cmd":"list","args":{"path":"/x"}}'],
      ['/invoke', 'POST', { Authorization: 'Bearer abc', 'Content-Type': 'application/json' }, '{"cmd":"usage","args":{}}'],
      ['/invoke', 'POST', { Authorization: 'Bearer abc', 'Content-Type': 'application/json' }, '{"cmd":"rename","args":{"name":"ü\\""}}'],
    ]);
  });

  test('events reach the listeners, scripts load in order from /__eval/, other data is passed over', () => {
    const page = hostPage({ search: '?token=a/b' });
    const got = [];
    page.bridge.listen('window-resized', (p) => got.push(plain(p)));
    page.message('{"event":"window-resized","payload":{"maximized":true}}');
    page.message('{"script_id":3}');
    page.message('not json');
    page.message('{"event":"window-resized","payload":null}');
    assert.deepEqual(got, [{ maximized: true }, null]);
    assert.deepEqual(page.scripts.map((s) => [s.tag, s.src, s.async]), [['script', '/__eval/3.js?token=a%2Fb', false]]);
  });
});

// The GTK shell's page: its guard around the bridge on the WebKit transport, in a frame of the
// given place, with a message handler that answers as the test says.
// Its XMLHttpRequest answers the bytes of `fetched` by address, once each (404 afterwards).
function gtkPage({ top = true, protocol = 'cindervale:', host = 'localhost', reply = () => Promise.resolve('1'), fetched = {} } = {}) {
  const posted = [];
  const fetches = [];
  const context = fakeWindow({
    location: { protocol, host },
    webkit: { messageHandlers: { cindervale: { postMessage: (m) => { posted.push(plain(m)); return reply(context); } } } },
    serve(method, url) {
      fetches.push([method, url]);
      const text = fetched[url];
      delete fetched[url];
      return text;
    },
  });
  run(context, `
    class EventTarget { addEventListener(type, listener) { (this.listeners ??= []).push([type, listener]); } }
    class XMLHttpRequest extends EventTarget {
      get status() { return this.answer === undefined ? 404 : 200; }
      get responseText() { return this.answer ?? 'Not Found'; }
      open(method, url) { this.method = method; this.url = url; }
      send() {
        const answer = window.serve(this.method, this.url);
        Promise.resolve().then(() => {
          this.answer = answer;
          for (const [type, listener] of this.listeners) if (type === 'loadend') listener();
        });
      }
    }
    window.EventTarget = EventTarget;
    window.XMLHttpRequest = XMLHttpRequest;`);
  if (top) vm.runInContext('this.top = this;', context);
  else context.top = {};
  const transport = fill(scriptOf('webkit_transport'), { __CV_HANDLER__: 'cindervale', __CV_KEY__: '"k3y"' });
  const bridge = fill(scriptOf('page_bridge'), {
    __CV_TRANSPORT__: transport, __CV_SHELL__: '"gtk"', __CV_ASSET_BASE__: '"cindervale-asset://localhost/"',
    __CV_ASSET_QUERY__: null,
  });
  run(context, fill(scriptOf('webkit_guard'), { __CV_PAGE_SCHEME__: 'cindervale', __CV_PAGE_HOST__: 'localhost', __CV_BRIDGE__: bridge }));
  return { posted, fetches, context, bridge: context.__CINDERVALE__ };
}

describe('GTK shell transport and guard', () => {
  test('a call is a message with the command, its argument text and the key; errors become their text', async () => {
    // WebKit rejects with an Error of the page's own realm.
    const replies = [() => Promise.resolve('{"ok":1}'), (page) => Promise.reject(run(page, 'new Error("call refused")')),
      () => Promise.reject(42)];
    const page = gtkPage({ reply: (context) => replies.shift()(context) });
    assert.equal(page.bridge.shell, 'gtk');
    assert.deepEqual(await settled(page.bridge.invoke('plugin:app|name', { a: 1 })), { value: { ok: 1 } });
    assert.deepEqual(await settled(page.bridge.invoke('list')), { error: 'call refused' });
    assert.deepEqual(await settled(page.bridge.invoke('list')), { error: '42' });
    assert.deepEqual(page.posted, [
      { cmd: 'plugin:app|name', args: '{"a":1}', key: 'k3y' },
      { cmd: 'list', args: '{}', key: 'k3y' },
      { cmd: 'list', args: '{}', key: 'k3y' },
    ]);
  });

  test('an answer comes as its JSON text, or as bytes fetched once from the address the reply names', async () => {
    const address = 'cindervale://localhost/__answers/0a1b';
    const broken = 'cindervale://localhost/__answers/2c3d';
    const replies = ['{"files":[{"name":"ü"}]}', '', { fetch: address }, { fetch: address }, '{"broken"', { fetch: broken }];
    const page = gtkPage({
      reply: () => Promise.resolve(replies.shift()),
      fetched: { [address]: '{"folders":[],"rel":"/x"}', [broken]: '{"folders":' },
    });
    // A page script that later replaces what the transport reads with does not see the answers.
    run(page.context, `
      window.seen = [];
      const spy = (name) => function (...args) { window.seen.push(name); throw new Error('replaced'); };
      for (const name of ['open', 'send', 'addEventListener']) XMLHttpRequest.prototype[name] = spy(name);
      EventTarget.prototype.addEventListener = spy('listen');
      for (const name of ['status', 'responseText']) Object.defineProperty(XMLHttpRequest.prototype, name, { get: spy(name) });
      JSON.parse = spy('parse');
      Function.prototype.call = spy('call');
      window.XMLHttpRequest = spy('XMLHttpRequest');`);
    const outcomes = [];
    for (let i = 0; i < 6; i++) outcomes.push(await settled(page.bridge.invoke('list', { path: '/x' })));
    assert.deepEqual(outcomes.slice(0, 4), [
      { value: { files: [{ name: 'ü' }] } }, { value: null }, { value: { folders: [], rel: '/x' } }, { error: 'the answer is gone' },
    ]);
    assert.equal(typeof outcomes[4].error, 'string');
    assert.equal(typeof outcomes[5].error, 'string', 'bytes that are not JSON reject with a text');
    assert.notEqual(outcomes[5].error, 'the answer is gone');
    assert.deepEqual(page.fetches, [['GET', address], ['GET', address], ['GET', broken]]);
    assert.deepEqual(plain(page.context.seen), []);
  });

  test('the bridge is made in the top frame of the page\'s own origin only', () => {
    const cases = [
      [{}, true],
      [{ top: false }, false],
      [{ protocol: 'https:' }, false],
      [{ host: 'localhost:8080' }, false],
      [{ host: 'evil.example' }, false],
    ];
    for (const [place, made] of cases) assert.equal(gtkPage(place).bridge !== undefined, made, JSON.stringify(place));
  });
});
