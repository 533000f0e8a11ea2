// The runtime page's channel into the native device frame beneath it. The page posts its frame
// messages ("boot", "frame", "web-shown", "painted", "hover") through tarvoFrame.post; each answers
// a promise of a boolean (true: the native view took the frame over).
(() => {
  const handler = globalThis.webkit?.messageHandlers?.tarvoFrame;
  if (!handler) return;
  const post = (body) => handler.postMessage(body).then((adopted) => adopted === true, () => false);
  Object.defineProperty(globalThis, 'tarvoFrame', { value: Object.freeze({ post }), configurable: false });
  post({ type: 'boot' });
})();
