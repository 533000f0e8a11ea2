// Script helpers for realm tests of the render modules: imports that record, standard error
// collected from fd_write, and the binding runtime attached before start-up.
#pragma once

#include <string>

namespace tarvo::render::testing {

// Defines in the realm: aot, stderrText, aborts, calls (name -> count) and
// load(name, overrides) -> { instance, api } with every function import of the module that
// the overrides do not give answered by a recorder that returns 0.
inline std::string realmHelpers() {
  return "var aot = __native.aot; var stderrText = ''; var aborts = 0; var calls = {};"
         "function load(name, overrides) {"
         "  overrides = overrides || {};"
         "  var module = aot.module(name); var bindings = __tarvoRenderBindings.create(); var instance;"
         "  var given = { tarvo_bind: bindings.imports,"
         "    env: { abort: () => { aborts++; }, emscripten_notify_memory_growth: () => {} },"
         "    wasi_snapshot_preview1: { fd_write: (fd, iovs, count, out) => {"
         "      var view = new DataView(aot.memoryBuffer(instance.memory)), total = 0;"
         "      for (var i = 0; i < count; i++) { var at = view.getUint32(iovs + 8 * i, true),"
         "        length = view.getUint32(iovs + 8 * i + 4, true);"
         "        var text = __native.utf8Decode(new Uint8Array(view.buffer).slice(at, at + length));"
         "        if (fd === 2) stderrText += text; total += length; }"
         "      view.setUint32(out, total, true); return 0; } } };"
         "  for (var k in overrides) given.env[k] = overrides[k];"
         "  for (var entry of JSON.parse(aot.imports(module))) {"
         "    if (entry.kind !== 'function') continue;"
         "    var group = given[entry.module] = given[entry.module] || {};"
         "    if (!(entry.name in group)) group[entry.name] = ((n) => () => { calls[n] = (calls[n] || 0) + 1; return 0; })(entry.name);"
         "  }"
         "  instance = aot.instantiate(module, given); bindings.attach(instance); instance.___wasm_call_ctors();"
         "  return { instance: instance, api: bindings.object, bindings: bindings }; }";
}

}  // namespace tarvo::render::testing
