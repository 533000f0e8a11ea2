// The page side of the desktop bridge. The desktop calls tarvoDesktop.emit(name, value) for every
// event and tarvoDesktop.action(name, payload) for the menu actions it leaves to the page. Page
// code listens with tarvoDesktop.on(name, listener) / onAction(listener), or to the window events
// "tarvo-desktop-event" and "tarvo-desktop-action" (detail {name, value} or {name, payload}).
(() => {
  const listeners = new Map();
  const actionListeners = new Set();
  const report = (error) => { setTimeout(() => { throw error; }); };

  const notify = (set, ...args) => {
    for (const listener of [...(set || [])]) {
      try { listener(...args); } catch (error) { report(error); }
    }
  };

  globalThis.tarvoDesktop = Object.freeze({
    emit(name, value) {
      notify(listeners.get(name), value);
      notify(listeners.get('*'), name, value);
      window.dispatchEvent(new CustomEvent('tarvo-desktop-event', { detail: { name, value } }));
    },
    action(name, payload) {
      notify(actionListeners, name, payload);
      window.dispatchEvent(new CustomEvent('tarvo-desktop-action', { detail: { name, payload } }));
    },
    // Returns a function that removes the listener. The name '*' receives (name, value) of every event.
    on(name, listener) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(listener);
      return () => listeners.get(name).delete(listener);
    },
    onAction(listener) {
      actionListeners.add(listener);
      return () => actionListeners.delete(listener);
    },
  });
})();
