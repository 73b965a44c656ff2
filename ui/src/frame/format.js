// Texts the page builds from values: any value as text, sizes, dates, extensions, cache stamps,
// escaped markup and host names. Pure functions, no DOM.

// The value as text: '' for undefined and null, String(value) for everything else.
export const asText = (value) => (value === undefined || value === null ? '' : String(value));

// The value when it is a string, '' for anything else.
export const stringOrEmpty = (value) => (typeof value === 'string' ? value : '');

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// "1.5 KB", "146 KB", "500 B"; a missing, zero or non-numeric count reads "0 B".
export function formatSize(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes === 0) return '0 B';
  let n = bytes;
  let unit = 0;
  while (n >= 1024 && unit < SIZE_UNITS.length - 1) {
    n /= 1024;
    unit += 1;
  }
  const number = unit > 0 && n < 100 ? n.toFixed(1) : String(Math.round(n));
  return `${number} ${SIZE_UNITS[unit]}`;
}

const two = (n) => String(n).padStart(2, '0');

// Local time as "2024/03/05 09:07"; empty for a missing or unparsable date.
export function formatDate(text) {
  if (text === undefined || text === null || text === '') return '';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '';
  return `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}`;
}

// The lower-cased text after the last "." (the whole name when it has none).
export function extOf(name) {
  const text = asText(name);
  const dot = text.lastIndexOf('.');
  return (dot < 0 ? text : text.slice(dot + 1)).toLowerCase();
}

// Size and date of an entry, so that a changed remote file gets fresh cached copies.
export function stampOf(entry) {
  const size = entry?.size ?? 0;
  const modified = entry?.last_modified ?? '';
  return `${size}-${modified}`;
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// The value as text that is safe inside markup and attribute values.
export function escapeHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// The host of an address, with its port whenever the address gives one ("https://h:443" reads
// "h:443": URL's own host drops a scheme's default port); empty when it does not parse. URL
// checks the address and writes the host name (lower case, no user or password); the port is
// read from the address as typed.
export function hostOf(address) {
  if (typeof address !== 'string') return '';
  const typed = address.trim();
  let url;
  try {
    url = new URL(typed);
  } catch {
    return '';
  }
  if (url.hostname === '') return '';
  const authority = /^[a-z][a-z0-9+.-]*:[/\\]*([^/?#\\]*)/i.exec(typed)?.[1] ?? '';
  const port = /:(\d+)$/.exec(authority.slice(authority.lastIndexOf('@') + 1))?.[1];
  return port === undefined ? url.hostname : `${url.hostname}:${Number(port)}`;
}

// The text of a rejection: commands reject with their error text.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error === undefined || error === null) return '';
  return String(error);
}

// A failure's text after the page's `prefix` ("…できませんでした: "), unless the text's own first
// clause already says so: the core names what failed itself ("既定のアプリで開けませんでした: …"),
// and saying it twice only pushes the reason out of the notice.
export function withPrefix(prefix, error) {
  const text = errorText(error);
  const cut = text.indexOf(': ');
  if (cut >= 0 && text.slice(0, cut + 2).endsWith(prefix)) return text;
  return `${prefix}${text}`;
}
