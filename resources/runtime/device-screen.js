// Where the simulated screen is in the window. The runtime page lies over the native device frame,
// which draws the device's body: the page computes the frame the native view would lay out (the
// same art, reserve and rules), reports it at rest through tarvoFrame (the frame page messages) and,
// once the native view has taken it over, knows exactly where the screen is. Everything outside
// the screen stays transparent, so the body shows; native surfaces go over the screen, clipped to
// its rounded corners.
//
// tarvoDeviceScreen.follow(onScreen) calls onScreen(screen) with the screen's rectangle in page
// points { x, y, width, height, radius: [4 corners], points: [width, height] in device points,
// adopted } now and whenever the window changes size; nothing when the frame art is unreachable.
globalThis.tarvoDeviceScreen = (() => {
  const trunc64 = (v) => Math.trunc(v * 64) / 64;
  const round64 = (v) => Math.sign(v) * Math.round(Math.abs(v) * 64) / 64;
  const pixelSnap = (v, s) => Math.fround(Math.floor(v * s + 0.5) / s);
  const centerOffset = (available, needed) => {
    const n = Math.sign((trunc64(available) - needed) * 64) * Math.round(Math.abs((trunc64(available) - needed) * 64));
    return n >= -1 ? Math.trunc(n / 2) / 64 : 0;
  };

  // The device as the window shows it: the model from the desktop's seed (else the art's default),
  // bezels from the desktop's chrome, landscape when the window is wider than tall.
  let bezels = globalThis.tarvoDesktopSeed?.chrome?.showBezels !== false;
  const model = (art) => {
    const wanted = globalThis.tarvoDesktopSeed?.windowSettings?.deviceModel;
    return typeof wanted === 'string' && art.devices[wanted] ? wanted : art.defaultDevice;
  };

  // The native layout's placement of a pose in a view of the given size (with the art's reserve).
  const placement = (art, pose, width, height) => {
    const r = art.reserve;
    let scale = Math.min((width - r.leftPad - r.rightPad) / pose.width, (height - r.topPad - r.bottomPad) / pose.height);
    if (scale < art.minScale) scale = art.minScale;
    const neededWidth = trunc64(r.leftPad + pose.width * scale + r.rightPad);
    const neededHeight = trunc64(r.topPad + pose.height * scale + r.bottomPad);
    return { layout: [centerOffset(width, neededWidth), centerOffset(height, neededHeight)],
             translate: [r.leftPad, r.topPad], offset: [0, 0], scale };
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
      const side = width > height ? 'landscape-left' : 'portrait';
      const key = `${bezels ? 'bezels' : 'bare'}:${side}`;
      const pose = art.devices[name]?.poses?.[key] || art.devices[name]?.poses?.[`${bezels ? 'bezels' : 'bare'}:portrait`];
      if (!pose) return;
      const p = placement(art, pose, width, height);
      const frame = { type: 'frame', sequence: ++sequence, model: name, bezels, pose: key.split(':')[1], rest: true,
                      posture: null, size: [trunc64(pose.width), trunc64(pose.height)],
                      layout: p.layout.map(round64), translate: p.translate, offset: p.offset, scale: p.scale,
                      viewport: [width, height] };
      const mine = sequence;
      const adopted = globalThis.tarvoFrame ? await globalThis.tarvoFrame.post(frame) : false;
      // A newer report (the window changed meanwhile) decides.
      if (mine !== sequence) return;
      const screen = placed(p, pose.screen, devicePixelRatio || 1);
      onScreen({ ...screen, radius: pose.screen.radii.slice(0, 4).map((r) => trunc64(r) * p.scale),
                 points: [pose.screen.width, pose.screen.height], adopted });
    };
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
