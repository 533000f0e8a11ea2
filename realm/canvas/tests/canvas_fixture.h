// Realms with the native canvas installed, and the script helpers the tests draw with.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "realm/canvas/install_canvas2d.h"
#include "realm/host/tests/host_fixture.h"

namespace tarvo::realm::canvas {

// Globals (the entry is a module). S(extra): a draw state with the defaults the script keeps; rect(...) and rec(...) make
// path records under a transform.
inline const char* kCanvasPrelude = R"JS(
globalThis.I = [1, 0, 0, 1, 0, 0];
globalThis.S = (extra) => Object.assign({m: I, alpha: 1, op: 'source-over', smoothing: 'low', filter: 'none',
  shadow: null, fillStyle: {color: [0, 0, 0, 1]}, strokeStyle: {color: [0, 0, 0, 1]}, lineWidth: 1,
  miterLimit: 10, dashOffset: 0, lineCap: 'butt', lineJoin: 'miter', dash: []}, extra);
globalThis.rec = (command, args, m = I) => [command, ...m, ...args];
globalThis.path = (...records) => new Float64Array(records.flat(2));
globalThis.rect = (x, y, w, h, m = I) =>
  [rec(0, [x, y], m), rec(1, [x + w, y], m), rec(1, [x + w, y + h], m), rec(1, [x, y + h], m), rec(6, [], m)];
globalThis.C = __native;
)JS";

class CanvasRealmTest : public realm::testing::RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.canvas2d = [](const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef native) {
      installCanvas2D(ctx, native);
    };
    return hooks;
  }
  void SetUp() override {
    RealmHostTest::SetUp();
    realm = start("worker", 1, kCanvasPrelude);
  }
  std::string run(const std::string& script) { return evaluate(realm, "(() => {" + script + "})()"); }
  // Runs a script that answers base64 bytes, and decodes them.
  std::vector<uint8_t> bytes(const std::string& script) {
    const std::string text = run(script);
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    std::vector<uint8_t> out(decoded, decoded + length);
    g_free(decoded);
    return out;
  }
  std::shared_ptr<Realm> realm;
};

}  // namespace tarvo::realm::canvas
