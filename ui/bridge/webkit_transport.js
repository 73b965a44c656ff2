// The GTK shell's transport of the bridge: a call is a message to the WebKit message handler
// __CV_HANDLER__ with the command, its argument text and the bridge's key __CV_KEY__ (a JSON
// string). The handler's reply is the answer's JSON text, or for a large answer {fetch: address}:
// a one-time address of the page's own scheme whose bytes are the answer's JSON. Its error is the
// error text. The bytes are read with an XMLHttpRequest as text: WebKit decodes each piece as it
// arrives, where a fetch's body is decoded in one pass after the last piece. The request, its
// methods and JSON.parse are taken as the bridge is made, so no later script of the page sees
// the answers. These comment lines are not part of the script the shell injects.
((handler, key, natives) => {
  const { Request, call, parse, open, send, listen, status, text } = natives;
  const fetchOnce = (address) => new Promise((resolve, reject) => {
    const request = new Request();
    call(listen, request, 'loadend', () => {
      try {
        if (call(status, request) === 200) resolve(parse(call(text, request)));
        else reject('the answer is gone');
      } catch (e) { reject(e); }
    });
    call(open, request, 'GET', address);
    call(send, request);
  });
  return (cmd, args) => handler.postMessage({ cmd, args, key }).then((reply) => {
    if (typeof reply === 'string') return reply === '' ? null : parse(reply);
    return fetchOnce(reply.fetch);
  }).catch((e) => { throw (e instanceof Error ? e.message : String(e)); });
})(window.webkit.messageHandlers.__CV_HANDLER__, __CV_KEY__, ((Request) => {
  const member = (name) => Object.getOwnPropertyDescriptor(Request.prototype, name);
  return {
    Request,
    call: Function.prototype.call.bind(Function.prototype.call),
    parse: JSON.parse,
    open: Request.prototype.open,
    send: Request.prototype.send,
    listen: window.EventTarget.prototype.addEventListener,
    status: member('status').get,
    text: member('responseText').get,
  };
})(window.XMLHttpRequest))
