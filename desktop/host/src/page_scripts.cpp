/*
 * Holds a script that also posts console calls, uncaught errors and unhandled rejections to the
 * WebKit message handler named console.
 */
#include "tarvo/desktop/host/page_scripts.h"

namespace tarvo {

// Rendering and posting sit inside a try, so a failure there never stops the page's own console
// call. For example, console.warn('a', {b: 1}) posts the text: warn a {"b":1}
const char* const consoleForwardingScript = R"JS((() => {
  const render = value => {
    if (value instanceof Error) return `${value.name}: ${value.message}\n${value.stack}`;
    if (value !== null && typeof value === 'object') {
      try { return JSON.stringify(value); } catch (_) { return String(value); }
    }
    return String(value);
  };
  const post = (level, values) => {
    try {
      window.webkit.messageHandlers.console.postMessage([level, ...values.map(render)].join(' '));
    } catch (_) {}
  };
  for (const level of ['log', 'info', 'warn', 'error']) {
    const replaced = console[level];
    console[level] = function (...values) {
      post(level, values);
      return replaced.apply(this, values);
    };
  }
  window.addEventListener('error', event => post('uncaught', [event.error ?? event.message]));
  window.addEventListener('unhandledrejection', event => post('unhandled', [event.reason]));
})();)JS";

}  // namespace tarvo
