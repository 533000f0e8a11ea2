#include "tarvo/desktop/harness/console_capture.h"

namespace tarvo::harness {

// Entries are [milliseconds since the page started, kind, text]. Console and rejection texts
// are cut to 600 characters; error-event texts are kept whole.
const char* const consoleCaptureScript = R"JS((() => {
  const log = [];
  window.__hlog = log;
  const now = () => Math.round(performance.now());
  const cut = (text) => text.length > 600 ? text.slice(0, 600) : text;
  const plain = (value) => { try { return String(value); } catch (e) { return Object.prototype.toString.call(value); } };
  const render = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.stack || plain(value);
    try {
      const text = JSON.stringify(value);
      return text === undefined ? plain(value) : text;
    } catch (e) {
      return plain(value);
    }
  };
  for (const level of ['error', 'warn']) {
    const original = console[level];
    console[level] = function (...args) {
      try { log.push([now(), level, cut(args.map(render).join(' '))]); } catch (e) {}
      return original.apply(this, args);
    };
  }
  addEventListener('error', (event) => {
    log.push([now(), 'onerror', plain(event.message || '') + ' ' + plain(event.filename || '') + ':' +
      plain(event.lineno || '')]);
  });
  addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    let text;
    try { text = reason && reason.stack ? String(reason.stack) : plain(reason); } catch (e) { text = plain(reason); }
    log.push([now(), 'rejection', cut(text)]);
  });
})();)JS";

}  // namespace tarvo::harness
