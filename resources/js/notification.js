// The web Notification API over the window's notification centre: permission requests
// ("v"), shown notifications ("n") and closes ("o"), with events back through
// __tarvoWorkerHost.notificationPermission and notificationEvent.
(() => {
  const session = `page-${Math.random().toString(36).slice(2)}`;
  // The handler is taken once (see page-shim.js): a remade `webkit.messageHandlers` lacks it.
  const lookUp = () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvoCompositor;
  const installed = lookUp();
  const send = (kind, ident, json) => {
    const target = installed || lookUp();
    if (target) target.postMessage(`${kind}|${ident}|${session}|${json}`);
  };
  let next = 1;
  const shown = new Map();
  const asked = new Map();
  const stateOf = () => {
    const p = window.__tarvoPermissions && window.__tarvoPermissions.notifications;
    return p === 'prompt' || !p ? 'default' : p;
  };

  class TarvoNotification extends EventTarget {
    static get permission() { return stateOf(); }
    static requestPermission(callback) {
      const ident = next++;
      return new Promise((resolve) => {
        asked.set(ident, (result) => { if (callback) callback(result); resolve(result); });
        send('v', ident, '{}');
      });
    }
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body || '';
      this.tag = options.tag || '';
      this.ident = next++;
      shown.set(this.ident, this);
      const scope = location.origin;
      send('n', this.ident, JSON.stringify({ session, title: this.title,
        options: { tag: this.tag, scope, body: this.body, silent: !!options.silent } }));
    }
    close() { send('o', this.ident, session); }
  }

  const host = window.__tarvoWorkerHost || (window.__tarvoWorkerHost = {});
  const previousPermission = host.notificationPermission;
  host.notificationPermission = (i, s) => {
    const done = asked.get(i);
    asked.delete(i);
    if (done) done(s);
    else if (previousPermission) previousPermission(i, s);
  };
  host.notificationEvent = (i, t) => {
    const notification = shown.get(i);
    if (!notification) return;
    if (t !== 'show') shown.delete(i);
    const event = new Event(t);
    const listener = notification[`on${t}`];
    if (typeof listener === 'function') listener.call(notification, event);
    notification.dispatchEvent(event);
  };
  window.Notification = TarvoNotification;
})();
