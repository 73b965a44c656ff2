// The GTK shell's transport of the bridge: a call is a message to the WebKit message handler
// __CV_HANDLER__ with the command, its argument text and the bridge's key __CV_KEY__ (a JSON
// string); the handler's reply is the answer's JSON text, its error the error text. These comment
// lines are not part of the script the shell injects.
((handler, key) => (cmd, args) => handler.postMessage({ cmd, args, key }).catch((e) => { throw (e instanceof Error ? e.message : String(e)); }))(window.webkit.messageHandlers.__CV_HANDLER__, __CV_KEY__)
