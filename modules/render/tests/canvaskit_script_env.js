// The env object drawing scripts get when CanvasKit runs them in node: env.f32/u8/i32/u32 copy
// numbers into new memory of CanvasKit's as the typed array kind lays them out, env.give copies
// bytes a call takes over (CanvasKit's to free), env.put/get write and read memory CanvasKit
// handed out, env.font is the text scripts' font file. free() releases the rest.
'use strict';

const fs = require('fs');

module.exports = function scriptEnv(CK) {
  const allocations = [];
  const copy = (Kind, values, keep) => {
    const at = CK._malloc(Kind.BYTES_PER_ELEMENT * values.length);
    new Kind(CK.HEAPU8.buffer, at, values.length).set(values);
    if (!keep) allocations.push(at);
    return at;
  };
  const env = {
    f32: (values) => copy(Float32Array, values),
    u8: (values) => copy(Uint8Array, values),
    i32: (values) => copy(Int32Array, values),
    u32: (values) => copy(Uint32Array, values),
    give: (values) => copy(Uint8Array, values, true),
    kinds: { f32: Float32Array, u32: Uint32Array, u16: Uint16Array, u8: Uint8Array },
    put(kind, at, values) { new this.kinds[kind](CK.HEAPU8.buffer, at, values.length).set(values); },
    get(kind, at, count) { return Array.from(new this.kinds[kind](CK.HEAPU8.buffer, at, count)); },
    // The font text scripts draw with, read when a script asks for it.
    get font() { return fs.readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'); },
  };
  const free = () => { while (allocations.length) CK._free(allocations.pop()); };
  return { env, free };
};
