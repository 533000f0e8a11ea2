// Where the parts of the home screen go on a screen of a given size, in screen points: the status
// bar, the scroll view with the settings card and the grid of apps, the page dots and the dock.
// Nothing overlaps and nothing is cut at rest: the scroll view ends above the dots, after the last
// row it shows whole, so the rows further down appear only when the grid is scrolled, never under
// the dots or the dock. Upright screens keep the dock along the bottom; turned ones (wider than
// tall) have too little height for it, so it stands at the right, two icons a row. Every icon, in
// the grid and in the dock, has its name under it.
//
// tarvoHomeLayout({ width, height, apps, dockApps }) with apps the number of the grid's apps (the
// built-in ones and any others the page adds) and dockApps the number of the dock's returns
// { width, height, landscape, status, tile, columns, gapX, gapY, side, gridTop, gridWidth, card,
//   scroll: [x, y, w, h], dock: [x, y, w, h], dockIcons: [[x, y, w, h], …] (dock coordinates),
//   dockLabels (dock coordinates), dots: [[x, y, w, h] × 3], icon(i), label(i) }, where icon(i)
// and label(i) give the i-th grid app's boxes in the scroll view's content at rest, and card the
// settings card's box there.
globalThis.tarvoHomeLayout = ({ width, height, apps, dockApps = 4 }) => {
  const status = 56, tile = 64, gapX = 26, gapY = 30, labelGap = 5, labelHeight = 16;
  // A screen barely wider than tall (an opened foldable) keeps the upright layout.
  const landscape = width > height * 1.2;
  // The dock: a glass panel 16 points in from the screen's edges, with 12 points above its icons
  // and 8 below their names.
  const dockGapX = 18, dockRowGap = 10, dockLabelGap = 4;
  const dockColumns = landscape ? Math.min(2, dockApps) : dockApps;
  const dockRows = dockApps > 0 ? Math.ceil(dockApps / Math.max(1, dockColumns)) : 0;
  const dockHeight = 12 + dockRows * (tile + dockLabelGap + labelHeight) + Math.max(0, dockRows - 1) * dockRowGap + 8;
  const dockInner = dockColumns * tile + Math.max(0, dockColumns - 1) * dockGapX;
  const dockWidth = landscape ? dockInner + 2 * 14 : width - 32;
  const dock = landscape ? [width - 16 - dockWidth, Math.max(status, (height - dockHeight) / 2), dockWidth, dockHeight]
                         : [16, height - 16 - dockHeight, dockWidth, dockHeight];
  const dockSide = (dockWidth - dockInner) / 2;
  const dockIcons = [], dockLabels = [];
  for (let i = 0; i < dockApps; ++i) {
    const column = i % dockColumns, row = Math.floor(i / dockColumns);
    const x = dockSide + column * (tile + dockGapX), y = 12 + row * (tile + dockLabelGap + labelHeight + dockRowGap);
    dockIcons.push([x, y, tile, tile]);
    // Names as wide as an icon and the gap beside it, so that neighbours' names never meet.
    dockLabels.push([x - dockGapX / 2, y + tile + dockLabelGap, tile + dockGapX, labelHeight]);
  }
  // The grid takes the screen's width, or what the dock leaves of it; the dots sit centred under it,
  // just above the dock or the screen's foot.
  const areaWidth = landscape ? dock[0] - 8 : width;
  const dotsTop = landscape ? height - 20 - 7 : dock[1] - 21;
  const dots = [0, 1, 2].map((i) => [areaWidth / 2 - 25 + i * 18, dotsTop, 7, 7]);
  // Columns of 64-point icons 26 points apart, as many as fit with 16 points either side (four
  // at least), centred.
  const columns = Math.max(4, Math.floor((areaWidth - 32 + gapX) / (tile + gapX)));
  const gridWidth = columns * tile + (columns - 1) * gapX;
  const side = Math.max(0, (areaWidth - gridWidth) / 2);
  const card = [side, 16, gridWidth, 92];
  const gridTop = card[1] + card[3] + 24;
  const icon = (i) => [side + (i % columns) * (tile + gapX), gridTop + Math.floor(i / columns) * (tile + gapY), tile, tile];
  const label = (i) => {
    const [x, y] = icon(i);
    return [x - gapX / 2, y + tile + labelGap, tile + gapX, labelHeight];
  };
  // The scroll view ends 4 points below the last names it shows whole (or below the card when
  // no row fits), at most 8 points above the dots.
  const room = dotsTop - 8 - status;
  const rows = Math.ceil(apps / columns);
  let shown = card[1] + card[3] + 12;
  for (let r = 0; r < rows; ++r) {
    const end = gridTop + r * (tile + gapY) + tile + labelGap + labelHeight + 4;
    if (end > room) break;
    shown = end;
  }
  const scroll = [0, status, areaWidth, Math.min(room, shown)];
  return { width, height, landscape, status, tile, columns, gapX, gapY, side, gridTop, gridWidth, card, scroll, dock,
           dockIcons, dockLabels, dots, icon, label };
};
