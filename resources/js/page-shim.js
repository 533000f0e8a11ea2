// Page side of the compositor: posts "kind|ident|session|json" to the window and
// receives the window's calls on __tarvoWorkerHost. Listeners hear each call as a
// "tarvo-compositor" event on window ({detail: {call, args}}).
(() => {
  if (window.__tarvoCompositor) return;
  // Taken once, here: the engine may collect and remake `webkit.messageHandlers`, and a
  // remade one no longer carries the handler that was defined on it.
  const lookUp = () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvoCompositor;
  const installed = lookUp();
  const handler = () => installed || lookUp();
  const post = (kind, ident, session, json) => {
    const target = handler();
    if (target) target.postMessage(`${kind}|${ident}|${session}|${json}`);
  };
  const url = (route, id, query) => {
    const search = query ? `?${new URLSearchParams(query)}` : '';
    return `tarvo-compositor://host/${encodeURIComponent(route)}/${id}${search}`;
  };
  window.__tarvoCompositor = Object.freeze({ post, url });

  const announce = (call, args) => window.dispatchEvent(new CustomEvent('tarvo-compositor', { detail: { call, args } }));
  const host = window.__tarvoWorkerHost || {};
  host.permissionsState = (s) => { window.__tarvoPermissions = s; announce('permissionsState', { s }); };
  for (const call of ['deliver', 'flush', 'bitmap', 'resized', 'settled', 'notificationPermission', 'notificationEvent']) {
    if (!host[call]) host[call] = (...args) => announce(call, args);
  }
  window.__tarvoWorkerHost = host;
  // The window pushes permission changes to the frames that asked.
  post('permissions', 0, '', location.href);
})();
