// The frame script of embedded web views. The desktop evaluates it once in a context of its own
// and calls the members of `tarvoWebViewFrame` when the runtime page backs an
// iframe[data-tarvo-webview] with a native web view: it normalises the page's attach requests,
// writes the scripts that go into the native documents and into the placeholder frames, and
// names the events the page hears.
var tarvoWebViewFrame = (function () {
  'use strict';

  // Schemes a web view loads itself; any other scheme belongs to an app and goes to the page.
  var webSchemes = ['http', 'https', 'about', 'data', 'blob', 'file', 'javascript', 'ws', 'wss'];

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function headersOf(value) {
    var headers = {};
    if (!value || typeof value !== 'object' || Array.isArray(value)) return headers;
    Object.keys(value).forEach(function (name) {
      // Header names are tokens; values are single-line text.
      if (/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name) && typeof value[name] === 'string'
          && !/[\r\n]/.test(value[name]))
        headers[name] = value[name];
    });
    return headers;
  }

  // The attach request as the desktop uses it, or null when it cannot be honoured.
  function readRequest(value) {
    if (!value || typeof value !== 'object') return null;
    var instanceId = text(value.instanceId);
    if (!instanceId || typeof value.frameName !== 'string') return null;
    var url = text(value.url);
    if (url && !/^[A-Za-z][A-Za-z0-9+.-]*:/.test(url)) return null;
    return {
      instanceId: instanceId,
      url: url,
      headers: headersOf(value.headers),
      incognito: value.incognito === true,
      config: { instanceId: instanceId },
      beforeKey: text(value.beforeKey),
      beforeContent: text(value.beforeContent),
      afterContent: text(value.afterContent)
    };
  }

  // At the start of every document of the native web view: `tarvoEmbed.postMessage(data)` sends
  // data to the page, which hears it as a message from the placeholder frame.
  function documentScript(config) {
    var id = JSON.stringify(config && typeof config.instanceId === 'string' ? config.instanceId : '');
    return '(function () {\n' +
      '  if (window.tarvoEmbed) return;\n' +
      '  Object.defineProperty(window, "tarvoEmbed", { value: Object.freeze({\n' +
      '    instanceId: ' + id + ',\n' +
      '    postMessage: function (data) {\n' +
      '      var handlers = window.webkit && window.webkit.messageHandlers;\n' +
      '      var handler = handlers && handlers.tarvoWebViewDocument;\n' +
      '      if (handler) handler.postMessage(data);\n' +
      '    }\n' +
      '  }) });\n' +
      '})();';
  }

  // A script the page hands over to run before the document's own, named by its key.
  function beforeScript(key, content) {
    var name = text(key).replace(/[^A-Za-z0-9._-]/g, '_') || 'before';
    return '(function () {\n' + text(content) + '\n})();\n//# sourceURL=tarvo-webview-' + name + '.js';
  }

  // Scripts to run in the document for one content string; one script, its errors kept inside.
  function evaluationScripts(content) {
    var source = text(content);
    if (!source) return [];
    return ['(function () { try {\n' + source + '\n} catch (error) { console.error(String(error)); } })()'];
  }

  // Runs inside the placeholder frame once it is matched: the page's messages to the frame go
  // to the desktop, which hands them to the native document.
  function handshakeScript() {
    return 'if (!window.__tarvoPlaceholder) {\n' +
      '  window.__tarvoPlaceholder = true;\n' +
      '  window.addEventListener("message", function (event) {\n' +
      '    if (event.source !== window.parent) return;\n' +
      '    webkit.messageHandlers.tarvoWebViewFrame.postMessage({ kind: "message", data: event.data });\n' +
      '  });\n' +
      '}';
  }

  function isAppScheme(url) {
    var match = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text(url));
    return !!match && webSchemes.indexOf(match[1].toLowerCase()) < 0;
  }

  return Object.freeze({
    readRequest: readRequest,
    documentScript: documentScript,
    beforeScript: beforeScript,
    evaluationScripts: evaluationScripts,
    handshakeScript: handshakeScript,
    isAppScheme: isAppScheme,
    loadEvent: 'tarvo-webview-load',
    schemeNavigationEvent: 'tarvo-webview-scheme'
  });
})();
