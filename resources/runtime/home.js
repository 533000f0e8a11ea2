// The runtime page's home-screen realm (after home-text.js and home-scene.js): instantiates the
// rendering module, builds the home screen through its exports and runs the module's native
// frame once per display frame into native surface 3, which the page shows over itself. The page
// hands it the icons' and the font's files (the module decodes them) and the screen's taps.
(() => {
  const tell = (message) => __native.post('w', 0, JSON.stringify(message));
  const log = (text) => __native.log('error', `[home] ${text}`);
  const surfaceId = 3;
  const aot = __native.aot;
  if (!aot || typeof __native.surfaceBuffer !== 'function') {
    log('the rendering module or native surface buffers are not available in this realm');
    return;
  }

  const module = aot.module('render');
  const bindings = __tarvoRenderBindings.create();
  let m = null, stderr = '';
  const mem = () => aot.memoryBuffer(m.memory);
  const given = {
    tarvo_bind: bindings.imports,
    env: {
      abort: () => log('the module aborted'),
      emscripten_notify_memory_growth: () => {},
      tarvo_layout_js_fail: (at) => {
        const bytes = new Uint8Array(mem());
        let end = at;
        while (bytes[end]) end++;
        throw new Error(__native.utf8Decode(bytes.slice(at, end)));
      },
      // The frame is drawn: the surface's handed buffer is shown.
      tarvo_frame_present_js: () => (__native.surfacePresent(surfaceId) ? 1 : 0),
      // After each surface the walk has listed the images it painted; nothing here waits on
      // them, so the list is emptied for the next surface (else it grows frame after frame).
      tarvo_frame_painted_images_js: () => {
        const at = m._tarvo_walk_painted_images();
        if (at) new Int32Array(mem(), at, 1)[0] = 0;
      },
      // The walk asks for a leaf it has not got (or that went stale): the scene sets it.
      tarvo_walk_leaf: (slot, x, y, w, h) => (scene ? scene.leaf(slot, w, h) : 0),
    },
    wasi_snapshot_preview1: {
      fd_write: (fd, iovs, count, out) => {
        const view = new DataView(mem());
        let total = 0;
        for (let i = 0; i < count; i++) {
          const at = view.getUint32(iovs + 8 * i, true), length = view.getUint32(iovs + 8 * i + 4, true);
          stderr += __native.utf8Decode(new Uint8Array(mem()).slice(at, at + length));
          total += length;
        }
        view.setUint32(out, total, true);
        if (stderr.includes('\n')) { log(stderr.trimEnd()); stderr = ''; }
        return 0;
      },
    },
  };
  // Imports the home screen does not use answer "nothing": script leaves, traces, and the
  // walk's requests to record a host again (the rows' hosts are stamped for the frames' scale
  // whenever the frames are made, so their content stays valid).
  for (const entry of JSON.parse(aot.imports(module))) {
    if (entry.kind !== 'function') continue;
    const group = given[entry.module] = given[entry.module] || {};
    if (!(entry.name in group)) group[entry.name] = () => 0;
  }
  m = aot.instantiate(module, given);
  bindings.attach(m);
  m.___wasm_call_ctors();

  // The page tells its size in points and the device pixels a point takes where it shows the
  // screen; the screen is built for the size and drawn at that scale (at most 2), so a small grid
  // cell draws small frames instead of a phone's worth of pixels that it only scales down.
  let scene = null, width = 0, height = 0, scale = 2, frames = null, drawing = true, shown = false, presented = 0;
  let text = null, icons = null, clock = null, drag = null, tracing = false, hosts = true, moves = 0;
  // The user's own apps, first in the grid: { name, image (decoded, or null for a plain tile), own }.
  let ownApps = [];
  const start = Date.now();
  // Frames are asked for only while something changes. Once a frame leaves nothing moving (no
  // finger on the screen, nothing left to paint, the scroll indicator at rest) the display link
  // is let go, and a timer asks for the frame at which the scene next changes by itself (the
  // clock icon's next animation frame, the next minute): the frames between draw nothing.
  let framePending = false, wakeTimer = 0;
  const askFrame = () => {
    if (wakeTimer) clearTimeout(wakeTimer);
    wakeTimer = 0;
    if (framePending || !drawing) return;
    framePending = true;
    requestAnimationFrame(frame);
  };
  const moving = (status) => !frames || (status !== 8 && status !== 9) || drag !== null || frames.surface()[20] !== 0;
  // The scroll indicator holds a second after the grid last moved, then fades for at most half a
  // second: from then until the fade is over it is drawn on every frame.
  const indicatorChange = (now) => {
    const fadeAt = m._tarvo_scroll_indicator_fade_at(scene.scroll);
    return fadeAt + 500 > now ? Math.max(now, fadeAt) : Infinity;
  };
  const rest = (status) => {
    if (moving(status)) return askFrame();
    const now = Date.now() - start;
    const next = Math.min(scene.nextChange(now), indicatorChange(now));
    const delay = Math.max(0, Math.ceil(next - now));
    if (delay === 0) return askFrame();
    if (delay < Infinity) wakeTimer = setTimeout(() => { wakeTimer = 0; askFrame(); }, delay);
  };
  const frame = () => {
    framePending = false;
    if (!drawing) return;
    let status = -1;
    // The surface's two buffers take turns: each is painted whole the first time it is handed
    // out, afterwards only where the frames since it was last shown changed.
    if (__native.surfaceBuffer(surfaceId, width, height)) {
      const canvas = m._tarvo_frame_surface_wrap(surfaceId, width, height);
      if (canvas) {
        if (!frames) frames = tarvoHomeFrames(m, mem, scene, { canvas, scale });
        frames.target(canvas);
        const surface = frames.surface();
        surface[19] = presented < 2 ? 1 : 0;
        if (presented < 2) surface[20] = 1;
        const stepStart = Date.now();
        status = frames.step(stepStart - start);
        const stepTime = Date.now() - stepStart;
        if (status === 9) presented++;
        if (status === 9 && tracing) {
          // The frame's trace: the hosts the walk drew again by translation only, those made ready
          // after it, how far the grid is scrolled (points), the frame's time in milliseconds
          // (layout, walk, raster and present), and the damage it repainted (the pass's damage,
          // surface pixels), "whole" or "none".
          const moved = m._tarvo_walk_host_moves() - moves;
          moves += moved;
          m._tarvo_damage_read(frames.accumulator, 6);
          const [valid, left, top, right, bottom] = new Float64Array(mem(), m._tarvo_damage_out(), 5);
          const whole = left <= 0 && top <= 0 && right >= width && bottom >= height;
          const damage = !valid ? 'none' : whole ? 'whole' : [left, top, right, bottom].map(Math.round).join(' ');
          log(`frame ${presented} hosts moved ${moved} prewarmed ${frames.prewarmed()} scroll ${scene.scrollY()} ` +
              `ms ${stepTime} damage ${damage}`);
        }
        // What glass kept for the surface (its blur scratch surfaces) goes with it.
        m._tarvo_glass_blur_dispose(frames.surface()[6]);
        m._tarvo_frame_surface_release(canvas);
        if (status === 9 && !shown) {
          shown = true;
          tell({ type: 'home', surface: surfaceId, width: scene.width, height: scene.height });
        } else if (status !== 9 && status !== 8) {
          log(`frame status ${status}`);
        }
      }
    }
    rest(status);
  };

  // The screen follows the page's size: a grid cell, for one, shrinks as cells are added. The
  // scene is built again for the new size and both buffers are painted whole again.
  // Whatever the page says may change the screen: a frame is asked for after each message.
  globalThis.onmessage = (message) => {
    heard(message);
    if (scene) askFrame();
  };
  const heard = ({ data }) => {
    if (!data) return;
    if (data.type === 'assets' && !text) {
      // The icons and the font, decoded and registered by the module.
      try {
        text = tarvoHomeText(m, mem, bindings, data.fonts.map((font) => __native.b64decode(font)));
        const bytes = __native.b64decode(data.icons);
        const at = m._malloc(bytes.length);
        new Uint8Array(mem(), at, bytes.length).set(bytes);
        icons = bindings.object._decodeImage(at, bytes.length);
        m._free(at);
        if (!icons) throw new Error('icons the module cannot decode');
        // The module's player table, then the clock app's animation (the screen shows a still icon without it).
        clock = m._tarvo_skottie_install(m.tarvo_skottie_abi()) === 1 ? bindings.object.MakeAnimation(data.clock) : null;
        if (!clock) log('the clock icon\'s animation did not load');
      } catch (error) {
        log(`the home screen's content: ${error.message}`);
        text = icons = null;
      }
    } else if (data.type === 'apps' && Array.isArray(data.apps) && !scene) {
      // Each icon's file is decoded by the module as the strip is; one it cannot decode leaves a
      // plain tile.
      ownApps = data.apps.map(({ name, icon }) => {
        let image = null;
        if (typeof icon === 'string' && icon) {
          try {
            const bytes = __native.b64decode(icon);
            const at = m._malloc(bytes.length);
            new Uint8Array(mem(), at, bytes.length).set(bytes);
            image = bindings.object._decodeImage(at, bytes.length) || null;
            m._free(at);
          } catch (error) {
            image = null;
          }
          if (!image) log(`the icon of ${name} cannot be decoded; it shows as a plain tile`);
        }
        return { name: String(name), image, own: true };
      });
    } else if (data.type === 'touch' && scene) {
      // A touch on the card taps it; a finger moved on the screen drags the grid.
      scene.tap(data.x, data.y, Date.now() - start);
      drag = { x: data.x, y: data.y, from: scene.scrollY(), app: scene.appAt(data.x, data.y), moved: false };
    } else if (data.type === 'drag' && drag && frames) {
      if (Math.hypot(data.x - drag.x, data.y - drag.y) > 8) drag.moved = true;
      frames.scrollTo(drag.from - (data.y - drag.y), Date.now() - start);
    } else if (data.type === 'release') {
      // In the trace: the finger's moves before it were all handed to the frames.
      if (tracing) log('release');
      // A finger lifted where it went down, on an icon of the user's, opens that app.
      if (drag && !drag.moved && drag.app >= 0 && drag.app < ownApps.length &&
          Math.hypot(data.x - drag.x, data.y - drag.y) <= 8) {
        tell({ type: 'open', app: drag.app });
      }
      drag = null;
    } else if (data.type === 'trace') {
      tracing = data.on === true;
    } else if (data.type === 'hosts' && !scene) {
      // The grid's rows as compositor hosts (the default) or as plain boxes.
      hosts = data.on !== false;
    } else if (data.type === 'size' && data.width > 0 && data.height > 0) {
      // Eighths of a pixel per point: a cell resized by a few pixels keeps its frames.
      const wanted = data.scale > 0 ? Math.min(2, Math.max(0.25, Math.ceil(data.scale * 8) / 8)) : 2;
      const sameSize = scene && scene.width === data.width && scene.height === data.height;
      if (sameSize && wanted === scale) return;
      const first = !scene;
      if (frames) m._tarvo_damage_dispose(frames.accumulator);
      frames = null;
      presented = 0;
      scale = wanted;
      if (!sameSize) {
        // The module keeps each slot's leaf (a name's paragraph, an icon, a picture) until it is
        // dropped, and the new scene reuses the old one's slots: without the drop a slot would
        // go on drawing the old scene's leaf, a paragraph that is freed below (the name missing,
        // or another name whose paragraph took its memory). Dropped while the old scene is still
        // the module's, the new scene's leaves are asked for afresh.
        const old = scene;
        if (old) old.dropLeaves();
        const content = text ? { text, icons, clock, get scale() { return scale; }, now: () => Date.now() } : null;
        const apps = ownApps.length ? [...ownApps, ...tarvoHomeApps.builtIn.map((name) => ({ name }))] : null;
        scene = tarvoHomeScene(m, mem, { width: data.width, height: data.height, content, hosts, apps });
        if (old) old.dispose();
        m._tarvo_scroll_indicator_event(scene.scroll, 2, 0);
        // The page keeps where everything is, for whoever checks the layout.
        const layout = scene.layout();
        if (layout) tell({ type: 'layout', layout });
      }
      width = Math.round(scene.width * scale);
      height = Math.round(scene.height * scale);
      if (first) askFrame();
    } else if (data.type === 'stop' && drawing) {
      drawing = false;
      tell({ type: 'drop', surfaces: [surfaceId] });
    }
  };
})();
