// The development host's transport of the bridge: calls are POST /invoke with the page's token
// (from the address, else kept from an earlier load of this tab), events and the scripts the core
// evaluates in the window arrive on one EventSource. A script is loaded as a script element from
// /__eval/, since the page's policy forbids eval. The expression's value is the bridge's send
// function; the answer's value is read from the reply's bytes once. These comment lines are not
// part of the script the host injects.
(() => {
  const token = new URLSearchParams(location.search).get('token') || sessionStorage.getItem('cv-token') || '';
  if (token) sessionStorage.setItem('cv-token', token);
  const source = new EventSource('/events?token=' + encodeURIComponent(token));
  source.onmessage = (m) => {
    let msg; try { msg = JSON.parse(m.data); } catch (e) { return; }
    if (msg.script_id !== undefined) {
      const s = document.createElement('script');
      s.src = '/__eval/' + encodeURIComponent(msg.script_id) + '.js?token=' + encodeURIComponent(token);
      s.async = false;
      document.head.append(s);
      return;
    }
    window.__CINDERVALE__ && window.__CINDERVALE__.__emit(msg.event, msg.payload);
  };
  return (cmd, argsText) => fetch('/invoke', {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: '{"cmd":' + JSON.stringify(cmd) + ',"args":' + argsText + '}',
    }).then((r) => r.json()).then((r) => {
      if ('error' in r) throw r.error;
      return r.ok;
    });
})()
