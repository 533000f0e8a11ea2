// The realm's entry points, called by the realm host, with timers and animation frames
// built on __native. Messages reach `onmessage`, worker messages `onworkermessage`, shared
// memory wake-ups `onwoke`.
(() => {
  const native = globalThis.__native;
  const timers = new Map();
  let nextTimer = 1;
  let frameCallbacks = [];
  let nextFrame = 1;

  globalThis.setTimeout = (callback, ms = 0, ...args) => {
    const id = nextTimer++;
    timers.set(id, () => callback(...args));
    native.setTimer(id, Number(ms) || 0);
    return id;
  };
  globalThis.clearTimeout = (id) => {
    timers.delete(id);
    native.clearTimer(id);
  };
  globalThis.requestAnimationFrame = (callback) => {
    const id = nextFrame++;
    frameCallbacks.push({ id, callback });
    native.requestFrame();
    return id;
  };
  globalThis.cancelAnimationFrame = (id) => {
    frameCallbacks = frameCallbacks.filter((entry) => entry.id !== id);
  };

  const call = (name, ...args) => {
    const handler = globalThis[name];
    if (typeof handler === 'function') handler(...args);
  };

  globalThis.__tarvoRealm = {
    fireTimer(id) {
      const callback = timers.get(id);
      timers.delete(id);
      if (callback) callback();
    },
    frame(time) {
      const due = frameCallbacks;
      frameCallbacks = [];
      for (const { callback } of due) callback(time);
      return frameCallbacks.length > 0;
    },
    deliver(kind, ident, json, buffers, origin) {
      call('onmessage', { kind, ident, data: JSON.parse(json), buffers, origin });
    },
    workerMessage(workerId, json, buffers, kind) {
      call('onworkermessage', { workerId, data: JSON.parse(json), buffers, kind });
    },
    woke(tokens) {
      call('onwoke', tokens);
    },
    reportError(error) {
      native.log('error', error && error.stack ? `${error}\n${error.stack}` : String(error));
    },
    // Entries given inline as "data:text/javascript,<source>" run here; loading any other
    // URL is the module loader's work.
    importEntry(url) {
      const inline = /^data:(?:text|application)\/javascript(;[^,]*)?,/.exec(url);
      if (!inline) return Promise.reject(new Error(`cannot load entry ${url}`));
      try {
        const body = url.slice(inline[0].length);
        (0, eval)(inline[1] === ';base64' ? native.utf8Decode(native.b64decode(body)) : decodeURIComponent(body));
        return Promise.resolve();
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
})();
