// What the update tests share: a local update feed whose answer the test sets, a package signed
// with a fresh minisign key and served over loopback HTTPS, and the program file it replaces,
// with the host's switches and environment that point the updater at them.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A local update feed whose answer the test sets: set(status, body). holdNext() makes the next
// request wait and answers the function that lets it be answered.
export async function feedServer(t) {
  let reply = { status: 404, body: '' };
  let hold = null;
  const server = createServer(async (req, res) => {
    const wait = hold;
    hold = null;
    await wait;
    res.writeHead(reply.status, { 'Content-Type': 'application/json' }).end(reply.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  return {
    url: `http://127.0.0.1:${server.address().port}/feed.json`,
    set: (status, feed) => { reply = { status, body: typeof feed === 'string' ? feed : JSON.stringify(feed) }; },
    holdNext: () => {
      let release;
      hold = new Promise((resolve) => { release = resolve; });
      return release;
    },
  };
}

const PLATFORM = `linux-${process.arch === 'arm64' ? 'aarch64' : 'x86_64'}`;
export const feedOf = (version, notes, entry = { url: 'https://127.0.0.1:9/cindervale', signature: 'c2lnbmF0dXJl' }) => ({
  version, notes, pub_date: '2026-12-01T09:00:00Z', platforms: { [PLATFORM]: entry },
});

// A folder of the test's own, gone after it.
export function tempFolder(t, prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// `bytes` as a package signed with a fresh minisign key pair as a release of `version` (the
// trusted comment names it, as the release step writes it), all in `dir`: the public key's file
// and the signature file's text in Base64, as a feed gives it.
function signedPackage(dir, bytes, version) {
  const [file, pubkey, secret] = ['cindervale', 'release.pub', 'release.key'].map((name) => join(dir, name));
  writeFileSync(file, bytes);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pubkey, '-s', secret], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', secret, '-m', file, '-x', `${file}.minisig`, '-t',
    `timestamp:1 file:cindervale version:${version}`],
    { stdio: 'ignore' });
  return { pubkey, signature: readFileSync(`${file}.minisig`).toString('base64') };
}

// A package over loopback HTTPS, its certificate for 127.0.0.1 made in `dir` (the file `ca` is
// what the host is to trust). set(bytes) changes what it serves; holdAfter(n) makes the next
// download stop after n bytes and answers the function that sends the rest.
async function packageServer(t, dir) {
  const [key, cert] = [join(dir, 'tls.key'), join(dir, 'tls.pem')];
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
  { stdio: 'ignore' });
  let bytes = Buffer.alloc(0);
  let hold = null;
  const server = createHttpsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    if (req.url !== '/cindervale') return res.writeHead(404).end();
    const [body, pause] = [bytes, hold];
    hold = null;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    if (!pause) return res.end(body);
    res.write(body.subarray(0, pause.at));
    return pause.released.then(() => res.end(body.subarray(pause.at)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  return {
    url: `https://127.0.0.1:${server.address().port}/cindervale`,
    ca: cert,
    set: (b) => { bytes = b; },
    holdAfter: (at) => {
      let release;
      hold = { at, released: new Promise((resolve) => { release = resolve; }) };
      return release;
    },
  };
}

// A signed package of `bytes` (served, see packageServer), the feed (answering 500 until set),
// the program file it is to replace, and the host's switches (`hostArgs`) and environment
// (`hostEnv`) that point the updater at them. entry is the feed's platform entry of the package,
// signed as a release of `version`.
export async function signedUpdate(t, bytes, version = '99.0.0') {
  const work = tempFolder(t, 'cv-update-');
  const { pubkey, signature } = signedPackage(work, bytes, version);
  const packages = await packageServer(t, work);
  packages.set(bytes);
  const feed = await feedServer(t);
  feed.set(500, '');
  const target = join(tempFolder(t, 'cv-target-'), 'cindervale');
  writeFileSync(target, 'the running program');
  chmodSync(target, 0o755);
  return {
    feed,
    packages,
    target,
    entry: { url: packages.url, signature },
    hostArgs: ['--update-endpoint', feed.url, '--update-pubkey', pubkey, '--update-target', target],
    hostEnv: { SSL_CERT_FILE: packages.ca },
  };
}

// The restart requests the host has seen: [{call: "restart"}, ...].
export const restarts = async (host) => (await fetch(`${host.origin}/test/process`, {
  headers: { Authorization: `Bearer ${host.token}` },
})).json();
