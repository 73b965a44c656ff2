// The sign-in screen: the mode (password or app-link token) and kind (personal or organisation)
// switches, the second-factor pane and one sign-in attempt, `submitLogin`.
import { byId, setShown } from '../frame/dom.js';
import { errorText, stringOrEmpty } from '../frame/format.js';
import { commandApi } from '../core/command_api.js';

export const loginState = { mode: 'password', kind: 'personal' };

const SUBMIT_FIELDS = ['in-server', 'in-token', 'in-email', 'in-org', 'in-user', 'in-password', 'in-code'];

// A check of the typed fields that failed: its message alone is shown.
class FieldCheck extends Error {}

const field = (id) => byId(id).value.trim();
const message = (text) => {
  byId('login-msg').textContent = text;
};

function markActive(groupId, attribute, value) {
  for (const seg of byId(groupId).querySelectorAll('.seg')) {
    seg.classList.toggle('active', seg.getAttribute(attribute) === value);
  }
}

function renderTagline() {
  let text = 'セキュアなファイルストレージ';
  if (loginState.mode === 'token') text = 'アプリ連携トークンで接続';
  else if (loginState.kind === 'org') text = '法人向けログイン';
  byId('login-tagline').textContent = text;
}

export function setLoginMode(mode) {
  loginState.mode = mode === 'token' ? 'token' : 'password';
  setShown(byId('pane-password'), loginState.mode === 'password');
  setShown(byId('pane-token'), loginState.mode === 'token');
  markActive('login-mode', 'data-mode', loginState.mode);
  byId('btn-login').textContent = loginState.mode === 'token' ? '接続' : 'ログイン';
  renderTagline();
}

export function setLoginKind(kind) {
  loginState.kind = kind === 'org' ? 'org' : 'personal';
  setShown(byId('fields-personal'), loginState.kind === 'personal');
  setShown(byId('fields-org'), loginState.kind === 'org');
  markActive('login-kind', 'data-kind', loginState.kind);
  renderTagline();
}

// Shows the second-factor pane with the focus on its field, or hides it with the code emptied.
export function setSecondFactor(shown) {
  setShown(byId('pane-2fa'), shown);
  const code = byId('in-code');
  if (shown) code.focus();
  else code.value = '';
}

// The sign-in fields take the stored settings (never the stored credentials).
export function fillLoginFields(settings) {
  byId('in-server').value = stringOrEmpty(settings?.serverUrl);
  byId('in-email').value = stringOrEmpty(settings?.email);
  byId('in-org').value = stringOrEmpty(settings?.orgId);
  byId('in-user').value = stringOrEmpty(settings?.userId);
}

// The sign-in screen after a start without a connection.
export function showLoginScreen(settings) {
  setShown(byId('login'), true);
  const has = (value) => typeof value === 'string' && value !== '';
  if (has(settings?.orgId)) setLoginKind('org');
  if (has(settings?.token) && !has(settings?.cookie)) setLoginMode('token');
  if (!has(settings?.email) && !has(settings?.orgId)) byId('in-email').focus();
}

async function signIn(server) {
  if (loginState.mode === 'token') {
    const token = field('in-token');
    if (!token) throw new FieldCheck('アプリ連携トークンを入力してください');
    return commandApi.connect(server, token);
  }
  const password = byId('in-password').value;
  const code = field('in-code');
  if (loginState.kind === 'org') {
    const orgId = field('in-org');
    const userId = field('in-user');
    if (!orgId || !userId || !password) throw new FieldCheck('所属ID・ユーザーID・パスワードを入力してください');
    return commandApi.loginOrg(server, orgId, userId, password, code);
  }
  const email = field('in-email');
  if (!email || !password) throw new FieldCheck('メールアドレスとパスワードを入力してください');
  return commandApi.loginPassword(server, email, password, code);
}

// The server address and account fields as a sign-in from the screen stores them.
export function typedAccountFields() {
  const org = loginState.mode === 'password' && loginState.kind === 'org';
  return {
    serverUrl: field('in-server'),
    orgId: org ? field('in-org') : '',
    userId: org ? field('in-user') : '',
  };
}

// One sign-in attempt; `onSignedIn(account)` enters the application.
export async function submitLogin(onSignedIn) {
  const server = field('in-server');
  if (!server) {
    message('サーバー URL を入力してください');
    return;
  }
  const button = byId('btn-login');
  button.disabled = true;
  message(loginState.mode === 'token' ? '接続中…' : 'ログイン中…');
  try {
    const account = await signIn(server);
    byId('in-password').value = '';
    setSecondFactor(false);
    message('');
    await onSignedIn(account && typeof account === 'object' ? account : {});
  } catch (e) {
    const text = errorText(e);
    if (!(e instanceof FieldCheck) && text.includes('2FA_REQUIRED')) {
      setSecondFactor(true);
      message('確認コードを入力して、もう一度「ログイン」を押してください');
    } else {
      message(text);
    }
  } finally {
    button.disabled = false;
  }
}

export function wireLogin(onSignedIn) {
  for (const seg of byId('login-mode').querySelectorAll('.seg')) {
    seg.addEventListener('click', () => setLoginMode(seg.getAttribute('data-mode')));
  }
  for (const seg of byId('login-kind').querySelectorAll('.seg')) {
    seg.addEventListener('click', () => setLoginKind(seg.getAttribute('data-kind')));
  }
  byId('btn-login').addEventListener('click', () => submitLogin(onSignedIn));
  // Enter starts a sign-in even while one runs; Enter that ends an input-method composition does not.
  for (const id of SUBMIT_FIELDS) {
    byId(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        submitLogin(onSignedIn);
      }
    });
  }
}

