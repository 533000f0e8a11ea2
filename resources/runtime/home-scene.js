// The demo home screen, built in a rendering module instance through its exports: a wallpaper,
// a scroll view (with its indicator) holding a flexbox grid of rounded, bordered app tiles, a
// dock, and one tile that springs up and down. Positions come from the module's flexbox layout.
// With content (tarvoHomeText's helpers and the decoded icons) it is the home screen a phone
// shows: a status bar with the time, icons with their names under them, a settings card with a
// switch and a touch ripple above the grid, page dots and icons in a glass dock; no tile springs,
// the clock app's icon plays a Lottie animation.
//
// tarvoHomeScene(m, mem, size) with m the instance's exports, mem() the current buffer of its
// memory and size the screen in points (390 x 844 unless given; shadows: false leaves the
// tiles' and the dock's shadows out; tiles and dockIcons change how many tiles the grid and the
// dock hold, 28 (36 with content) and 4 unless given; content: { text, icons, clock, scale, now } as above, icons the
// decoded strip of the eight icons side by side, clock the clock app's Lottie animation or null, scale the device pixels a
// point takes, now() the wall clock in milliseconds) returns { width, height, tiles, nodes (how many nodes the scene has),
// frame(accumulator, time), nextChange(time), leaf(slot, width, height), tap(x, y, time), scrollY() }: frame moves the
// springing tile to the time (milliseconds) and adds what changed to the accumulator's damage;
// nextChange answers the first time from then on at which frame would change anything by itself;
// leaf sets the leaf of a node the walk asks for; tap touches the screen at (x, y) points;
// appAt(x, y) names the grid app whose icon is there (its index, -1 for none);
// dropLeaves() drops its slots' leaves and glass from the module (before another scene takes the slots);
// layout() answers where everything is at rest (screen points; with content only, else null);
// dispose() frees its buffers. With content the grid's rows are nodes of their own, each a
// compositor host of the module (hosts: false leaves them plain boxes); bindHosts(canvas,
// { appearance, contentTime, scale, time }) stamps them for the frames' walk and binds them to
// their nodes on a canvas of the surface the frames draw into; prewarmHosts(canvas, time), after a
// frame, makes the rows the walk passed by out of sight ready to be drawn and answers how many.
// gridUnderDock (with content, upright) lets the grid's scroll view reach the screen's foot, so
// that the grid scrolls on under the page dots and the glass dock, as an app's content scrolls
// under its glass bars (the benches time that frame beside the shipped one); glassCache: false
// draws the dock's glass without its backdrop cache.
globalThis.tarvoHomeScene = (m, mem, { width = 390, height = 844, shadows = true, tiles: tilesWanted, dockIcons = 4,
                                       content = null, hosts = true, apps = null, gridUnderDock = false,
                                       glassCache = true } = {}) => {
  // With content the grid holds more than a screen's worth: it scrolls within its view, which
  // ends above the page dots and the dock. The grid's apps are the built-in ones unless the caller
  // gives its own list ({ name, image, own }: image, when set, a decoded module image drawn whole
  // as the app's icon; an own app without one is a plain tile of its colour), which is how other
  // apps join the grid.
  const gridApps = content ? (apps || tarvoHomeApps.builtIn.map((name) => ({ name }))) : null;
  const tileCount = tilesWanted ?? (content ? gridApps.length : 28);
  if (!(tileCount >= 1)) throw new Error('the home scene needs a tile to spring');
  const layout = content ? tarvoHomeLayout({ width, height, apps: tileCount, dockApps: dockIcons }) : null;
  const columns = layout ? layout.columns : 4, tile = 64;
  // With content: a name under each tile and each dock icon, the time, the card with its switch,
  // three page dots, a node for each row of the grid.
  const rowCount = content ? Math.ceil(tileCount / columns) : 0;
  const slots = 6 + tileCount + dockIcons + (content ? tileCount + dockIcons + 1 + 3 + 3 + rowCount : 0);
  const tree = m._malloc(32 * slots), geo = m._malloc(800 * slots);
  const paint = m._malloc(80 * slots), matrix = m._malloc(72 * slots);
  new Uint8Array(mem(), tree, 32 * slots).fill(0);
  new Uint8Array(mem(), geo, 800 * slots).fill(0);
  new Uint8Array(mem(), paint, 80 * slots).fill(0);
  const T = () => new Int32Array(mem(), tree, 8 * slots);
  const G = () => new Float64Array(mem(), geo, 100 * slots);
  const P = () => new Float32Array(mem(), paint, 20 * slots);

  const FILL = 0x1, BORDER = 0x4, BORDER_ONE_COLOUR = 0x8, CLIP_CHILDREN = 0x40, SHADOWS = 0x200, GLASS = 0x40000;
  const children = new Map();
  let next = 0;
  // Kinds: 3 a box, 5 a compositor host, 6 a text leaf, 7 an image leaf, 8 a picture leaf.
  const BOX = 3, HOST = 5, TEXT = 6, IMAGE = 7, PICTURE = 8;
  const node = (parent, box, flags = 0, kind = BOX) => {
    const slot = next++;
    const t = T();
    t.set([parent, 0, 0, slot + 1, -1, -1, kind, flags], slot * 8);
    if (parent >= 0) {
      const list = children.get(parent) || [];
      if (list.length === 0) t[parent * 8 + 4] = slot; else t[list[list.length - 1] * 8 + 5] = slot;
      list.push(slot);
      children.set(parent, list);
    }
    const g = G(), at = slot * 100;
    g.set(box, at);
    g[at + 36] = 1;          // opacity
    g[at + 60] = -1;         // plain corners for the border
    g[at + 66] = -1;         // and for the fill
    return slot;
  };
  const fill = (slot, rgba) => P().set(rgba, slot * 20);
  const corners = (slot, r) => G().set([r, r, r, r], slot * 100 + 56);
  // A soft shadow under the node: a layer shadow (kind 3) of sigma 10 device pixels, 4 points down.
  const shadow = (slot, alpha) => {
    if (!shadows || typeof m._tarvo_scene_set_shadows !== 'function') return;
    const input = new Float64Array(mem(), m._tarvo_scene_shadow_input(), 21);
    input.fill(0);
    input.set([3, 0.02, 0.03, 0.10, alpha, 10], 0);
    input[12] = 4;
    m._tarvo_scene_set_shadows(slot, 1);
    T()[slot * 8 + 7] |= SHADOWS;
    G()[slot * 100 + 99] = 1;
  };
  const border = (slot, w, rgba) => {
    G().set([w, w, w, w], slot * 100 + 61);
    for (let i = 0; i < 4; ++i) P().set(rgba, slot * 20 + 4 + 4 * i);
  };

  // A node's glass program: one refraction operation over the node's whole box with the glass
  // body effect, a 6-point blur of what lies behind, corners of radius points and the backdrop
  // cache on (unless glassCache is false). The operands travel in the module's input block; the effect's uniforms follow the
  // 64 fixed operands at their float slots (the renderer fills those that depend on placement).
  const glassProgram = (slot, effect, w, h, radius) => {
    const input = new Float64Array(mem(), m._tarvo_glass_program_input(), 576);
    input.fill(0);
    const named = new Map();
    for (let i = 0; i < effect.getUniformCount(); ++i) named.set(effect.getUniformName(i), effect.getUniform(i).slot);
    const uniform = (name, values) => input.set(values, 64 + named.get(name));
    uniform('iGlassColor', [1, 1, 1, 0.08]);
    uniform('iGlassColorDark', [0.2, 0.2, 0.22, 0.2]);
    uniform('iBodyOpacity', [1]);
    uniform('iThickness', [0.6]);
    uniform('iLightDir', [-0.5, -0.85]);
    uniform('iLightIntensity', [0.9]);
    uniform('iEdgeAmbient', [0.12]);
    uniform('iInteractionIntensity', [1]);
    uniform('iChromaticAberration', [0.6]);
    uniform('iLensStrength', [0.35]);
    uniform('iRefractionExponent', [2.2]);
    uniform('iMagnification', [1]);
    uniform('iVibrancy', [1.1]);
    uniform('iLightAppearance', [1]);
    uniform('iTintBody', [0.5, 1, 1]);
    uniform('iBodyLiftExcludedScale', [1, 1]);
    uniform('iRimLighting', [0.15, 0.9, 0.35, 0.6]);
    uniform('iSoftFold', [1, 0.4, 18, 0.35]);
    uniform('iContinuousCorners', [1]);
    input[0] = text.handleOf(effect);
    input[1] = 8;                     // capture padding, points
    input[2] = 6;                     // blur radius, points
    input[3] = 1;                     // narrow blur
    input.fill(radius, 4, 9);         // radius and the four corners
    input[9] = 1;                     // refraction inset
    input[14] = slot + 1;             // the glass's name in the backdrop cache
    input[31] = effect.getUniformFloatCount();
    input[42] = glassCache ? 1 : 0;   // the backdrop cache
    const identity = slot + 1;
    m._tarvo_glass_program_begin(slot, 0, 0, identity, identity, w, h, 0, 0);
    m._tarvo_glass_program_op(4, 0, 0, w, h);
    m._tarvo_glass_program_end();
    m._tarvo_glass_cache_configure(4, 16, 64 << 20, 2);
  };

  // Flexbox: the grid's tiles and the dock's icons placed by the module's layout.
  const values = () => new Float32Array(mem(), m._tarvo_layout_values(), 50);
  const reset = () => {
    const v = values(); v.fill(0); v[37] = NaN; v[40] = NaN;
    new Uint8Array(mem(), m._tarvo_layout_units(), 37).fill(0);
    const e = new Uint8Array(mem(), m._tarvo_layout_enums(), 12); e.fill(0); e[3] = 1; e[4] = 4;
  };
  const set = (i, value) => { values()[i] = value; new Uint8Array(mem(), m._tarvo_layout_units(), 37)[i] = 1; };
  const en = (i, value) => { new Uint8Array(mem(), m._tarvo_layout_enums(), 12)[i] = value; };
  const make = () => { const s = m._tarvo_layout_node_new(1, 0); m._tarvo_layout_apply(s); reset(); return s; };
  const computed = (s) => Array.from(new Float32Array(mem(), m._tarvo_layout_computed(s), 4));
  const ROW = 2, WRAP = 1, LEFT = 0, TOP = 1, RIGHT = 2, BOTTOM = 3, COLUMN_GAP = 34, ROW_GAP = 35;
  const flexRow = (rowWidth, padding, gapX, gapY, count, size) => {
    reset(); set(0, rowWidth); en(1, ROW); en(7, WRAP);
    set(7 + LEFT, padding[0]); set(7 + TOP, padding[1]); set(7 + RIGHT, padding[2]); set(7 + BOTTOM, padding[3]);
    set(COLUMN_GAP, gapX); set(ROW_GAP, gapY);
    const container = make();
    const items = [];
    for (let i = 0; i < count; ++i) {
      set(0, size); set(1, size);
      const item = make();
      m._tarvo_layout_attach(container, item, i);
      items.push(item);
    }
    m._tarvo_layout_calculate(container, rowWidth, NaN, 1);
    return { box: computed(container), items: items.map(computed) };
  };

  const root = node(-1, [0, 0, width, height]);
  const wallpaper = node(root, [0, 0, width, height], FILL);
  fill(wallpaper, [0.12, 0.15, 0.33, 1]);
  // A soft glow in the wallpaper; upright, with content, it rises from behind the dock, its
  // edge 12 points in from the dock's left end, so that the glass has something to bend.
  const glowBox = layout && !layout.landscape
    ? [layout.dock[0] + 12, layout.dock[1] + layout.dock[3] / 2 - 210, 420, 420] : [-120, height - 464, 420, 420];
  const glow = node(root, glowBox, FILL);
  fill(glow, [0.30, 0.22, 0.52, 1]);
  corners(glow, 210);

  // With content the scroll view is the layout's, clear of the page dots and the dock (or, with
  // gridUnderDock, down to the screen's foot behind them).
  const underDock = layout && gridUnderDock && !layout.landscape;
  const scrollBox = underDock ? [layout.scroll[0], layout.scroll[1], layout.scroll[2], height - layout.scroll[1]]
                  : layout ? layout.scroll : [0, 56, width, height - 204];
  const scrollTop = scrollBox[1], viewport = scrollBox[3], gridAreaWidth = scrollBox[2];
  const scroll = node(root, scrollBox, CLIP_CHILDREN);
  // Columns of tiles 26 points apart, centred; with content the settings card comes first.
  const side = layout ? layout.side : Math.max(0, (width - (columns * tile + (columns - 1) * 26)) / 2);
  const cardBox = layout ? layout.card : [side, 16, columns * tile + (columns - 1) * 26, 92];
  const gridTop = layout ? layout.gridTop : 24;
  const grid = flexRow(gridAreaWidth, [side, gridTop, side, content ? 12 : 24], 26, 30, tileCount, tile);
  const scrolled = node(scroll, [0, 0, grid.box[2], grid.box[3]]);
  const palette = [[0.98, 0.36, 0.33], [0.99, 0.62, 0.16], [0.99, 0.84, 0.24], [0.30, 0.80, 0.43],
                   [0.20, 0.68, 0.93], [0.35, 0.45, 0.96], [0.68, 0.40, 0.93], [0.94, 0.35, 0.62]];
  // Leaves the walk asks for, by slot: each sets its node's leaf for the node's size.
  const leaves = new Map();
  const text = content && content.text;
  // Icon i of the strip (eight square icons side by side), or a whole image of the app's own.
  const imageLeaf = (slot, i, image = null) => leaves.set(slot, (w, h) => {
    const side = content.icons.height();
    const [source, x0, x1, y1] = image ? [image, 0, image.width(), image.height()] : [content.icons, i * side, (i + 1) * side, side];
    m._tarvo_scene_set_image(slot, text.handleOf(source), 0, 0, 0, 0, x0, 0, x1, y1, 0, 0,
                             0, 0, w, h, 0, 1, 0, 0, 0, -1, 1, -1, 1);
  });
  // A text leaf holds while the walk draws at the scale it was set for: set at any other, the walk
  // would ask for it again on every frame.
  const textLeaf = (slot, paragraph) => leaves.set(slot, (w, h) => m._tarvo_scene_set_text(
      slot, 0, 0, text.handleOf(paragraph()), content.scale, 0, 0, 0, 0, 0, 0, w, h, 0));
  const paragraphs = [], blocks = [];
  // The clock app's icon plays its Lottie animation: a hand sweeping the dial.
  const animated = content && content.clock ? gridApps.findIndex((app) => !app.own && app.name === 'Clock') : -1;
  let clockIcon = -1, clockPicture = null, clockFrame = -1;
  const iconRect = animated >= 0 ? m._malloc(16) : 0;
  if (iconRect) new Float32Array(mem(), iconRect, 4).set([0, 0, tile, tile]);
  const drawClockIcon = (ms) => {
    const frame = Math.floor(ms * content.clock.fps() / 1000);
    if (frame === clockFrame) return false;
    clockFrame = frame;
    const seconds = content.clock.duration();
    content.clock.seek(((ms / 1000) % seconds) / seconds);
    const picture = text.record(content.scale, (handle, canvas) => content.clock._render(canvas, iconRect));
    if (clockPicture) clockPicture.delete();
    clockPicture = picture;
    return true;
  };
  // With content each row of four icons and their names is a node of its own: the rows follow
  // each other without gaps, each from 9 points above its icons to the foot of their names, so
  // that the icons' shadows fall inside it.
  const rowHeight = tile + 30;
  const rows = Array.from({ length: rowCount }, (_, r) => {
    const top = grid.items[r * columns][1] - 9;
    return { top, slot: node(scrolled, [0, top, grid.box[2], rowHeight], 0, hosts ? HOST : BOX) };
  });
  // The parent of grid item i and the item's box in it.
  const parentOf = (i) => (content ? rows[Math.floor(i / columns)].slot : scrolled);
  const inParent = (i, [x, y, w, h]) => [x, y - (content ? rows[Math.floor(i / columns)].top : 0), w, h];
  const tiles = grid.items.map((b, i) => {
    const colour = (i * 3 + Math.floor(i / columns)) % palette.length;
    const plain = !content || (gridApps[i].own && !gridApps[i].image);
    const slot = node(parentOf(i), inParent(i, b),
                      plain ? FILL | BORDER | BORDER_ONE_COLOUR : BORDER | BORDER_ONE_COLOUR,
                      i === animated ? PICTURE : plain ? BOX : IMAGE);
    const c = palette[colour];
    fill(slot, [c[0], c[1], c[2], 1]);
    corners(slot, 16);
    border(slot, 1, [1, 1, 1, 0.45]);
    shadow(slot, 0.45);
    if (i === animated) {
      clockIcon = slot;
      drawClockIcon(0);
      leaves.set(slot, () => m._tarvo_scene_set_picture(slot, text.handleOf(clockPicture), -1, 0));
    } else if (!plain) {
      imageLeaf(slot, colour, gridApps[i].image || null);
    }
    return slot;
  });
  // The apps' names under their icons.
  const labelSlots = [], dockLabelSlots = [], dotSlots = [];
  if (content) {
    grid.items.forEach((b, i) => {
      const label = text.paragraph(gridApps[i % gridApps.length].name, { size: 12, align: 'center', width: tile + 26 });
      paragraphs.push(label);
      const slot = node(parentOf(i), inParent(i, [b[0] - 13, b[1] + tile + 5, tile + 26, 16]), 0, TEXT);
      labelSlots.push(slot);
      textLeaf(slot, () => label);
    });
  }
  // Each row's host records its children as its content: the module paints them itself wherever
  // the row is drawn, and a row the scroll only moves is drawn again by translation.
  const hostIds = hosts ? rows.map(({ slot }) => {
    const id = m._tarvo_host_create();
    const list = children.get(slot) || [];
    const at = m._tarvo_host_record_input(list.length);
    const row = new Float64Array(mem(), at, 7 * list.length);
    list.forEach((child, k) => row.set([3, child, NaN, 0, 0, 0, 0], 7 * k));
    m._tarvo_host_record(id, list.length, 0);
    return { id, slot };
  }) : [];
  // A prewarm of a row's host on the frames' canvas names the row's node as its host's; with the
  // build-list flag it also commits the row's draw list to the node's binding when the walk last
  // passed the row by out of sight, so that the row is drawn by translation as soon as it shows.
  const BUILD_LIST = 0x1000;
  let hostScale = 1;
  const prewarm = (canvas, { id, slot }, flags, time) => {
    const g = G();
    new Float64Array(mem(), m._tarvo_host_input(), 12).set(
        [g[slot * 100], g[slot * 100 + 1], g[slot * 100 + 2], g[slot * 100 + 3], hostScale, time, flags, slot,
         0, 0, 0, 0]);
    return m._tarvo_host_prewarm(id, canvas, 0);
  };
  // The walk takes a host's content as it is while the host's stamp matches the walk's appearance,
  // content time, device scale and the row's own (zero) scroll.
  const bindHosts = (canvas, { appearance, contentTime, scale: deviceScale, time }) => {
    hostScale = deviceScale;
    for (const host of hostIds) {
      m._tarvo_host_stamp(host.id, appearance, contentTime, deviceScale, 0, 0);
      prewarm(canvas, host, 0, time);
    }
  };
  // After a frame: the rows made ready; answers how many.
  const prewarmHosts = (canvas, time) => hostIds.reduce((n, host) => n + prewarm(canvas, host, BUILD_LIST, time), 0);
  m._tarvo_scene_set_scroll_indicator(scroll, 0, 0, 0, grid.box[3], viewport, 4, 4, 36, 3, 3, 3, 1.5, 0.6, 0.35,
                                      3, 1, 0);

  // The settings card: a title, a line under it and a switch, redrawn as a picture when the
  // switch moves or a touch ripples over it.
  let card = -1, cardPicture = null, cardDrawn = null;
  const cardState = { on: true, from: 1, to: 1, switchStart: -1e9, touch: null, touchStart: -1e9 };
  const SWITCH_MS = 250, RIPPLE_MS = 700;
  if (content) {
    const frame = node(scrolled, cardBox, FILL | BORDER | BORDER_ONE_COLOUR);
    fill(frame, [1, 1, 1, 0.16]);
    corners(frame, 22);
    border(frame, 1, [1, 1, 1, 0.3]);
    card = node(frame, [0, 0, cardBox[2], cardBox[3]], 0, PICTURE);
    const title = text.paragraph('Dark Mode', { size: 17, weight: text.weights.Bold, width: 220 });
    const detail = text.paragraph('Settings \u00b7 Display', { size: 13, rgba: [1, 1, 1, 0.7], width: 220 });
    paragraphs.push(title, detail);
    const switchBox = [cardBox[2] - 20 - 51, (cardBox[3] - 31) / 2, 51, 31];
    // The card's rounded rectangle: its box, then four corners of 22 points.
    const cardShape = m._malloc(48);
    new Float32Array(mem(), cardShape, 12).set([0, 0, cardBox[2], cardBox[3], 22, 22, 22, 22, 22, 22, 22, 22]);
    blocks.push(cardShape);
    cardDrawn = (ms) => {
      const t = Math.min(1, Math.max(0, (ms - cardState.switchStart) / SWITCH_MS));
      const eased = t * t * (3 - 2 * t);
      const position = cardState.from + (cardState.to - cardState.from) * eased;
      const rippling = cardState.touch && ms - cardState.touchStart < RIPPLE_MS;
      const picture = text.record(content.scale, (handle, canvas) => {
        if (rippling) {
          // The ripple fills a circle about the card's centre: the card's shape bounds it.
          const progress = (ms - cardState.touchStart) / RIPPLE_MS;
          canvas.save();
          canvas._clipRRect(cardShape, text.clipIntersect, true);
          m._tarvo_box_android_ripple(handle, 0, 0, cardBox[2], cardBox[3], cardState.touch[0], cardState.touch[1],
                                      Math.hypot(cardBox[2], cardBox[3]) / 2, progress, ms - cardState.touchStart,
                                      content.scale, 1, 1, 1, 0.35);
          canvas.restore();
        }
        canvas._drawParagraph(title, 20, 24, content.scale);
        canvas._drawParagraph(detail, 20, 50, content.scale);
        const off = [0.47, 0.47, 0.5], on = [0.2, 0.78, 0.35];
        m._tarvo_box_android_switch(handle, switchBox[0], switchBox[1], switchBox[2], switchBox[3], position,
                                    content.scale, 0, 0, off[0] + (on[0] - off[0]) * position,
                                    off[1] + (on[1] - off[1]) * position, off[2] + (on[2] - off[2]) * position, 1,
                                    1, 1, 1, 1);
      });
      if (cardPicture) cardPicture.delete();
      cardPicture = picture;
      return t < 1 || rippling;
    };
    cardDrawn(0);
    leaves.set(card, () => m._tarvo_scene_set_picture(card, text.handleOf(cardPicture), -1, 0));
  }

  // The status bar's time, hours and minutes of the wall clock. When the minute changes the
  // digits roll: the module's numeric text slides each changed character of the old time out and
  // the new one in, from pictures of the two times; the time's leaf is a picture of its frame.
  let clock = -1, clockText = '', timeFrame = null, timePictures = [], rolling = 0, rollStart = -1e9;
  const clockBox = [30, 14, 90, 24];
  const timeBox = content ? m._malloc(16) : 0;
  if (timeBox) {
    new Float32Array(mem(), timeBox, 4).set([0, 0, clockBox[2], clockBox[3]]);
    blocks.push(timeBox);
  }
  const ROLL_SECONDS = 1.6;
  const timeStyle = () => ({ size: 17, weight: text.weights.Bold, width: 200 });
  const timeOf = (ms) => {
    const d = new Date(ms);
    return `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
  };
  // Where each character of a time starts, and where the last ends.
  const edges = (time) => {
    const xs = [0];
    for (let k = 1; k <= time.length; ++k) {
      const prefix = text.paragraph(time.slice(0, k), timeStyle());
      xs.push(prefix.getMaxIntrinsicWidth());
      prefix.delete();
    }
    return xs;
  };
  const pictureOfTime = (time) => {
    const laid = text.paragraph(time, timeStyle());
    const height = laid.getHeight();
    const picture = text.record(content.scale, (handle, canvas) => canvas._drawParagraph(laid, 0, 0, content.scale));
    laid.delete();
    return { time, picture, height, xs: edges(time) };
  };
  // A new roll from the time shown to `now`, starting at `seconds`.
  const roll = (now, seconds) => {
    const incoming = pictureOfTime(now), outgoing = timePictures.length ? timePictures[timePictures.length - 1] : incoming;
    const n = Math.max(outgoing.time.length, incoming.time.length);
    const record = m._tarvo_numeric_text_create(n, text.handleOf(outgoing.picture), text.handleOf(incoming.picture));
    const block = new Float64Array(mem(), m._tarvo_numeric_text_parameters(record), 9 + 16 * n);
    // Fade and spring periods, damping, start, stagger, smallest scale, travel (of the line's height), blur.
    block.set([0.45, 0.6, 0.8, seconds, 0.06, 0.6, 0.55, 2, incoming.height], 0);
    let changed = 0;
    for (let k = 0; k < n; ++k) {
      const o = Math.min(k, outgoing.time.length - 1), i = Math.min(k, incoming.time.length - 1);
      const outX = outgoing.xs[o], outWidth = k < outgoing.time.length ? outgoing.xs[o + 1] - outX : 0;
      const inX = incoming.xs[i], inWidth = k < incoming.time.length ? incoming.xs[i + 1] - inX : 0;
      const still = outgoing.time[k] === incoming.time[k] && outX === inX;
      block.set([outX, outWidth, inX, inWidth, outX, inX, still ? 1 : 0, still ? 0 : changed++,
                 0, outgoing.height, 0, incoming.height, 0, outgoing.height, 0, incoming.height], 9 + 16 * k);
    }
    if (rolling) m._tarvo_numeric_text_drop(rolling);
    rolling = record;
    rollStart = seconds;
    for (const old of timePictures.slice(0, -1)) old.picture.delete();
    timePictures = [timePictures[timePictures.length - 1] || incoming, incoming].filter((p, k, all) => all.indexOf(p) === k);
  };
  // Records the time's frame at ms; false once the roll has settled and the frame was drawn.
  // The shown time is read from a Date once a minute, not on every frame: each read of the hour looks
  // up the host's time zone again (the file system, a stat and a link read). Zones are whole minutes
  // off the world clock, so the text changes only where its minute does.
  let settled = false, clockMinute = NaN;
  const drawTime = (ms) => {
    const seconds = ms / 1000;
    const wall = content.now(), minute = Math.floor(wall / 60000);
    const now = minute === clockMinute ? clockText : timeOf(wall);
    clockMinute = minute;
    if (now !== clockText) {
      roll(now, clockText ? seconds : -1e9);
      clockText = now;
      settled = false;
    }
    if (settled) return false;
    settled = seconds - rollStart > ROLL_SECONDS;
    // The rolling digits travel up and down: the time's box bounds them.
    const picture = text.record(content.scale, (handle, canvas) => {
      canvas._clipRect(timeBox, text.clipIntersect, true);
      m._tarvo_numeric_text_draw(handle, rolling, 0, 0, seconds);
    });
    if (timeFrame) timeFrame.delete();
    timeFrame = picture;
    return true;
  };
  if (content) {
    clock = node(root, clockBox, 0, PICTURE);
    drawTime(0);
    leaves.set(clock, () => m._tarvo_scene_set_picture(clock, text.handleOf(timeFrame), -1, 0));
  }

  // Without content the dock is one row of icons 20 points above the foot; with content the
  // layout places it (at the foot upright, at the right turned) with the icons' names in it.
  let dockBox, dockItems;
  if (layout) {
    dockBox = layout.dock;
    dockItems = layout.dockIcons;
  } else {
    const dockWidth = width - 32;
    const dockSide = Math.max(0, (dockWidth - (dockIcons * tile + Math.max(0, dockIcons - 1) * 18)) / 2);
    const dockRow = flexRow(dockWidth, [dockSide, 14, dockSide, 14], 18, 0, dockIcons, tile);
    dockBox = [16, height - 20 - dockRow.box[3], dockRow.box[2], dockRow.box[3]];
    dockItems = dockRow.items;
  }
  // Page dots under the grid: this page's, then two more.
  if (layout) {
    for (const box of layout.dots) {
      const dot = node(root, box, FILL);
      dotSlots.push(dot);
      fill(dot, [1, 1, 1, box === layout.dots[0] ? 0.95 : 0.4]);
      corners(dot, 3.5);
    }
  }
  // With content the dock is glass: the module's glass body (the effect library's kind 7) refracts
  // the wallpaper behind it, drawn by the node's glass program; without, a frosted fill.
  const glassBody = content && content.text.material ? content.text.material(7) : null;
  const dock = node(root, dockBox, glassBody ? FILL | GLASS : FILL | BORDER | BORDER_ONE_COLOUR);
  // The fill stands in for the glass if the glass cannot be drawn.
  fill(dock, content ? [0.10, 0.12, 0.27, 0.62] : [1, 1, 1, 0.22]);
  corners(dock, 34);
  if (!glassBody) border(dock, 1, [1, 1, 1, 0.4]);
  shadow(dock, 0.3);
  if (glassBody) glassProgram(dock, glassBody, dockBox[2], dockBox[3], 34);
  const dockIconSlots = [];
  dockItems.forEach((b, i) => {
    const colour = (i * 2 + 4) % palette.length;
    const slot = node(dock, b, content ? BORDER | BORDER_ONE_COLOUR : FILL | BORDER | BORDER_ONE_COLOUR,
                      content ? IMAGE : BOX);
    const c = palette[colour];
    fill(slot, [c[0], c[1], c[2], 1]);
    corners(slot, 16);
    border(slot, 1, [1, 1, 1, 0.45]);
    if (content) imageLeaf(slot, colour);
    dockIconSlots.push(slot);
  });
  if (content) {
    layout.dockLabels.forEach((b, i) => {
      const name = tarvoHomeApps.dock[i % tarvoHomeApps.dock.length];
      const label = text.paragraph(name, { size: 12, align: 'center', width: b[2] });
      paragraphs.push(label);
      const slot = node(dock, b, 0, TEXT);
      dockLabelSlots.push(slot);
      textLeaf(slot, () => label);
    });
  }

  m._tarvo_scene_set_buffers(tree, geo, paint, matrix);
  // The module keeps what it worked out per slot (children's order, bounds, retained content)
  // while a slot's stamps say nothing changed; a scene that took over another's slots may hold
  // other nodes in them, so every slot counts as changed.
  for (let slot = 0; slot < next; ++slot) {
    m._tarvo_scene_child_order_changed(slot);
    m._tarvo_scene_bounds_changed(slot);
    m._tarvo_scene_retained_changed(slot);
  }

  // The springing tile (the sixth, or the last of fewer): a damped spring released from 28
  // points up every 1.6 s.
  const springTile = tiles[Math.min(5, tiles.length - 1)];
  const restY = G()[springTile * 100 + 1];
  let lastY = restY;
  const springOffset = (ms) => {
    const t = (ms % 1600) / 1000, zeta = 0.18, omega = 14;
    const damped = omega * Math.sqrt(1 - zeta * zeta);
    return -28 * Math.exp(-zeta * omega * t) * Math.cos(damped * t);
  };
  // Surface coordinates of a box of the grid's content (the scroll view's offset applies), within
  // the scroll view that clips it.
  const onSurface = (x, y, w, h) => {
    const g = G(), top = scrollTop + y - g[scrolled * 100 + 5] - g[scroll * 100 + 5];
    return [x, Math.max(scrollTop, top), x + w, Math.min(scrollTop + viewport, top + h)];
  };
  // The tile with its border and its shadow's reach.
  const placeOf = (y) => {
    const reach = 22, r = onSurface(G()[springTile * 100], y, tile, tile);
    return [r[0] - reach, r[1] - reach, r[2] + reach, r[3] + reach];
  };
  // Surfaces whose two buffers take turns hold the frame before last: the places of the last
  // two changes are painted again as well.
  let places = [], cardMoving = false;
  const frame = (accumulator, ms) => {
    const changed = [];
    // The home screen with its content holds still but for what the user touches and the clock.
    const y = content ? restY : restY + springOffset(ms);
    if (y !== lastY) {
      changed.push(placeOf(lastY), placeOf(y));
      G()[springTile * 100 + 1] = y;
      lastY = y;
      m._tarvo_scene_bounds_changed(springTile);
    }
    if (clockIcon >= 0 && drawClockIcon(ms)) {
      m._tarvo_scene_set_picture(clockIcon, text.handleOf(clockPicture), -1, 0);
      const b = grid.items[animated];
      changed.push(onSurface(b[0], b[1], tile, tile));
    }
    if (content && cardMoving) {
      cardMoving = cardDrawn(ms);
      m._tarvo_scene_set_picture(card, text.handleOf(cardPicture), -1, 0);
      changed.push(onSurface(...cardBox));
    }
    if (content && drawTime(ms)) {
      m._tarvo_scene_set_picture(clock, text.handleOf(timeFrame), -1, 0);
      changed.push([clockBox[0], clockBox[1], clockBox[0] + clockBox[2], clockBox[1] + clockBox[3]]);
    }
    const repaint = changed.concat(places);
    places = changed.concat(places).slice(0, Math.max(changed.length, 3));
    if (changed.length === 0 && repaint.length === 0) return false;
    for (const r of repaint) if (r[3] > r[1]) m._tarvo_damage_add(accumulator, 0, r[0], r[1], r[2], r[3]);
    if (changed.length === 0) places = [];
    return true;
  };
  // The earliest scene time (ms) from `ms` on at which frame would change something by itself, with
  // nothing touched: the clock icon's next animation frame, the next minute of the status bar's
  // time, or `ms` itself while something moves on every frame (the springing tile, the card, the
  // time's roll). Between now and then a frame would draw nothing new.
  const nextChange = (ms) => {
    if (!content || cardMoving || (clock >= 0 && !settled)) return ms;
    let next = Infinity;
    if (clockIcon >= 0) next = Math.min(next, ((clockFrame + 1) * 1000) / content.clock.fps());
    if (clock >= 0) {
      const wall = content.now();
      next = Math.min(next, ms + (Math.floor(wall / 60000) + 1) * 60000 - wall);
    }
    return Math.max(ms, next);
  };
  const leaf = (slot, w, h) => {
    const set = leaves.get(slot);
    if (!set) return 0;
    set(w, h);
    return 1;
  };
  // A touch on the card ripples from the touch and flips the switch.
  const tap = (x, y, ms) => {
    if (!content) return false;
    const r = onSurface(...cardBox);
    if (!(x >= r[0] && x < r[2] && y >= r[1] && y < r[3])) return false;
    cardState.touch = [x - r[0], y - r[1]];
    cardState.touchStart = ms;
    const t = Math.min(1, (ms - cardState.switchStart) / SWITCH_MS);
    cardState.from = cardState.from + (cardState.to - cardState.from) * t * t * (3 - 2 * t);
    cardState.on = !cardState.on;
    cardState.to = cardState.on ? 1 : 0;
    cardState.switchStart = ms;
    cardMoving = true;
    return true;
  };
  // Drops what the module keeps for the scene's slots, while the scene is still installed: every
  // slot's leaf, and the glass programs with the backdrops cached for them (a program holds the
  // glass body that dispose frees).
  const dropLeaves = () => {
    for (let slot = 0; slot < next; ++slot) m._tarvo_scene_drop_leaf(slot);
    m._tarvo_glass_drop_all();
    m._tarvo_glass_cache_clear();
  };
  // Gives the scene's buffers and objects back to the module (the scene is not used afterwards).
  const dispose = () => {
    // Disposing a host resets its node's binding (a new scene may already use the same slots).
    for (const { id } of hostIds) m._tarvo_host_dispose(id);
    for (const block of [tree, geo, paint, matrix]) m._free(block);
    for (const p of paragraphs) p.delete();
    for (const shown of timePictures) shown.picture.delete();
    if (timeFrame) timeFrame.delete();
    if (rolling) m._tarvo_numeric_text_drop(rolling);
    if (cardPicture) cardPicture.delete();
    if (clockPicture) clockPicture.delete();
    if (glassBody) glassBody.delete();
    if (iconRect) m._free(iconRect);
    for (const block of blocks) m._free(block);
  };
  // How far the grid is scrolled, in points.
  const scrollY = () => G()[scroll * 100 + 5];
  // The grid app whose icon is under (x, y) on the screen as the grid is scrolled now, or -1:
  // only what the scroll view shows can be touched.
  const appAt = (x, y) => {
    if (!content) return -1;
    const [vx, vy, vw, vh] = rectOf(scroll);
    if (!(x >= vx && x < vx + vw && y >= vy && y < vy + vh)) return -1;
    const shift = scrollY();
    return tiles.findIndex((slot) => {
      const [ix, iy, iw, ih] = rectOf(slot);
      return x >= ix && x < ix + iw && y >= iy - shift && y < iy - shift + ih;
    });
  };
  // Where everything is at rest (the grid not scrolled), in screen points, from the nodes' own
  // boxes: the screen, the scroll view that clips the grid, the card, the dots, the dock, and each
  // app of the grid and of the dock with its icon and the box of its name.
  const rectOf = (slot) => {
    let x = 0, y = 0;
    for (let at = slot; at >= 0; at = T()[at * 8]) {
      x += G()[at * 100];
      y += G()[at * 100 + 1];
    }
    return [x, y, G()[slot * 100 + 2], G()[slot * 100 + 3]];
  };
  const layoutReport = () => (content ? {
    screen: [0, 0, width, height], landscape: layout.landscape, columns, scroll: rectOf(scroll),
    card: rectOf(card), dots: dotSlots.map(rectOf), dock: rectOf(dock),
    apps: tiles.map((slot, i) => ({ name: gridApps[i].name, own: gridApps[i].own === true, icon: rectOf(slot),
                                    label: rectOf(labelSlots[i]) })),
    dockApps: dockIconSlots.map((slot, i) => ({ name: tarvoHomeApps.dock[i % tarvoHomeApps.dock.length],
                                                  icon: rectOf(slot), label: rectOf(dockLabelSlots[i]) })),
  } : null);
  return { width, height, root, scroll, tiles, nodes: next, springTile, contentHeight: grid.box[3], viewport, frame,
           nextChange, leaf, tap, appAt, scrollY, layout: layoutReport, card: content ? onSurface(...cardBox) : null, hosts: hostIds.length, bindHosts, prewarmHosts,
           dropLeaves, dispose };
};

// The native frame over the home screen on one surface: the configuration and surface record
// (scale, pixel size, the canvas of the surface the frames draw into), with pan a scroll drive
// that pans the grid back and forth, and step(ms), one frame at that time; its status is the
// frame's; target(canvas) draws the next frames into another wrapped canvas.
// With fullFrames every frame repaints the whole surface (for surfaces whose buffers alternate).
globalThis.tarvoHomeFrames = (m, mem, scene, { canvas, scale, fullFrames = false, pan = false, group = 0 }) => {
  const config = () => new Float64Array(mem(), m._tarvo_frame_config(), 40);
  const surface = () => new Float64Array(mem(), m._tarvo_frame_surfaces(), 40);
  const c = config();
  c[1] = 1; c[2] = c[3] = Infinity; c[4] = 2; c[13] = 0.8; c[31] = 1; c[12] = 0;
  const accumulator = m._tarvo_damage_create();
  const s = surface();
  // The glass surface (where glass takes its backdrop) is the canvas's own; its glass key 1.
  const target = (canvas) => {
    const t = surface();
    t[5] = canvas;
    t[6] = m._tarvo_frame_surface_of(canvas);
  };
  s[0] = scene.root; s[1] = -1; s[7] = accumulator; s[8] = 1;
  target(canvas);
  s[9] = Math.round(scene.width * scale); s[10] = Math.round(scene.height * scale); s[11] = scale;
  s[14] = 2; s[15] = 1; s[17] = group; s[19] = fullFrames ? 1 : 0;
  s[32] = s[37] = s[38] = Infinity;

  // The grid pans over its whole overflow and back every six seconds, sixty positions a second.
  const range = Math.max(0, scene.contentHeight - scene.viewport), period = 6000, stepMs = 1000 / 60;
  // Offsets land on device pixels, as a scroll view's do: the grid's images stay on the pixel grid.
  const snap = (offset) => Math.round(offset * scale) / scale;
  const positions = Array.from({ length: period / stepMs },
                               (_, i) => snap(range * (1 - Math.cos(2 * Math.PI * i / (period / stepMs))) / 2));
  const drive = (start) => {
    m._tarvo_frame_scroll_drives(1);
    const list = m._tarvo_frame_scroll_drive(0, 0, scene.scroll, 0, start, stepMs, 0, 0, positions.length);
    new Float64Array(mem(), list, positions.length).set(positions);
  };
  let started = false;
  // Holds the grid at a scroll offset from the time ms on (a finger dragging it).
  const scrollTo = (offset, ms) => {
    new Float64Array(mem(), m._tarvo_frame_scroll_drives(1), 2).fill(0);
    const list = m._tarvo_frame_scroll_drive(0, 0, scene.scroll, 0, ms - stepMs, stepMs, 0, 1, 1);
    new Float64Array(mem(), list, 1)[0] = snap(Math.min(range, Math.max(0, offset)));
  };
  m._tarvo_damage_add(accumulator, 0, -Infinity, -Infinity, Infinity, Infinity);
  surface()[20] = 1;
  config()[0] = 1;
  if (scene.hosts) scene.bindHosts(canvas, { appearance: s[18], contentTime: c[9], scale: s[11], time: 0 });

  const step = (ms) => {
    if (pan && !started) { drive(ms); started = true; }
    if (scene.frame(accumulator, ms)) surface()[20] = 1;
    let status = m._tarvo_frame(ms, ms);
    if (status === 1 && config()[37] === 1) {
      // The pan ran out: start it again from here.
      drive(ms);
      status = m._tarvo_frame(ms, ms);
    }
    prewarmed = status === 9 && scene.hosts ? scene.prewarmHosts(surface()[5], ms) : 0;
    return status;
  };
  // How many of the grid's rows the last frame made ready to be drawn before they show.
  let prewarmed = 0;
  return { step, accumulator, config, surface, scrollTo, target, prewarmed: () => prewarmed };
};
