// What the window frame's buttons, the device menu and the menus ask of the runtime page: the
// desktop leaves these actions to the page (tarvoDesktop.action), and the page carries them out
// through the desktop bridge's device-state and window methods. The page keeps what it asked for,
// so that a second press toggles back, and tells its own parts about it (Home, recording, inspect)
// with the window event "tarvo-device-action".
//
// tarvoDeviceActions.state() gives { orientation, posture, devtools, inspecting, recording,
// recordingStartedAt, inspected, homes } as the page knows them now.
globalThis.tarvoDeviceActions = (() => {
  const invoke = (method, value) => {
    if (typeof globalThis.tarvoDesktopInvoke !== 'function') return Promise.resolve(null);
    return globalThis.tarvoDesktopInvoke(method, value).catch((error) => {
      console.log(`device action: ${method} failed: ${error && error.message}`);
      return null;
    });
  };
  const seedPosture = globalThis.tarvoDesktopSeed?.windowSettings?.posture;
  // The window is as wide as the device it shows plus equal margins: wider than tall is landscape
  // (an opened duo in book posture is a little taller than wide).
  const shownOrientation = () => (innerWidth > innerHeight ? 'landscape' : 'portrait');
  const state = {
    orientation: shownOrientation(),
    posture: seedPosture === 'open' ? 'open' : 'closed',
    devtools: false,
    inspecting: false,
    recording: false,
    recordingStartedAt: null,
    inspected: null,
    homes: 0,
  };
  // Until the window has turned, what was asked decides the next turn; afterwards what it shows.
  let turnAsked = null;
  addEventListener('resize', () => {
    if (turnAsked && shownOrientation() === turnAsked) turnAsked = null;
    if (!turnAsked) state.orientation = shownOrientation();
  });

  const tell = (name, detail = {}) => {
    dispatchEvent(new CustomEvent('tarvo-device-action', { detail: { name, ...detail, state: snapshot() } }));
  };
  const snapshot = () => ({ ...state });

  const orient = (orientation) => {
    if (state.orientation === orientation && !turnAsked) return Promise.resolve(null);
    state.orientation = orientation;
    turnAsked = orientation;
    return invoke('orientation', orientation);
  };
  const posture = (name) => {
    state.posture = name;
    return invoke('posture', { posture: name, foldActive: 0 });
  };

  // Inspect: the element under the pointer is outlined; a click picks it, ends inspecting and
  // opens the developer tools, whose console shows the picked element.
  const outline = document.createElement('div');
  Object.assign(outline.style, { position: 'fixed', pointerEvents: 'none', display: 'none', zIndex: 2147483647,
    outline: '2px solid #2870dc', background: 'rgba(40, 112, 220, 0.18)', boxSizing: 'border-box' });
  const describe = (element) => element.tagName.toLowerCase() + (element.id ? `#${element.id}` : '')
    + [...element.classList].map((name) => `.${name}`).join('');
  const hover = (event) => {
    const element = document.elementFromPoint(event.clientX, event.clientY);
    if (!element || element === outline) return;
    const box = element.getBoundingClientRect();
    Object.assign(outline.style, { display: 'block', left: `${box.left}px`, top: `${box.top}px`,
      width: `${box.width}px`, height: `${box.height}px` });
  };
  const pick = (event) => {
    event.preventDefault();
    event.stopPropagation();
    const element = document.elementFromPoint(event.clientX, event.clientY);
    setInspecting(false);
    if (!element) return;
    state.inspected = describe(element);
    console.log('inspected element', element);
    setDevtools(true);
    tell('inspected', { element: state.inspected });
  };
  const setInspecting = (on) => {
    state.inspecting = on;
    if (on) {
      if (!outline.isConnected) document.documentElement.appendChild(outline);
      addEventListener('pointermove', hover, true);
      addEventListener('click', pick, true);
    } else {
      outline.style.display = 'none';
      removeEventListener('pointermove', hover, true);
      removeEventListener('click', pick, true);
    }
  };
  const setDevtools = (on) => {
    state.devtools = on;
    return invoke('devtools', on);
  };
  globalThis.tarvoDesktop?.on?.('devtools-closed', () => { state.devtools = false; });

  const actions = {
    'rotate-left': () => orient(state.orientation === 'portrait' ? 'landscape' : 'portrait'),
    'rotate-right': () => orient(state.orientation === 'portrait' ? 'landscape' : 'portrait'),
    'toggle-duo-posture': () => posture(state.posture === 'open' ? 'closed' : 'open'),
    // Book: both halves side by side; laptop: the halves one above the other.
    'fold-duo-book': () => posture('open').then(() => orient('portrait')),
    'fold-duo-laptop': () => posture('open').then(() => orient('landscape')),
    // Home closes the app of the user's that is open over the screen, which shows the home screen.
    home: () => {
      state.homes++;
      globalThis.tarvoHomeAppView?.close();
    },
    'toggle-devtools': () => setDevtools(!state.devtools),
    'toggle-inspect': () => setInspecting(!state.inspecting),
    'toggle-recording': () => {
      state.recording = !state.recording;
      state.recordingStartedAt = state.recording ? Date.now() : null;
    },
  };
  const perform = async (name, payload) => {
    const action = actions[name];
    if (!action) return false;
    await action(payload);
    tell(name);
    return true;
  };
  globalThis.tarvoDesktop?.onAction?.((name, payload) => { perform(name, payload); });
  return Object.freeze({ state: snapshot, perform });
})();
