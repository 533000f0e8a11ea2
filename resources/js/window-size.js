// Device catalogue and window sizing for the simulator windows. The desktop program evaluates
// this file once in a private context and calls the tarvoDesktop* globals below; all device
// knowledge lives here, the native side only applies the results.
"use strict";

(function () {
  // Sizes in points. `body` is the device with its bezels, `screen` the display alone;
  // `pointsPerInch` is the screen's real density in points, for the "physical" scale.
  const devices = [
    { model: "phone", name: "Phone", kind: "phone", body: [414, 868], screen: [390, 844], pixelRatio: 3, pointsPerInch: 153 },
    { model: "tablet", name: "Tablet", kind: "tablet", body: [860, 1220], screen: [820, 1180], pixelRatio: 2, pointsPerInch: 132 },
    {
      model: "duo", name: "Duo (foldable)", kind: "duo", body: [388, 796], screen: [360, 748], pixelRatio: 2.5, pointsPerInch: 160,
      // Opened like a book, both halves side by side.
      postures: { closed: { body: [388, 796], screen: [360, 748] }, open: { body: [788, 796], screen: [760, 748] } },
    },
    { model: "classic", name: "Classic phone", kind: "legacy", body: [415, 839], screen: [375, 667], pixelRatio: 2, pointsPerInch: 163 },
  ];
  const defaultDevice = "phone";
  const minScale = 0.25;
  // Room around the device inside the window (matches the device frame's reserve).
  const margin = 24;

  function find(model) {
    return devices.find((device) => device.model === model);
  }

  function num(value, fallback) {
    return typeof value === "number" && isFinite(value) ? value : fallback;
  }

  function postureOf(device, state) {
    if (!device.postures) return "none";
    const wanted = state.posture && typeof state.posture === "object" ? state.posture.posture : undefined;
    return device.postures[wanted] ? wanted : "closed";
  }

  function scaleFor(mode, size, extra, screen, device) {
    const screenScale = num(screen.scale, 1) || 1;
    switch (mode) {
      case "point":
        return 1;
      case "pixel":
        return device.pixelRatio / screenScale;
      case "physical": {
        const ppi = num(screen.ppi, 0);
        return ppi > 0 ? ppi / device.pointsPerInch : 1;
      }
      default: {
        const room = [num(screen.width, size[0] + extra[0]) - extra[0], num(screen.height, size[1] + extra[1]) - extra[1]];
        return Math.min(1, room[0] / size[0], room[1] / size[1]);
      }
    }
  }

  globalThis.tarvoDesktopSize = function (state, screen) {
    state = state && typeof state === "object" ? state : {};
    screen = screen && typeof screen === "object" ? screen : {};
    const requested = find(state.device);
    const device = requested || find(defaultDevice);
    const orientation = state.orientation === "landscape" ? "landscape" : "portrait";
    const posture = postureOf(device, state);
    const shape = device.postures ? device.postures[posture] : device;
    const bezels = state.bezels !== false;
    const scaleMode = ["fit", "physical", "point", "pixel"].includes(state.scale) ? state.scale : "fit";

    let frame = bezels ? shape.body : shape.screen;
    if (orientation === "landscape") frame = [frame[1], frame[0]];
    const extra = [2 * margin, 2 * margin];
    const scale = Math.max(minScale, scaleFor(scaleMode, frame, extra, screen, device));
    const width = Math.round(frame[0] * scale + extra[0]);
    const height = Math.round(frame[1] * scale + extra[1]);

    return {
      device: device.model,
      name: device.name,
      orientation,
      posture,
      scaleMode,
      scale,
      bezels,
      pixelRatio: device.pixelRatio,
      width,
      height,
      freeAspect: false,
      minWidth: width,
      minHeight: height,
      maxWidth: width,
      maxHeight: height,
      extraWidth: extra[0],
      extraHeight: extra[1],
      frameW: frame[0],
      frameH: frame[1],
      // Saved bounds belong to the device that was asked for; after a fallback they do not fit.
      normalizeRestore: !requested && state.device !== undefined,
    };
  };

  globalThis.tarvoDesktopPostureResize = function (change) {
    change = change || {};
    // While the fold animates, grow at once so the opening device has room, shrink afterwards.
    if (!change.foldActive) return true;
    return change.targetWidth > change.currentWidth || change.targetHeight > change.currentHeight;
  };

  globalThis.tarvoDesktopDeviceChoices = function () {
    return devices.map((device) => ({
      model: device.model,
      name: device.name,
      kind: device.kind,
      postures: device.postures ? Object.keys(device.postures) : [],
    }));
  };

  globalThis.tarvoDesktopDefaultDevice = defaultDevice;

  globalThis.tarvoDesktopValidDevice = function (model) {
    return typeof model === "string" && find(model) !== undefined;
  };

  globalThis.tarvoDesktopDeviceSettingDefaults = function () {
    return { showFrame: true, stayOnTop: false, singleWindow: false };
  };

  // Rows of cells, all at one scale (at most 1), the arrangement with the largest scale winning;
  // each row centred, the block centred in the grid.
  globalThis.tarvoDesktopGridLayout = function (cells, width, height, options) {
    cells = Array.isArray(cells) ? cells : [];
    options = options && typeof options === "object" ? options : {};
    const gap = num(options.gap, 16);
    const padding = num(options.padding, 16);
    const sizes = cells.map((cell) => [Math.max(0, num(cell && cell.width, 0)), Math.max(0, num(cell && cell.height, 0))]);
    if (sizes.length === 0) return [];

    const innerWidth = Math.max(0, num(width, 0) - 2 * padding);
    const innerHeight = Math.max(0, num(height, 0) - 2 * padding);
    let best = null;
    for (let rows = 1; rows <= sizes.length; rows++) {
      const columns = Math.ceil(sizes.length / rows);
      const layout = [];
      for (let i = 0; i < sizes.length; i += columns) layout.push(sizes.slice(i, i + columns));
      const rowWidths = layout.map((row) => row.reduce((sum, size) => sum + size[0], 0));
      const rowHeights = layout.map((row) => Math.max(...row.map((size) => size[1])));
      // An arrangement whose gaps alone fill the room leaves no room for cells.
      const roomHeight = innerHeight - (layout.length - 1) * gap;
      if (layout.some((row) => innerWidth - (row.length - 1) * gap <= 0) || roomHeight <= 0) continue;
      const widest = Math.max(...rowWidths.map((w, i) => (w > 0 ? w / (innerWidth - (layout[i].length - 1) * gap) : 0)));
      const totalHeight = rowHeights.reduce((sum, h) => sum + h, 0);
      const tall = totalHeight > 0 ? totalHeight / roomHeight : 0;
      const limit = Math.max(widest, tall);
      const scale = limit > 0 ? Math.min(1, 1 / limit) : 1;
      if (scale > 0 && (!best || scale > best.scale)) best = { scale, layout, rowHeights };
    }
    if (!best) best = { scale: 0, layout: [sizes], rowHeights: [0] };

    const frames = [];
    const s = best.scale;
    const blockHeight = best.rowHeights.reduce((sum, h) => sum + h * s, 0) + (best.layout.length - 1) * gap;
    let y = padding + Math.max(0, (innerHeight - blockHeight) / 2);
    best.layout.forEach((row, index) => {
      const rowWidth = row.reduce((sum, size) => sum + size[0] * s, 0) + (row.length - 1) * gap;
      let x = padding + Math.max(0, (innerWidth - rowWidth) / 2);
      const rowHeight = best.rowHeights[index] * s;
      for (const size of row) {
        const w = size[0] * s;
        const h = size[1] * s;
        frames.push({ x: Math.round(x), y: Math.round(y + (rowHeight - h) / 2), width: Math.round(w), height: Math.round(h) });
        x += w + gap;
      }
      y += rowHeight + gap;
    });
    return frames;
  };
})();
