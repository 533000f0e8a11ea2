// The companion page's link to its window: drags, zoom and logging through the "tarvoVarnette"
// handler, for pages that want them. The seed (globalThis.tarvoVarnetteSeed) precedes this script.
(() => {
  const handler = globalThis.webkit && webkit.messageHandlers && webkit.messageHandlers.tarvoVarnette;
  if (!handler) return;
  const post = (body) => handler.postMessage(body);
  globalThis.tarvoVarnette = Object.freeze({
    version: (globalThis.tarvoVarnetteSeed || {}).version,
    // Moves the window with the pointer from the last press inside it.
    drag: () => post({ method: "drag" }),
    zoom: () => post({ method: "zoom" }),
    log: (text) => post({ method: "log", text: String(text) }),
  });
  // Elements marked data-varnette-drag move the window; a double click on them zooms it.
  addEventListener("mousedown", (event) => {
    if (event.button === 0 && event.target.closest && event.target.closest("[data-varnette-drag]")) post({ method: "drag" });
  }, true);
  addEventListener("dblclick", (event) => {
    if (event.target.closest && event.target.closest("[data-varnette-drag]")) post({ method: "zoom" });
  }, true);
})();
