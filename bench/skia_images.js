// Images for the native Skia references (@napi-rs/canvas) as a page has them: decoded from an
// encoded file, as an <img> or an ImageBitmap is, never a canvas. @napi-rs/canvas copies a
// canvas's pixels on every drawImage (6.7 ms against 0.86 ms for 64 draws of a 1024² source),
// which no page's image draw pays, so a canvas source slows the reference down.
'use strict';

// The RGBA bytes (width × height, straight alpha) as a decoded image: encoded to PNG (lossless,
// so the pixels are the same) and decoded by the library's own image loader.
async function decodedImage(canvasModule, bytes, width, height) {
  const { createCanvas, loadImage } = canvasModule;
  const c = createCanvas(width, height);
  const x = c.getContext('2d');
  const data = x.createImageData(width, height);
  data.data.set(bytes);
  x.putImageData(data, 0, 0);
  const image = await loadImage(c.toBuffer('image/png'));
  if (image.width !== width || image.height !== height) throw new Error('the reference image did not decode');
  return image;
}

module.exports = { decodedImage };
