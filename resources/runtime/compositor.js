// The runtime page's compositor realm: draws a small badge, hands its pixels to the page
// to show as native surface 1, and four seconds later asks the page to drop it again.
(() => {
  const width = 48, height = 48;
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const at = (y * width + x) * 4;
      // Opaque magenta with a darker one-pixel rim.
      const rim = x === 0 || y === 0 || x === width - 1 || y === height - 1;
      rgba.set(rim ? [120, 20, 70, 255] : [230, 60, 130, 255], at);
    }
  }
  const tell = (message) => __native.post('w', 0, JSON.stringify(message));
  tell({ type: 'picture', surface: 1, picture: { width, height, rgba: __native.b64encode(rgba) } });
  setTimeout(() => tell({ type: 'drop', surface: 1 }), 8000);
})();
