// Where the simulated screen is in the window. The runtime page lies over the native device frame,
// which draws the device's body: the page computes the frame the native view would lay out (the
// same art, reserve and rules), reports it at rest through tarvoFrame (the frame page messages) and,
// once the native view has taken it over, knows exactly where the screen is. Everything outside
// the screen stays transparent, so the body shows; native surfaces go over the screen, clipped to
// its rounded corners.
//
// The device the window shows (model, orientation, posture) is the page's to know: the seed says
// how the window opened, the launch address may name an orientation, and every later change goes
// through the desktop bridge's "device", "orientation" and "posture" methods, which this script
// watches (the page's own calls and anyone else's). An opened foldable is drawn in the art's
// "book" pose ("laptop" when turned), which the native frame takes over like any other pose.
//
// tarvoDeviceScreen.follow(onScreen) calls onScreen(screen) with the screen's rectangle in page
// points { x, y, width, height, radius: [4 corners], points: [width, height] in device points,
// adopted, device: { model, orientation, posture, pose } } now and whenever the window or the
// device changes; nothing when the frame art is unreachable.
globalThis.tarvoDeviceScreen = (() => {
  const trunc64 = (v) => Math.trunc(v * 64) / 64;
  const round64 = (v) => Math.sign(v) * Math.round(Math.abs(v) * 64) / 64;
  const pixelSnap = (v, s) => Math.fround(Math.floor(v * s + 0.5) / s);
  const centerOffset = (available, needed) => {
    const n = Math.sign((trunc64(available) - needed) * 64) * Math.round(Math.abs((trunc64(available) - needed) * 64));
    return n >= -1 ? Math.trunc(n / 2) / 64 : 0;
  };

  // The device as the window shows it: the model and posture from the desktop's seed (else the
  // art's default, folded), the orientation from the launch address (else from the window's
  // shape), bezels from the desktop's chrome.
  let bezels = globalThis.tarvoDesktopSeed?.chrome?.showBezels !== false;
  const settings = globalThis.tarvoDesktopSeed?.windowSettings || {};
  const query = new URLSearchParams(location.search);
  const device = {
    model: typeof settings.deviceModel === 'string' ? settings.deviceModel : null,
    posture: settings.posture === 'open' ? 'open' : 'closed',
    orientation: ['portrait', 'landscape'].includes(query.get('orientation')) ? query.get('orientation') : null,
  };
  const side = query.get('landscapeSide') === 'right' ? 'right' : 'left';
  const model = (art) => (device.model && art.devices[device.model] ? device.model : art.defaultDevice);
  // The pose key of the device as shown: an opened foldable in its book pose (its laptop pose
  // when turned) when the art has one, else portrait or landscape.
  const poseOf = (art, width, height) => {
    const poses = art.devices[model(art)]?.poses || {};
    const variant = bezels ? 'bezels' : 'bare';
    const landscape = device.orientation ? device.orientation === 'landscape' : width > height;
    const names = [];
    if (device.posture === 'open') names.push(landscape ? 'laptop' : 'book');
    names.push(landscape ? `landscape-${side}` : 'portrait', 'portrait');
    const name = names.find((n) => poses[`${variant}:${n}`]);
    return name ? { name, pose: poses[`${variant}:${name}`] } : null;
  };
  // The desktop's answer to a device-state call says nothing of what it did: a valid value is
  // taken as the window's new state, as the desktop takes it (a new device starts folded and
  // upright). The page records it before the call goes out, so the resize the call causes is
  // already laid out for the new device.
  let changed = () => {}, known = null;
  const invoke = globalThis.tarvoDesktopInvoke;
  if (typeof invoke === 'function') {
    globalThis.tarvoDesktopInvoke = (method, value) => {
      let moved = false;
      // Until the art is in, any device name counts (the art's catalogue is the desktop's).
      const valid = typeof value === 'string' && (!known || known.devices[value]);
      if (method === 'device' && valid && value !== (known ? model(known) : device.model)) {
        Object.assign(device, { model: value, posture: 'closed', orientation: 'portrait' });
        moved = true;
      } else if (method === 'orientation' && (value === 'portrait' || value === 'landscape')) {
        moved = device.orientation !== value;
        device.orientation = value;
      } else if (method === 'posture' && value && typeof value === 'object' &&
                 (value.posture === 'open' || value.posture === 'closed') &&
                 ['boolean', 'number'].includes(typeof value.foldActive)) {
        moved = device.posture !== value.posture;
        device.posture = value.posture;
      }
      const answer = invoke(method, value);
      // The desktop has sized the window by the time it answers; a size that did not change
      // sends no resize, so the frame is reported again here.
      if (moved) Promise.resolve(answer).then(() => changed(), () => changed());
      return answer;
    };
  }

  // A grid cell is its window drawn smaller: the device and its margins shrink together, as far as
  // the cell needs. A window is never smaller than the device at the art's least scale, but a cell
  // of a full grid is, and that floor would push the screen past the cell's edges.
  const inGrid = globalThis.tarvoDesktopSeed?.presentationMode === 'grid';

  // The native layout's placement of a pose in a view of the given size (with the art's reserve;
  // in a grid cell, the reserve scaled with the device).
  const placement = (art, pose, width, height) => {
    const r = art.reserve;
    let scale, left = r.leftPad, top = r.topPad, right = r.rightPad, bottom = r.bottomPad;
    if (inGrid) {
      scale = Math.max(0, Math.min(width / (r.leftPad + pose.width + r.rightPad),
                                   height / (r.topPad + pose.height + r.bottomPad)));
      [left, top, right, bottom] = [left, top, right, bottom].map((pad) => pad * scale);
    } else {
      scale = Math.min((width - r.leftPad - r.rightPad) / pose.width, (height - r.topPad - r.bottomPad) / pose.height);
      if (scale < art.minScale) scale = art.minScale;
    }
    const neededWidth = trunc64(left + pose.width * scale + right);
    const neededHeight = trunc64(top + pose.height * scale + bottom);
    return { layout: [centerOffset(width, neededWidth), centerOffset(height, neededHeight)],
             translate: [left, top], offset: [0, 0], scale };
  };

  // A pose-unit rectangle in page points, as the native view places its layers.
  const placed = (p, rect, b) => {
    const vx = pixelSnap(p.layout[0], b), vy = pixelSnap(p.layout[1], b);
    return { x: p.translate[0] + vx + p.scale * (p.offset[0] + (p.layout[0] - vx)) + p.scale * rect.x,
             y: p.translate[1] + vy + p.scale * (p.offset[1] + (p.layout[1] - vy)) + p.scale * rect.y,
             width: rect.width * p.scale, height: rect.height * p.scale };
  };

  let sequence = 0;
  const follow = async (onScreen) => {
    let art;
    try {
      art = await fetch('frame-art.json').then((response) => response.json());
    } catch (error) {
      console.log(`device screen: no frame art (${error.message})`);
      return;
    }
    const report = async () => {
      const width = innerWidth, height = innerHeight;
      if (!(width > 0 && height > 0)) return;
      const name = model(art);
      const chosen = poseOf(art, width, height);
      if (!chosen) return;
      const { pose } = chosen;
      const p = placement(art, pose, width, height);
      const frame = { type: 'frame', sequence: ++sequence, model: name, bezels, pose: chosen.name, rest: true,
                      posture: null, size: [trunc64(pose.width), trunc64(pose.height)],
                      layout: p.layout.map(round64), translate: p.translate, offset: p.offset, scale: p.scale,
                      viewport: [width, height] };
      const mine = sequence;
      const adopted = globalThis.tarvoFrame ? await globalThis.tarvoFrame.post(frame) : false;
      // A newer report (the window changed meanwhile) decides.
      if (mine !== sequence) return;
      const screen = placed(p, pose.screen, devicePixelRatio || 1);
      onScreen({ ...screen, radius: pose.screen.radii.slice(0, 4).map((r) => trunc64(r) * p.scale),
                 points: [pose.screen.width, pose.screen.height], adopted,
                 device: { model: name, orientation: device.orientation, posture: device.posture, pose: chosen.name } });
    };
    known = art;
    changed = report;
    addEventListener('resize', report);
    globalThis.tarvoDesktop?.on?.('chrome', (chrome) => {
      if (typeof chrome?.showBezels === 'boolean' && chrome.showBezels !== bezels) {
        bezels = chrome.showBezels;
        report();
      }
    });
    report();
  };
  return Object.freeze({ follow });
})();
