// The runtime page's compositor realm: hands the page a still badge to show as native
// surface 1, clears a WebGPU canvas context on native surface 2 to green every frame, and
// when the page asks it to stop, stops drawing and asks the page to drop both surfaces.
(() => {
  const tell = (message) => __native.post('w', 0, JSON.stringify(message));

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
  tell({ type: 'picture', surface: 1, picture: { width, height, rgba: __native.b64encode(rgba) } });

  const canvasSurface = 2;
  let drawing = true;
  const canvas = __native.surfaceContext(canvasSurface, 64, 64);
  (async () => {
    const adapter = await __native.gpu.requestAdapter();
    const device = await adapter.requestDevice();
    canvas.configure({ device });
    const clear = () => {
      if (!drawing) return;
      const encoder = device.createCommandEncoder();
      encoder.beginRenderPass({ colorAttachments: [{ view: canvas.getCurrentTexture().createView(),
                                                     loadOp: 'clear', storeOp: 'store',
                                                     clearValue: { r: 0, g: 1, b: 0, a: 1 } }] }).end();
      device.queue.submit([encoder.finish()]);
      requestAnimationFrame(clear);
    };
    clear();
    tell({ type: 'canvas', surface: canvasSurface });
  })().catch((error) => __native.log('error', `WebGPU canvas: ${error && error.message}`));

  globalThis.onmessage = ({ data }) => {
    if (!data || data.type !== 'stop' || !drawing) return;
    drawing = false;
    tell({ type: 'drop', surfaces: [1, canvasSurface] });
  };
})();
