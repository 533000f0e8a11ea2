// Queue, buffer, texture, command encoder, pass and query set methods, driven by realm scripts
// on Dawn and lavapipe: what reaches the GPU comes back through mapped buffers.
#include "test_realm.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::webgpu_test {
namespace {

// Wraps an async body: its value (or "rejected: <message>") becomes globalThis.result.
std::string task(const std::string& body) {
  // The body becomes an async function, so it can await, and its return value is the result; a
  // body without a return gives undefined. done is set after result, so whoever sees done also
  // finds the result. A rejection becomes an ordinary string, so a failed comparison prints its
  // message. The closing brackets follow the body directly: a body must not end in a line comment
  // without a newline.
  return "(async () => {" + body +
         "})().then(v => { globalThis.result = v; globalThis.done = true; },"
         "          e => { globalThis.result = 'rejected: ' + (e && e.message); globalThis.done = true; });";
}

// A device and helpers every test uses. Usage flags as the standard numbers them.
const char* kPrelude = R"(
  const adapter = await navigator.gpu.requestAdapter();
  const device = globalThis.device || (globalThis.device = await adapter.requestDevice());
  const MAP_READ = 1, MAP_WRITE = 2, COPY_SRC = 4, COPY_DST = 8, VERTEX = 32, UNIFORM = 64, STORAGE = 128,
        QUERY_RESOLVE = 512;
  const T_COPY_SRC = 1, T_COPY_DST = 2, T_RENDER = 16;
  // The bytes of a buffer, read back through a mapped copy.
  const readBuffer = async (source, size) => {
    const staging = device.createBuffer({size, usage: MAP_READ | COPY_DST});
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(source, 0, staging, 0, size);
    device.queue.submit([encoder.finish()]);
    await staging.mapAsync(1);
    const bytes = new Uint8Array(staging.getMappedRange()).slice();
    staging.unmap();
    return bytes;
  };
  // The RGBA bytes of one texel of a 2d texture with 4-byte texels.
  const readTexel = async (texture, x, y) => {
    const buffer = device.createBuffer({size: 256 * texture.height, usage: COPY_SRC | COPY_DST});
    const encoder = device.createCommandEncoder();
    encoder.copyTextureToBuffer({texture}, {buffer, bytesPerRow: 256}, [texture.width, texture.height]);
    device.queue.submit([encoder.finish()]);
    const bytes = await readBuffer(buffer, 256 * texture.height);
    return [...bytes.slice(y * 256 + x * 4, y * 256 + x * 4 + 4)].join(',');
  };
)";

// gtest builds a new fixture object for each test, so each test has its own realm. Within a test,
// several run() calls share that realm: the prelude keeps the device on globalThis, and anything
// else a script stores there can be used by the next one.
class WebGpuMethodsTest : public ::testing::Test {
 protected:
  // Puts the prelude in front of the body, inside the same async function, so its constants and
  // helpers are local and can be declared again by each run. Scripts passed straight to
  // realm.run(task(...)) do not have them and see only what is on globalThis. readTexel uses rows
  // of 256 bytes, so it suits textures up to 64 texels wide.
  std::string run(const std::string& body) { return realm.run(task(std::string(kPrelude) + body)); }
  TestRealm realm;
};

// Takes one buffer through upload, compute, copy and mapping, and looks at mapState at each stage.
// The values are joined into a string before unmap, because afterwards the range has no bytes left
// to read.
TEST_F(WebGpuMethodsTest, ComputeShaderDoublesAndTheMappedRangeIsDetachedByUnmap) {
  // One workgroup of four invocations covers indices 0 to 3, so a single dispatch doubles all four
  // numbers, and 40000 becomes 80000, which no longer fits in 16 bits. mapState is read before the
  // await to catch "pending". The 0 is the byte length of the range after unmap, and usage 9 is
  // MAP_READ (1) plus COPY_DST (8).
  EXPECT_EQ(run(R"(
    const input = new Uint32Array([1, 2, 3, 40000]);
    const data = device.createBuffer({size: 16, usage: STORAGE | COPY_SRC | COPY_DST});
    device.queue.writeBuffer(data, 0, input);
    const module = device.createShaderModule({code: `
      @group(0) @binding(0) var<storage, read_write> values: array<u32>;
      @compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) { values[id.x] *= 2u; }`});
    const pipeline = device.createComputePipeline({layout: 'auto', compute: {module, entryPoint: 'main'}});
    const group = device.createBindGroup({layout: pipeline.getBindGroupLayout(0), entries: [{binding: 0, resource: data}]});
    const result = device.createBuffer({size: 16, usage: MAP_READ | COPY_DST});
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.dispatchWorkgroups(1);
    pass.end();
    encoder.copyBufferToBuffer(data, 0, result, 0, 16);
    device.queue.submit([encoder.finish()]);
    const mapping = result.mapAsync(1);
    const pending = result.mapState;
    await mapping;
    const range = result.getMappedRange();
    const values = [...new Uint32Array(range)].join(' ');
    const mapped = result.mapState;
    result.unmap();
    return [values, pending, mapped, result.mapState, range.byteLength, result.size, result.usage].join(' | ');
  )"),
            "2 4 6 80000 | pending | mapped | unmapped | 0 | 16 | 9");
}

// The two ranges split the 16 bytes in half, so moved[0] stands for byte 8 of the buffer. It is 9
// at unmap and set to 99 afterwards: the readback must still show 9 at that place while the script
// sees 99 in its own copy. The head range, which was not transferred, must have length 0, and
// asking for a range after unmap must throw. Mapping at creation needs no MAP usage flag, hence
// COPY_SRC alone.
TEST_F(WebGpuMethodsTest, WritableRangesReachTheBufferAndOutliveTheirMapping) {
  // Written at creation through two ranges, one of them transferred away before unmap: its
  // bytes still reach the buffer, and the transferred copy stays readable (never the mapping).
  EXPECT_EQ(run(R"(
    const buffer = device.createBuffer({size: 16, usage: COPY_SRC, mappedAtCreation: true});
    const head = buffer.getMappedRange(0, 8);
    const tail = buffer.getMappedRange(8, 8);
    new Uint8Array(head).set([1, 2, 3, 4, 5, 6, 7, 8]);
    const moved = tail.transfer();
    new Uint8Array(moved).set([9, 10, 11, 12, 13, 14, 15, 16]);
    buffer.unmap();
    new Uint8Array(moved)[0] = 99;  // after unmap: its own memory, not the buffer's
    const bytes = await readBuffer(buffer, 16);
    let after = 'none';
    try { buffer.getMappedRange(); } catch (e) { after = e.message; }
    return [[...bytes].join(','), head.byteLength, new Uint8Array(moved)[0], after].join(' | ');
  )"),
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 | 0 | 99 | getMappedRange failed");
}

// The returned length of 0 shows that destroy() detached the range without an unmap call. The loop
// drops its references to 20 mapped buffers, so the collector may take them at any point. Nothing
// about them is returned; the buffer calls that follow only have to get through while such
// mappings are being let go.
TEST_F(WebGpuMethodsTest, DestroyDetachesRangesAndCollectedBuffersReleaseThem) {
  EXPECT_EQ(run(R"(
    const buffer = device.createBuffer({size: 8, usage: MAP_WRITE | COPY_SRC});
    await buffer.mapAsync(2);
    const range = buffer.getMappedRange();
    buffer.destroy();
    // Buffers dropped while mapped: their ranges are let go by later buffer calls.
    for (let i = 0; i < 20; ++i) {
      const b = device.createBuffer({size: 64, usage: COPY_SRC, mappedAtCreation: true});
      b.getMappedRange();
    }
    const other = device.createBuffer({size: 4, usage: COPY_SRC, mappedAtCreation: true});
    other.getMappedRange();
    other.unmap();
    return [range.byteLength, buffer.mapState].join(' ');
  )"),
            "0 mapped");
}

// Uses a realm of its own and not the fixture, and therefore builds the prelude and the body by
// hand.
TEST(WebGpuMethodsRealmStop, ClosingTheRealmDetachesRangesStillHandedOut) {
  TestRealm realm;
  // The buffer and its range are put on globalThis so that both are still reachable from script
  // once WebGPU is closed. The length of 32 here shows that the range was live, which gives the 0
  // below its meaning. Offset 16 and size 32 satisfy WebGPU's rule of offsets in multiples of 8
  // and sizes in multiples of 4.
  ASSERT_EQ(realm.run(task(std::string(kPrelude) + R"(
    globalThis.buffer = device.createBuffer({size: 64, usage: MAP_READ});
    await buffer.mapAsync(1);
    globalThis.range = buffer.getMappedRange(16, 32);
    return range.byteLength;
  )")),
            "32");
  realm.closeWebGpu();
  // Script can still run after the close, so the range object has to be detached by then: a range
  // that kept its length would let script reach memory that belonged to the mapping.
  EXPECT_EQ(realm.evaluate("range.byteLength + ' ' + buffer.mapState"), "0 mapped");
}

// Checks that the number of offsets a script passes is the number Dawn validates. The bind group
// is stored on globalThis because each case is a separate run. Visibility 4 is the compute stage,
// matching the compute pass used below. Each binding covers 16 bytes, so the largest offset used
// with success, 512, ends at 528, well inside the 1024-byte buffer.
TEST_F(WebGpuMethodsTest, DynamicOffsetsOfAnyCountReachDawn) {
  // A layout with two dynamic uniform buffers: Dawn accepts exactly two offsets, 256-aligned,
  // from an array or from a window of a Uint32Array, and counts every offset it is given.
  ASSERT_EQ(run(R"(
    const layout = device.createBindGroupLayout({entries: [0, 1].map(binding =>
        ({binding, visibility: 4, buffer: {type: 'uniform', hasDynamicOffset: true}}))});
    const uniform = device.createBuffer({size: 1024, usage: UNIFORM});
    globalThis.dynamicGroup = device.createBindGroup({layout, entries: [0, 1].map(binding =>
        ({binding, resource: {buffer: uniform, offset: 0, size: 16}}))});
  )"),
            "undefined");
  struct Case {
    // Script text pasted in after the bind group, so it may hold more than one argument. "new
    // Uint32Array([0, 256, 512]), 1, 2" passes the array, a start of 1 and a length of 2, which
    // selects 256 and 512.
    const char* offsets;
    bool accepted;
  };
  const Case cases[] = {
      {"[256, 512]", true},
      {"new Uint32Array([0, 256, 512]), 1, 2", true},
      {"new Uint32Array([0, 256, 512])", false},  // no words taken: 0 offsets for 2 bindings
      {"[256, 512, 0]", false},
      {"new Array(40).fill(256)", false},
  };
  for (const Case& c : cases) {
    // A mistake made while encoding is only reported when the encoder finishes, so the error scope
    // must stay open until after finish(). Nothing is submitted; validation alone decides the
    // outcome.
    const std::string body = std::string(R"(
      device.pushErrorScope('validation');
      const encoder = device.createCommandEncoder();
      const pass = encoder.beginComputePass();
      pass.setBindGroup(0, dynamicGroup, )") +
                             c.offsets + R"();
      pass.end();
      encoder.finish();
      const error = await device.popErrorScope();
      return error === null ? 'accepted' : error.message.split('\n')[0];
    )";
    const std::string outcome = run(body);
    // Refusals are only compared with "accepted", because the wording of the message belongs to
    // Dawn and not to the code under test.
    if (c.accepted) {
      EXPECT_EQ(outcome, "accepted") << c.offsets;
    } else {
      EXPECT_NE(outcome, "accepted") << c.offsets;
    }
    // Dawn's message has to mention 40, which shows that all the offsets reached it and that the
    // list was not cut to some smaller fixed size on the way.
    if (std::string(c.offsets).starts_with("new Array(40)")) {
      EXPECT_NE(outcome.find("40"), std::string::npos) << outcome;
    }
  }
}

TEST_F(WebGpuMethodsTest, WriteBufferCountsElementsOfItsSource) {
  // For a typed array the data offset counts elements: 2 skips 8 bytes, so words 3 to 8 fill the
  // first 24 bytes. For a plain ArrayBuffer it counts bytes: offset 4 and size 4 pick 10, 11, 12,
  // 13, written at byte 24. Read as a little-endian word that is 0x0D0C0B0A, or 218893066. The
  // last word was never written and is 0, since WebGPU buffers start out zeroed.
  EXPECT_EQ(run(R"(
    const buffer = device.createBuffer({size: 32, usage: COPY_SRC | COPY_DST});
    device.queue.writeBuffer(buffer, 0, new Uint32Array([1, 2, 3, 4, 5, 6, 7, 8]), 2);
    device.queue.writeBuffer(buffer, 24, new Uint8Array([9, 9, 9, 9, 10, 11, 12, 13]).buffer, 4, 4);
    const words = new Uint32Array((await readBuffer(buffer, 32)).buffer);
    return [...words].join(',');
  )"),
            "3,4,5,6,7,8,218893066,0");
}

// Each command buffer copies a single word, so a buffer that was dropped from the list leaves a 0
// at a known place in the target.
TEST_F(WebGpuMethodsTest, HundredCommandBuffersInOneSubmit) {
  // Source word i holds i + 1 and goes to target word 99 - i, so target word j must hold 100 - j:
  // 100 at 0, 50 at 50 and 1 at 99. The expected text starts with a space because join() turns the
  // null error into an empty string.
  EXPECT_EQ(run(R"(
    const source = device.createBuffer({size: 400, usage: COPY_SRC | COPY_DST});
    device.queue.writeBuffer(source, 0, new Uint32Array(100).map((_, i) => i + 1));
    const target = device.createBuffer({size: 400, usage: COPY_SRC | COPY_DST});
    const buffers = [];
    for (let i = 0; i < 100; ++i) {
      const encoder = device.createCommandEncoder();
      encoder.copyBufferToBuffer(source, i * 4, target, (99 - i) * 4, 4);
      buffers.push(encoder.finish());
    }
    device.pushErrorScope('validation');
    device.queue.submit(buffers);
    const error = await device.popErrorScope();
    const words = [...new Uint32Array((await readBuffer(target, 400)).buffer)];
    return [error, words[0], words[50], words[99], words.every((w, i) => w === 100 - i)].join(' ');
  )"),
            " 100 50 1 true");
}

// Every sequence a script hands the bridge is read whole or refused whole: past 65,536 entries a
// method that may throw throws a RangeError, the others report a validation error (or reject),
// and none reads the first 65,536 entries and drops the rest.
TEST_F(WebGpuMethodsTest, EverySequencePastTheBoundIsRefusedWhole) {
  // Puts the helpers on globalThis, since the cases below run without the prelude. long() sets
  // only the length of an empty array, so no entries are stored, and its default of 65537 is one
  // past the bound. outcome() awaits the call inside its try, so a synchronous throw and a
  // rejected promise are treated alike. It pops the error scope in either case, which keeps the
  // scopes balanced for the next call, and a thrown error takes precedence over a validation
  // error.
  ASSERT_EQ(run(R"(
    globalThis.adapter = adapter;
    globalThis.texture = device.createTexture({size: [2, 2], usage: T_COPY_DST | T_COPY_SRC | T_RENDER});
    globalThis.long = (n = 65537) => Object.assign([], {length: n});
    globalThis.encoded = (record) => { const e = device.createCommandEncoder(); record(e); e.finish(); };
    globalThis.inPass = (record) => encoded(e => { const p = e.beginRenderPass({colorAttachments: [{view: texture.createView()}]}); record(p); p.end(); });
    globalThis.outcome = async (call) => {
      device.pushErrorScope('validation');
      let thrown = null;
      try { await call(); } catch (e) { thrown = e; }
      const error = await device.popErrorScope();
      if (thrown) return (thrown instanceof RangeError ? 'RangeError: ' : 'Error: ') + thrown.message;
      return error ? 'validation: ' + error.message.split('\n')[0] : 'accepted';
    };
  )"),
            "undefined");
  struct Case {
    // A script expression, placed inside an arrow function so that it is evaluated within
    // outcome() and not before.
    const char* call;
    const char* expected;
  };
  // How a refusal shows depends on the method: submit, requestDevice and setBindGroup give a
  // RangeError, the create methods and beginRenderPass a validation error, and
  // createRenderPipelineAsync rejects with a plain Error. The 65536 case marks the other side of
  // the bound: the list is accepted by length, and then its first entry, an empty slot, is refused
  // for what it is. Nested lists are named by their path, such as vertex.buffers[0].attributes.
  const Case cases[] = {
      {"device.queue.submit(long())",
       "RangeError: submit: commandBuffers: 65537 entries are more than the 65536 allowed"},
      // At the bound the list is read, entry by entry.
      {"device.queue.submit(long(65536))", "validation: submit: element 0 is not a GPUCommandBuffer"},
      {"device.createTexture({size: [1, 1], usage: 2, viewFormats: long()})",
       "validation: createTexture: viewFormats: 65537 entries are more than the 65536 allowed"},
      {"device.createBindGroupLayout({entries: long()})",
       "validation: createBindGroupLayout: entries: 65537 entries are more than the 65536 allowed"},
      {"device.createPipelineLayout({bindGroupLayouts: long()})",
       "validation: createPipelineLayout: bindGroupLayouts: 65537 entries are more than the 65536 allowed"},
      {"device.createBindGroup({layout: device.createBindGroupLayout({entries: []}), entries: long()})",
       "validation: createBindGroup: entries: 65537 entries are more than the 65536 allowed"},
      {"device.createRenderPipeline({layout: 'auto', vertex: {buffers: long()}})",
       "validation: createRenderPipeline: vertex.buffers: 65537 entries are more than the 65536 allowed"},
      {"device.createRenderPipeline({layout: 'auto', vertex: {buffers: [{arrayStride: 4, attributes: long()}]}})",
       "validation: createRenderPipeline: vertex.buffers[0].attributes: 65537 entries are more than the 65536 "
       "allowed"},
      {"device.createRenderPipeline({layout: 'auto', vertex: {}, fragment: {targets: long()}})",
       "validation: createRenderPipeline: fragment.targets: 65537 entries are more than the 65536 allowed"},
      {"device.createRenderPipelineAsync({layout: 'auto', vertex: {buffers: long()}})",
       "Error: createRenderPipelineAsync: vertex.buffers: 65537 entries are more than the 65536 allowed"},
      {"adapter.requestDevice({requiredFeatures: long()})",
       "RangeError: requestDevice: requiredFeatures: 65537 entries are more than the 65536 allowed"},
      {"encoded(e => e.beginRenderPass({colorAttachments: long()}).end())",
       "validation: beginRenderPass: colorAttachments: 65537 entries are more than the 65536 allowed"},
      {"inPass(p => p.setBindGroup(0, null, long()))",
       "RangeError: setBindGroup: dynamic offsets: 65537 entries are more than the 65536 allowed"},
  };
  // The expected text is compared whole, so the method, the path of the list and the count in the
  // message are all pinned.
  for (const Case& c : cases) {
    EXPECT_EQ(realm.run(task(std::string("return await outcome(() => ") + c.call + ");")), c.expected) << c.call;
  }
}

// Two passes draw to the same texture. The first only clears it to red, read back at (5,5) before
// the second pass replaces it. The second clears to green and draws a blue triangle. Between them
// they cover a clear value given as an array and as an object, and a view created with and without
// a descriptor.
TEST_F(WebGpuMethodsTest, ClearedRenderPassAndATriangleWithVertexBufferAndBindGroup) {
  // The triangle runs from -0.5 to 0.5 in both directions, the middle half of the 16 x 16 target.
  // Texel (8,8) lies just beside the centre and is blue; texel (0,0) is outside and keeps the
  // green of the clear. Usage 17 is render attachment (16) plus copy source (1). The error goes
  // through String() because join() would turn a null into an empty string.
  EXPECT_EQ(run(R"(
    const texture = device.createTexture({size: [16, 16], format: 'rgba8unorm', usage: T_RENDER | T_COPY_SRC});
    const attributes = [texture.width, texture.height, texture.depthOrArrayLayers, texture.mipLevelCount,
                        texture.sampleCount, texture.usage, texture.format, texture.dimension].join(',');
    const view = texture.createView();
    let encoder = device.createCommandEncoder();
    let pass = encoder.beginRenderPass({colorAttachments: [{view, loadOp: 'clear', clearValue: [1, 0, 0, 1]}]});
    pass.end();
    device.queue.submit([encoder.finish()]);
    const cleared = await readTexel(texture, 5, 5);

    const module = device.createShaderModule({code: `
      struct Colour { value: vec4f }
      @group(0) @binding(0) var<uniform> colour: Colour;
      @vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f { return vec4f(p, 0.0, 1.0); }
      @fragment fn fs() -> @location(0) vec4f { return colour.value; }`});
    const pipeline = device.createRenderPipeline({layout: 'auto',
      vertex: {module, buffers: [{arrayStride: 8, attributes: [{format: 'float32x2', offset: 0, shaderLocation: 0}]}]},
      fragment: {module, targets: [{format: 'rgba8unorm'}]}});
    const vertices = device.createBuffer({size: 24, usage: VERTEX | COPY_DST});
    device.queue.writeBuffer(vertices, 0, new Float32Array([-0.5, -0.5, 0.5, -0.5, 0, 0.5]));
    const uniform = device.createBuffer({size: 16, usage: UNIFORM | COPY_DST});
    device.queue.writeBuffer(uniform, 0, new Float32Array([0, 0, 1, 1]));
    const group = device.createBindGroup({layout: pipeline.getBindGroupLayout(0), entries: [{binding: 0, resource: {buffer: uniform}}]});
    device.pushErrorScope('validation');
    encoder = device.createCommandEncoder();
    pass = encoder.beginRenderPass({colorAttachments: [{view: texture.createView({}), loadOp: 'clear', clearValue: {r: 0, g: 1, b: 0, a: 1}}]});
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.setVertexBuffer(0, vertices);
    pass.setViewport(0, 0, 16, 16, 0, 1);
    pass.setScissorRect(0, 0, 16, 16);
    pass.pushDebugGroup('ignored');
    pass.draw(3);
    pass.end();
    device.queue.submit([encoder.finish()]);
    const error = await device.popErrorScope();
    return [attributes, cleared, await readTexel(texture, 8, 8), await readTexel(texture, 0, 0), String(error)].join(' | ');
  )"),
            "16,16,1,1,1,17,rgba8unorm,2d | 255,0,0,255 | 0,0,255,255 | 0,255,0,255 | null");
}

TEST_F(WebGpuMethodsTest, DecodedPixelsAreCopiedIntoTextures) {
  // Colours in the source image are already multiplied by alpha. Unless the destination asks for
  // premultiplied alpha they are divided back and rounded down: 100 * 255 / 128 is 199.2, giving
  // 199, and 50 gives 99. The pixel (8,8,8,8) becomes 255,255,255,8. Alpha 255 changes nothing,
  // and with alpha 0 there is nothing to divide by, so (4,5,6,0) stays as it is.
  struct Case {
    const char* name;
    const char* format;
    // This text and the destination's are pasted in front of another member, so each must be empty
    // or end in a comma.
    const char* source;       // the source dictionary's members besides `source`
    const char* destination;  // the destination dictionary's members besides `texture`
    // The bytes in memory order, so for bgra8unorm blue comes first and 199,99,49 reads as
    // 49,99,199. flipY swaps the two rows but keeps the order of pixels within a row.
    const char* expected;     // texels (0,0) (1,0) (0,1) (1,1)
  };
  // A 2 x 2 image: row 0 is (100,50,25,128) and opaque (1,2,3,255), row 1 (4,5,6,0) and (8,8,8,8).
  const Case cases[] = {
      {"straight alpha", "rgba8unorm", "", "", "199,99,49,128 1,2,3,255 4,5,6,0 255,255,255,8"},
      {"premultiplied", "rgba8unorm", "", "premultipliedAlpha: true,", "100,50,25,128 1,2,3,255 4,5,6,0 8,8,8,8"},
      {"bgra order", "bgra8unorm", "", "", "49,99,199,128 3,2,1,255 6,5,4,0 255,255,255,8"},
      {"flipY", "rgba8unorm", "flipY: true,", "premultipliedAlpha: true,", "4,5,6,0 8,8,8,8 100,50,25,128 1,2,3,255"},
  };
  for (const Case& c : cases) {
    // The image is a plain object with a width and its pixel bytes; 16 bytes at width 2 make two
    // rows of 4-byte pixels. A validation error is returned as the result, so that a failing case
    // prints Dawn's message in place of wrong texels.
    const std::string body = std::string(R"(
      const texture = device.createTexture({size: [2, 2], format: ')") +
                             c.format + R"(', usage: T_COPY_DST | T_COPY_SRC});
      const image = {width: 2, __pixels: new Uint8Array([100, 50, 25, 128, 1, 2, 3, 255, 4, 5, 6, 0, 8, 8, 8, 8])};
      device.pushErrorScope('validation');
      device.queue.copyExternalImageToTexture({)" +
                             c.source + R"( source: image}, {)" + c.destination +
                             R"( texture}, [2, 2]);
      const error = await device.popErrorScope();
      if (error) return error.message;
      const texels = [];
      for (const [x, y] of [[0, 0], [1, 0], [0, 1], [1, 1]]) texels.push(await readTexel(texture, x, y));
      return texels.join(' ');
    )";
    EXPECT_EQ(run(body), c.expected) << c.name;
  }
}

// The first half runs on the shared device, which was requested without any features, and must be
// refused. The second half asks for the feature and takes a query set all the way through a pass.
TEST_F(WebGpuMethodsTest, TimestampQuerySetsNeedTheirFeature) {
  const std::string without = run(R"(
    device.pushErrorScope('validation');
    device.createQuerySet({type: 'timestamp', count: 2});
    const error = await device.popErrorScope();
    return error ? error.message.split('\n')[0] : 'accepted';
  )");
  EXPECT_NE(without.find("without the feature"), std::string::npos) << without;

  // Run without the prelude, because a feature has to be named when the device is requested and
  // the prelude's device has none. Its constants are therefore missing too: 512 | 4 is
  // QUERY_RESOLVE with COPY_SRC, and 16 is the render attachment usage. Two timestamps of 8 bytes
  // each fill the 16-byte buffer. The query set is destroyed only after the submitted work is
  // done, and the error scope spans everything from its creation to its destruction.
  const std::string with = realm.run(task(R"(
    const adapter = await navigator.gpu.requestAdapter();
    if (!adapter.features.has('timestamp-query')) return 'no feature';
    const device = await adapter.requestDevice({requiredFeatures: ['timestamp-query']});
    device.pushErrorScope('validation');
    const querySet = device.createQuerySet({type: 'timestamp', count: 2});
    const resolved = device.createBuffer({size: 16, usage: 512 | 4});
    const texture = device.createTexture({size: [4, 4], usage: 16});
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({colorAttachments: [{view: texture.createView(), loadOp: 'clear'}],
                                          timestampWrites: {querySet, beginningOfPassWriteIndex: 0, endOfPassWriteIndex: 1}});
    pass.end();
    encoder.resolveQuerySet(querySet, 0, 2, resolved, 0);
    device.queue.submit([encoder.finish()]);
    await device.queue.onSubmittedWorkDone();
    querySet.destroy();
    const error = await device.popErrorScope();
    return error ? error.message : 'resolved';
  )"));
  // Comes after the first half, so the refusal is checked even on an adapter that lacks the
  // feature.
  if (with == "no feature") GTEST_SKIP() << "the adapter has no timestamp-query";
  EXPECT_EQ(with, "resolved");
}

TEST_F(WebGpuMethodsTest, ArgumentErrors) {
  // Each call runs inside a validation scope; encoder calls finish so the encoder reports.
  ASSERT_EQ(run(R"(
    globalThis.buffer = device.createBuffer({size: 16, usage: COPY_SRC | COPY_DST});
    globalThis.texture = device.createTexture({size: [2, 2], usage: T_COPY_DST | T_COPY_SRC | T_RENDER});
    globalThis.encoded = (record) => { const e = device.createCommandEncoder(); record(e); e.finish(); };
    globalThis.inPass = (record) => encoded(e => { const p = e.beginRenderPass({colorAttachments: [{view: texture.createView()}]}); record(p); p.end(); });
    globalThis.inComputePass = (record) => encoded(e => { const p = e.beginComputePass(); record(p); p.end(); });
    globalThis.outcome = async (call) => {
      device.pushErrorScope('validation');
      let thrown = null;
      try { await call(); } catch (e) { thrown = e; }
      const error = await device.popErrorScope();
      if (thrown) return (thrown instanceof TypeError ? 'TypeError: ' : thrown instanceof RangeError ? 'RangeError: ' : 'Error: ') + thrown.message;
      return error ? 'validation: ' + error.message.split('\n')[0] : 'accepted';
    };
  )"),
            "undefined");
  // Each call is a script expression and expected is the complete outcome, prefix included, so the
  // kind of error is tested along with its text.
  struct Case {
    const char* call;
    const char* expected;
  };
  // A wrong receiver throws a TypeError, while a wrong object where a GPU object is expected is
  // reported as a validation error. Ranges are checked against the source data: from a Uint32Array
  // of 4, start 1 with count 4 ends at 5 and throws, while count 3 ends at 4 and is accepted. In
  // the same way an origin of 1 plus a width of 2 passes the image's width of 2, and offsets 2 + 2
  // pass the end of 3.
  const Case cases[] = {
      // GPUQueue
      {"device.queue.submit.call(buffer, [])", "TypeError: submit: the receiver is not a GPUQueue"},
      {"device.queue.submit([{}])", "validation: submit: element 0 is not a GPUCommandBuffer"},
      {"device.queue.writeBuffer({}, 0, new Uint8Array(4))", "validation: writeBuffer: buffer is not a GPUBuffer"},
      {"device.queue.writeBuffer(buffer, 0, new Uint8Array(4), 5)",
       "Error: writeBuffer: dataOffset is past the end of the data"},
      {"device.queue.writeBuffer(buffer, 0, new Uint32Array(4), 1, 4)",
       "Error: writeBuffer: the range reaches past the end of the data"},
      {"device.queue.writeBuffer(buffer, 0, new Uint32Array(4), 1, 3)", "accepted"},
      {"device.queue.writeTexture({texture: {}}, new Uint8Array(16), {bytesPerRow: 8}, [2, 2])",
       "validation: writeTexture: destination.texture is not a GPUTexture"},
      {"device.queue.copyExternalImageToTexture({}, {texture}, [1, 1])",
       "Error: copyExternalImageToTexture: source has no decoded pixels"},
      {"device.queue.copyExternalImageToTexture({source: {width: 2, __pixels: new Uint8Array(16)}, origin: [1, 0]}, "
       "{texture}, [2, 1])",
       "Error: copyExternalImageToTexture: the copy reaches past the source's width"},
      {"device.queue.copyExternalImageToTexture({source: {width: 1, __pixels: new Uint8Array(4)}}, {texture: 5}, [1, 1])",
       "validation: copyExternalImageToTexture: destination.texture is not a GPUTexture"},
      {"device.queue.onSubmittedWorkDone.call({})", "TypeError: onSubmittedWorkDone: the receiver is not a GPUQueue"},
      // GPUBuffer and GPUTexture
      {"buffer.getMappedRange()", "Error: getMappedRange failed"},
      {"buffer.mapAsync.call(texture, 1)", "TypeError: mapAsync: the receiver is not a GPUBuffer"},
      {"buffer.unmap.call({})", "TypeError: unmap: the receiver is not a GPUBuffer"},
      {"buffer.destroy.call(device)", "TypeError: destroy: the receiver is not a GPUBuffer"},
      {"texture.createView.call(buffer)", "TypeError: createView: the receiver is not a GPUTexture"},
      {"texture.destroy.call(undefined)", "TypeError: destroy: the receiver is not a GPUTexture"},
      // GPUCommandEncoder
      {"device.createCommandEncoder().finish.call(device)",
       "TypeError: finish: the receiver is not a GPUCommandEncoder"},
      {"encoded(e => e.copyBufferToBuffer({}, 0, buffer, 0, 4))",
       "validation: copyBufferToBuffer: source is not a GPUBuffer"},
      {"encoded(e => e.copyBufferToBuffer(buffer, 0, null, 0, 4))",
       "validation: copyBufferToBuffer: destination is not a GPUBuffer"},
      {"encoded(e => e.copyBufferToTexture({buffer: 1}, {texture}, [1, 1]))",
       "validation: copyBufferToTexture: source.buffer is not a GPUBuffer"},
      {"encoded(e => e.copyTextureToBuffer({texture: buffer}, {buffer, bytesPerRow: 256}, [1, 1]))",
       "validation: copyTextureToBuffer: source.texture is not a GPUTexture"},
      {"encoded(e => e.copyTextureToTexture({texture}, {}, [1, 1]))",
       "validation: copyTextureToTexture: destination.texture is not a GPUTexture"},
      {"encoded(e => e.clearBuffer(5))", "validation: clearBuffer: buffer is not a GPUBuffer"},
      {"encoded(e => e.resolveQuerySet({}, 0, 1, buffer, 0))",
       "validation: resolveQuerySet: querySet is not a GPUQuerySet"},
      {"encoded(e => e.beginRenderPass({colorAttachments: [{view: texture}]}).end())",
       "validation: beginRenderPass: colorAttachments[0].view is not a GPUTextureView"},
      {"encoded(e => e.beginRenderPass({colorAttachments: [{view: texture.createView()}], "
       "depthStencilAttachment: {}}).end())",
       "validation: beginRenderPass: depthStencilAttachment.view is not a GPUTextureView"},
      {"encoded(e => e.beginRenderPass({colorAttachments: [{view: texture.createView()}], "
       "timestampWrites: {querySet: buffer}}).end())",
       "validation: beginRenderPass: timestampWrites.querySet is not a GPUQuerySet"},
      // Passes
      {"inPass(p => p.setPipeline({}))", "validation: setPipeline: pipeline is not a GPURenderPipeline"},
      {"inComputePass(p => p.setPipeline(5))", "validation: setPipeline: pipeline is not a GPUComputePipeline"},
      {"inPass(p => p.setBindGroup(0, buffer))", "validation: setBindGroup: bindGroup is not a GPUBindGroup"},
      {"inPass(p => p.setBindGroup(0, null, new Uint32Array([0, 256, 512]), 2, 2))",
       "Error: setBindGroup: the dynamic offsets reach past the end of the data"},
      // A sparse array of a billion offsets is refused by its length, before any is read.
      {"inPass(p => p.setBindGroup(0, null, Object.assign([], {length: 1e9})))",
       "RangeError: setBindGroup: dynamic offsets: 1000000000 entries are more than the 65536 allowed"},
      {"inPass(p => p.setVertexBuffer(0, texture))", "validation: setVertexBuffer: buffer is not a GPUBuffer"},
      {"inPass(p => p.setIndexBuffer(undefined, 'uint32'))", "validation: setIndexBuffer: buffer is not a GPUBuffer"},
      {"inPass(p => p.drawIndirect({}))", "validation: drawIndirect: indirectBuffer is not a GPUBuffer"},
      {"inPass(p => p.drawIndexedIndirect(null, 0))",
       "validation: drawIndexedIndirect: indirectBuffer is not a GPUBuffer"},
      {"inComputePass(p => p.dispatchWorkgroupsIndirect({}))",
       "validation: dispatchWorkgroupsIndirect: indirectBuffer is not a GPUBuffer"},
      {"inComputePass(p => p.setBindGroup(0, 'group'))", "validation: setBindGroup: bindGroup is not a GPUBindGroup"},
      {"inPass(p => p.draw.call(device.createCommandEncoder().beginComputePass(), 3))",
       "TypeError: draw: the receiver is not a GPURenderPassEncoder"},
      {"inComputePass(p => p.dispatchWorkgroups.call(buffer, 1))",
       "TypeError: dispatchWorkgroups: the receiver is not a GPUComputePassEncoder"},
      {"inPass(p => p.end.call({}))", "TypeError: end: the receiver is not a pass encoder"},
      {"inPass(p => p.setBindGroup.call(texture, 0, null))",
       "TypeError: setBindGroup: the receiver is not a pass encoder"},
  };
  // The calls share one buffer and one texture from globalThis, so an entry that destroyed or
  // mapped either would disturb those after it. The destroy entries here use a wrong receiver and
  // have to fail without touching anything.
  for (const Case& c : cases) {
    // Runs without the prelude, so names such as device and buffer resolve to the globals set up
    // above. That is why the setup is an ASSERT: without it each case would fail for the wrong
    // reason.
    EXPECT_EQ(realm.run(task(std::string("return await outcome(() => ") + c.call + ");")), c.expected) << c.call;
  }
}

}  // namespace
}  // namespace tarvo::webgpu_test
