// Script helpers for realm tests of the walk and box exports on the module with its
// inspection exports: trace probes that record what they are given, module memory readers and
// a scene writer.
#pragma once

#include <string>

#include "render_realm_support.h"

namespace tarvo::render::testing {

// Defines m (the instance), traceStart (what the trace-begin probe answers), traces (kind,
// start, label of every trace end), mem(), i32(at, n), f64(at, n), str(at), ints(list) and
// dbls(list) (the numbers copied into fresh module memory as 32-bit integers or doubles) and
// scene(nodes) (its tree records at sceneTree, its geometry at sceneGeo, its paint at scenePaint): nodes are [parent, flags, kind, x, y, width, height] in slot order; children
// are linked in slot order.
inline std::string walkBoxHelpers(const std::string& overrides) {
  return realmHelpers() +
         "var traceStart = -1, traces = [];"
         "var extra = " +
         overrides +
         ";"
         "extra._emscripten_asm_const_double = () => traceStart;"
         "extra._emscripten_asm_const_int = (code, signature, args) => {"
         "  var v = new DataView(aot.memoryBuffer(m.memory));"
         "  traces.push([v.getInt32(args, true), v.getFloat64(args + 8, true), str(v.getInt32(args + 16, true))].join());"
         "  return 0; };"
         "var r = load('render', extra), m = r.instance;"
         "function mem() { return aot.memoryBuffer(m.memory); }"
         "function i32(at, n) { return Array.from(new Int32Array(mem(), at, n)); }"
         "function f64(at, n) { return Array.from(new Float64Array(mem(), at, n)); }"
         "function str(at) { var b = new Uint8Array(mem()), e = at; while (b[e]) e++;"
         "  return __native.utf8Decode(b.slice(at, e)); }"
         "function ints(list) { var at = m._malloc(4 * list.length + 8);"
         "  new Int32Array(mem(), at, list.length).set(list); return at; }"
         "function dbls(list) { var at = m._malloc(8 * list.length + 8);"
         "  new Float64Array(mem(), at, list.length).set(list); return at; }"
         "var sceneTree = 0, sceneGeo = 0, scenePaint = 0;"
         "function scene(nodes) {"
         "  var n = nodes.length, tree = sceneTree = m._malloc(32 * n), geo = sceneGeo = m._malloc(800 * n);"
         "  new Uint8Array(mem(), geo, 800 * n).fill(0);"
         "  var t = new Int32Array(mem(), tree, 8 * n);"
         "  for (var s = 0; s < n; s++) { var d = nodes[s];"
         "    t.set([d[0], d[1], 0, s + 1, -1, -1, d[2], 0], 8 * s);"
         "    new Float64Array(mem(), geo + 800 * s, 4).set([d[3], d[4], d[5], d[6]]);"
         "    new Float64Array(mem(), geo + 800 * s + 36 * 8, 1)[0] = 1; }"
         "  for (var s = n - 1; s >= 0; s--) { var p = nodes[s][0]; if (p < 0) continue;"
         "    t[8 * s + 5] = t[8 * p + 4]; t[8 * p + 4] = s; }"
         "  var paint = scenePaint = m._malloc(80 * n); new Uint8Array(mem(), paint, 80 * n).fill(0);"
         "  m._tarvo_scene_set_buffers(tree, geo, paint, m._malloc(72 * n)); }";
}

}  // namespace tarvo::render::testing
