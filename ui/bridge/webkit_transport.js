// The GTK shell's transport of the bridge: a call is a message to the WebKit message handler
// __CV_HANDLER__ with the command, its argument text and the bridge's key __CV_KEY__ (a JSON
// string). The handler's reply is the answer's JSON text, or for a large answer {fetch: address}:
// a one-time address of the page's own scheme whose bytes are the answer's JSON. Its error is the
// error text. fetch is taken as the bridge is made, so no later script of the page sees the
// answers. These comment lines are not part of the script the shell injects.
((handler, key, fetchOnce) => (cmd, args) => handler.postMessage({ cmd, args, key }).then((reply) => {
  if (typeof reply === 'string') return reply === '' ? null : JSON.parse(reply);
  return fetchOnce(reply.fetch, { cache: 'no-store' }).then((r) => (r.ok ? r.json() : Promise.reject('the answer is gone')));
}).catch((e) => { throw (e instanceof Error ? e.message : String(e)); }))(window.webkit.messageHandlers.__CV_HANDLER__, __CV_KEY__, window.fetch.bind(window))
