// An app of the user's, opened from the home screen: its page ("devUrl", else "bundleUrl") in an
// embedded native web view that lies exactly over the device's screen, clipped to its rounded
// corners, laid out at the screen's size in points. The page keeps a placeholder frame
// (iframe[data-tarvo-webview]) for it, which the desktop's web-view host backs with the native
// view. The storage the desktop answers for the launch ("home-app-storage") is written into the
// app's document before its own scripts run: "localStorage" entries into its localStorage,
// "secureStore" entries readable through window.tarvoSecureStore.getItem(key).
//
// tarvoHomeAppView.open(app, screen) opens a record of the seed's "personalHomeApps" over the
// screen (a tarvoDeviceScreen rectangle) and answers whether it did; place(screen) follows the
// screen; close() closes the app (Home); opened() gives { name, url, instanceId, rect } or null;
// onChange(listener) is told whenever an app opens or closes.
globalThis.tarvoHomeAppView = (() => {
  const listeners = [];
  let opened = null, sequence = 0;
  const log = (text) => console.log(`home app ${text}`);
  const call = (name, method, value) => (typeof globalThis[name] === 'function'
    ? Promise.resolve(globalThis[name](method, value)) : Promise.reject(new Error('the desktop bridge is missing')));
  const changed = () => { for (const listener of listeners) listener(opened); };

  // The address the app is served from: its development server while it has one, else its bundle.
  const urlOf = (app) => {
    for (const key of ['devUrl', 'bundleUrl']) {
      const text = app?.source?.[key];
      if (typeof text !== 'string') continue;
      try {
        const url = new URL(text);
        if (url.protocol === 'http:' || url.protocol === 'https:') return url.href;
      } catch (error) {
        // Not an address: the next key may hold one.
      }
    }
    return null;
  };

  // Runs in the app's document before its scripts; the values travel as JSON text.
  const storageScript = (entries) => {
    const of = (store) => entries.filter((e) => e && e.store === store && typeof e.key === 'string' &&
                                                typeof e.value === 'string').map((e) => [e.key, e.value]);
    return `const local = ${JSON.stringify(of('localStorage'))};
try { for (const [key, value] of local) localStorage.setItem(key, value); }
catch (error) { console.error('[home app] the storage could not be pre-filled: ' + error); }
const secure = new Map(${JSON.stringify(of('secureStore'))});
if (!('tarvoSecureStore' in window)) Object.defineProperty(window, 'tarvoSecureStore', { value: Object.freeze({
  getItem: (key) => (secure.has(String(key)) ? secure.get(String(key)) : null) }) });`;
  };

  const rectOf = (screen) => ({ x: screen.x, y: screen.y, width: screen.width, height: screen.height });
  const geometry = (instanceId, screen) => {
    const rect = rectOf(screen);
    return { views: [{ instanceId, rect, clip: rect, width: screen.points[0], height: screen.points[1], opacity: 1,
                       masks: [{ rect, radii: screen.radius.length ? screen.radius : [0] }], visible: true }] };
  };
  const place = async (screen) => {
    if (!opened || !screen) return;
    opened.screen = screen;
    Object.assign(opened.frame.style, { left: `${screen.x}px`, top: `${screen.y}px`, width: `${screen.width}px`,
                                        height: `${screen.height}px` });
    await call('tarvoWebViewInvoke', 'webview-geometry', geometry(opened.instanceId, screen))
      .catch((error) => log(`${opened?.app.name}: not placed: ${error?.message || error}`));
  };

  const close = () => {
    if (!opened) return false;
    const { instanceId, frame, app } = opened;
    opened = null;
    ++sequence;
    call('tarvoWebViewInvoke', 'webview-host', { kind: 'detach', instanceId }).catch(() => {});
    frame.remove();
    log(`closed: ${app.name}`);
    changed();
    return true;
  };

  const open = async (app, screen) => {
    close();
    const url = urlOf(app);
    if (!url) {
      log(`${app?.name}: its "source" has no http or https "devUrl" or "bundleUrl"`);
      return false;
    }
    const mine = ++sequence;
    // The storage to pre-fill; an app whose storage cannot be resolved opens without it.
    let entries = [];
    try {
      const answer = await call('tarvoDesktopInvoke', 'home-app-storage', url);
      if (Array.isArray(answer)) entries = answer;
    } catch (error) {
      log(`${app.name}: its storage is not pre-filled: ${error?.message || error}`);
    }
    if (mine !== sequence) return false;
    const instanceId = `home-app-${mine}`;
    const frame = document.createElement('iframe');
    frame.name = instanceId;
    frame.title = app.name;
    frame.dataset.tarvoWebview = instanceId;
    // The native view covers the frame; the frame itself stays invisible and lets touches through.
    Object.assign(frame.style, { position: 'fixed', border: '0', margin: '0', opacity: '0', pointerEvents: 'none' });
    document.body.append(frame);
    opened = { app, url, frame, instanceId, screen };
    try {
      await call('tarvoWebViewInvoke', 'webview-host', { kind: 'attach', instanceId, frameName: instanceId, url,
                                                         beforeKey: 'home-app-storage',
                                                         beforeContent: storageScript(entries) });
    } catch (error) {
      log(`${app.name}: no web view: ${error?.message || error}`);
    }
    if (opened?.instanceId !== instanceId) return false;
    // The host loads the placeholder's navigation in the native view.
    frame.src = url;
    await place(screen);
    if (opened?.instanceId !== instanceId) return false;
    log(`opened: ${app.name} at ${url}`);
    changed();
    return true;
  };

  // A page that cannot be had says so, as a browser would.
  addEventListener('tarvo-webview-load', ({ detail }) => {
    if (!opened || detail?.instanceId !== opened.instanceId) return;
    const result = detail.result || {};
    if (result.kind === 'refused') log(`${opened.app.name}: nothing answers at ${detail.url}`);
    else if (result.kind === 'httpError') log(`${opened.app.name}: ${detail.url} answered ${result.statusCode}`);
  });

  return Object.freeze({
    open,
    place,
    close,
    opened: () => (opened ? { name: opened.app.name, url: opened.url, instanceId: opened.instanceId,
                              rect: opened.screen ? rectOf(opened.screen) : null } : null),
    onChange: (listener) => { listeners.push(listener); },
  });
})();
