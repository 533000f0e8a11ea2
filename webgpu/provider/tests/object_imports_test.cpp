// The module's device, buffer, texture, binding, pipeline, encoder and pass imports on lavapipe,
// driven by the stand-in module: what it builds from its own descriptors is read back by script.
#include "provider_fixture.h"

#include <string>

namespace tarvo::webgpu::ck {
namespace {

TEST_F(CanvasKitImportsTest, LimitsRecordFollowsTheModuleLayout) {
  EXPECT_EQ(realm_.evaluate(R"(
    var at = standin.scratch(), heap = Module.HEAPU8;
    heap.fill(0xAB, at, at + 152);
    var answer = standin.get_limits(dev, at);
    var view = new DataView(heap.buffer, at, 152), limits = device.limits;
    var untouched = (from, to) => [...heap.subarray(at + from, at + to)].every(b => b === 0xAB);
    [answer, view.getUint32(112, true), untouched(0, 8), untouched(92, 96),
     view.getUint32(12, true) === limits.maxTextureDimension2D,
     view.getBigUint64(64, true) === BigInt(limits.maxUniformBufferBindingSize),
     view.getUint32(88, true) === limits.maxVertexBuffers,
     view.getBigUint64(96, true) === BigInt(limits.maxBufferSize),
     view.getUint32(108, true) === limits.maxVertexBufferArrayStride,
     view.getUint32(116, true) === limits.maxInterStageShaderVariables,
     view.getUint32(148, true) === limits.maxComputeWorkgroupsPerDimension].join()
  )"),
            "1,0,true,true,true,true,true,true,true,true,true");
  // A record that would end past the module's memory is refused before anything is written.
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.get_limits(dev, Module.HEAPU8.length - 100))"),
            "threw CanvasKit WebGPU: the 152 bytes at " + realm_.evaluate("Module.HEAPU8.length - 100") +
                " lie outside the module's memory");
  // Feature values past the module's list or without a name answer 0 without asking Dawn.
  EXPECT_EQ(
      realm_.evaluate("[standin.has_feature(dev, 1), standin.has_feature(dev, 9),"
                      " standin.has_feature(dev, 0) === (device.features.has('depth-clip-control') ? 1 : 0)].join()"),
      "0,0,true");
}

TEST_F(CanvasKitImportsTest, BufferWrittenAtCreationReachesTheGpu) {
  EXPECT_EQ(realm_.evaluate(R"(
    var buf = standin.buffer_create(dev, 4 | 8, 256, 1);
    var freedBefore = standin.freed_count();
    var at = standin.buffer_range(buf, 0, 0xFFFFFFFF);
    for (let i = 0; i < 256; ++i) Module.HEAPU8[at + i] = (i * 7) & 255;
    var whileMapped = standin.buffer_map_state(buf);
    standin.buffer_unmap(buf);
    [whileMapped, standin.buffer_map_state(buf), standin.freed_count() - freedBefore, standin.buffer_size(buf),
     standin.buffer_usage(buf)].join()
  )"),
            "3,1,1,256,12");
  EXPECT_EQ(task(R"(
    const texture = device.createTexture({size: [64, 1], format: 'rgba8unorm', usage: 1 | 2});
    standin.copy_buffer_to_texture(dev, queue, buf, standin.import_texture(store.add(texture)), 64, 1, 256);
    const bytes = await readTexture(texture);
    const wrong = [...bytes.slice(0, 256)].findIndex((b, i) => b !== ((i * 7) & 255));
    return wrong < 0 ? 'same' : 'byte ' + wrong + ' is ' + bytes[wrong];
  )"),
            "same");
}

TEST_F(CanvasKitImportsTest, WritableMapKeepsTheBytesTheModuleDidNotTouch) {
  realm_.evaluate(R"(
    var buf = standin.buffer_create(dev, 2 | 4, 256, 1);
    var at = standin.buffer_range(buf, 0, 256);
    for (let i = 0; i < 256; ++i) Module.HEAPU8[at + i] = i;
    standin.buffer_unmap(buf);
  )");
  EXPECT_EQ(
      afterCallback("standin.buffer_map(buf, 2, 0, 0xFFFFFFFF, standin.status_callback(), 5);"
                    "globalThis.pending = standin.buffer_map_state(buf);",
                    "[pending, standin.seen_status(), standin.seen_user_data(), standin.buffer_map_state(buf)].join()"),
      "2,0,5,3");
  // The writable copy of bytes 64 to 255 starts as the buffer's bytes; the module writes four.
  EXPECT_EQ(realm_.evaluate(R"(
    var tail = standin.buffer_range(buf, 64, 0xFFFFFFFF);
    var startsAsBuffer = [...Module.HEAPU8.subarray(tail, tail + 192)].every((b, i) => b === i + 64);
    var head = standin.buffer_const_range(buf, 0, 16);
    var constCopy = [...Module.HEAPU8.subarray(head, head + 16)].join(' ');
    Module.HEAPU8.fill(0xEE, tail, tail + 4);
    standin.buffer_unmap(buf);
    [startsAsBuffer, constCopy].join()
  )"),
            "true,0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  EXPECT_EQ(task(R"(
    const texture = device.createTexture({size: [64, 1], format: 'rgba8unorm', usage: 1 | 2});
    standin.copy_buffer_to_texture(dev, queue, buf, standin.import_texture(store.add(texture)), 64, 1, 256);
    const bytes = await readTexture(texture);
    const expected = i => (i >= 64 && i < 68 ? 0xEE : i);
    const wrong = [...bytes.slice(0, 256)].findIndex((b, i) => b !== expected(i));
    return wrong < 0 ? 'kept' : 'byte ' + wrong + ' is ' + bytes[wrong];
  )"),
            "kept");
}

TEST_F(CanvasKitImportsTest, RangeCopiesGoBackToTheModuleHeapWhenTheirRangesEnd) {
  struct Case {
    const char* name;
    const char* script;  // ends with [ranges handed out, copies freed]
    const char* expected;
  };
  const Case cases[] = {
      {"unmap",
       "var b = standin.buffer_create(dev, 4, 64, 1), f = standin.freed_count();"
       "standin.buffer_range(b, 0, 32); standin.buffer_const_range(b, 32, 32); standin.buffer_unmap(b);"
       "[standin.buffer_map_state(b), standin.freed_count() - f].join()",
       "1,2"},
      {"destroy while mapped",
       "var b = standin.buffer_create(dev, 4, 64, 1), f = standin.freed_count();"
       "standin.buffer_range(b, 0, 64); standin.buffer_destroy(b); standin.freed_count() - f",
       "1"},
      {"last release while mapped",
       "var b = standin.buffer_create(dev, 4, 64, 1), f = standin.freed_count();"
       "standin.buffer_range(b, 0, 16); standin.buffer_range(b, 16, 16);"
       "standin.buffer_release(b); standin.freed_count() - f",
       "2"},
      {"unmap of a buffer never mapped",
       "var b = standin.buffer_create(dev, 4, 64, 0), f = standin.freed_count();"
       "standin.buffer_unmap(b); [standin.buffer_map_state(b), standin.freed_count() - f].join()",
       "1,0"},
      // The stand-in's heap is 64 KiB: no copy of 128 KiB fits, so nothing is handed out.
      {"no room in the module heap",
       "var b = standin.buffer_create(dev, 4, 131072, 1), f = standin.freed_count();"
       "var r = standin.buffer_range(b, 0, 0xFFFFFFFF); standin.buffer_unmap(b);"
       "[r, standin.freed_count() - f].join()",
       "0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(realm_.evaluate(c.script), c.expected) << c.name;
  // A new map request ends the ranges of the mapping before it.
  realm_.evaluate(
      "var m = standin.buffer_create(dev, 2 | 4, 64, 1); standin.buffer_range(m, 0, 64);"
      "var freedBeforeMap = standin.freed_count();");
  EXPECT_EQ(afterCallback("standin.buffer_map(m, 2, 0, 64, standin.status_callback(), 6);",
                          "[standin.freed_count() - freedBeforeMap, standin.seen_user_data()].join()"),
            "1,6");
}

TEST_F(CanvasKitImportsTest, TextureQueriesAnswerTheRecordedShape) {
  EXPECT_EQ(realm_.evaluate("var t = standin.texture_create(dev, 1 | 2 | 16, 22, 64, 32, 2);"
                            "[0, 1, 2, 3, 4, 5].map(w => standin.texture_query(t, w)).join()"),
            "64,32,2,1,19,22");
  // Formats the module's table leaves unnamed or the bridge lacks are made rgba8unorm, which
  // the reverse map answers with its lowest module value.
  testing::internal::CaptureStderr();
  EXPECT_EQ(realm_.evaluate("[standin.texture_query(standin.texture_create(dev, 1, 99, 4, 4, 1), 5),"
                            " standin.texture_query(standin.texture_create(dev, 1, 30, 4, 4, 1), 5)].join()"),
            "22,22");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[webgpu] webgpu: unknown enum bc-not-a-format\n");
  // Imported script textures answer from the shape copied at import; a format the module never
  // named answers all bits set.
  EXPECT_EQ(
      realm_.evaluate(
          "var s = standin.import_texture(store.add(device.createTexture({size: [7, 5], format: 'r8unorm', usage: 5})));"
          "var g = standin.import_texture(store.add(device.createTexture({size: [2, 2], format: 'bgra8unorm', usage: 4})));"
          "[0, 1, 4, 5].map(w => standin.texture_query(s, w)).concat(standin.texture_query(g, 5) >>> 0).join()"),
      "7,5,5,1,4294967295");

  // Views with and without a descriptor and a sampler asking for anisotropy 16 with nearest
  // filters (which Dawn refuses unless the bridge passes 1) raise no validation error.
  const std::string views = realm_.evaluate(
      "var v1 = standin.texture_view_create(t, 0, 0), v2 = standin.texture_view_create(t, 22, 1); [v1, v2].join()");
  Gpu* gpu = instance();
  for (const std::string& handle : {views.substr(0, views.find(',')), views.substr(views.find(',') + 1)}) {
    const Slot& slot = gpu->slots.at(std::stoul(handle));
    EXPECT_EQ(slot.record->kind, GpuKind::textureView) << handle;
    EXPECT_TRUE(slot.record->textureView) << handle;
  }
  EXPECT_EQ(afterCallback(
                "standin.push_error_scope(dev, 1); standin.texture_view_create(t, 22, 0);"
                "standin.sampler_create(dev, 16); standin.pop_error_scope(dev, standin.error_scope_callback(), 40);",
                "[standin.seen_status(), standin.seen_user_data()].join()"),
            "0,40");
  // The scope does catch what Dawn refuses: a view of a mip level the texture lacks.
  EXPECT_EQ(afterCallback("standin.push_error_scope(dev, 1); standin.texture_view_create(t, 22, 5);"
                          "standin.pop_error_scope(dev, standin.error_scope_callback(), 41);",
                          "[standin.seen_status(), standin.seen_user_data()].join()"),
            "1,41");
  EXPECT_EQ(realm_.evaluate("standin.texture_destroy(t); standin.texture_query(t, 0)"), "64");
}

TEST_F(CanvasKitImportsTest, ModuleDrawsATriangleIntoAScriptTexture) {
  // Constants ("a", 1), ("b", 2), ("a", 3): green is a / 3 and alpha b / 2, so only a = 3 and
  // b = 2 make the triangle 255,255,0,255 (Dawn refuses a repeated key outright).
  EXPECT_EQ(task(R"(
    const target = device.createTexture({size: [64, 64], format: 'rgba8unorm', usage: 16 | 1});
    const view = standin.import_texture_view(store.add(target.createView()));
    device.pushErrorScope('validation');
    standin.draw_triangle(dev, queue, view);
    const error = await device.popErrorScope();
    const bytes = await readTexture(target);
    return [error && error.message, texel(bytes, 32, 32), texel(bytes, 1, 1), texel(bytes, 62, 62)].join(' | ');
  )"),
            " | 255,255,0,255 | 0,0,255,255 | 0,0,255,255");
}

TEST_F(CanvasKitImportsTest, ComputePipelineDoublesABuffer) {
  EXPECT_EQ(afterCallback("var rb = standin.compute_double(dev, queue);"
                          "standin.buffer_map(rb, 1, 0, 0xFFFFFFFF, standin.status_callback(), 77);",
                          "[standin.seen_status(), standin.seen_user_data()].join()"),
            "0,77");
  EXPECT_EQ(realm_.evaluate("var at = standin.buffer_const_range(rb, 0, 16);"
                            "[[...new Uint32Array(Module.HEAPU8.slice(at, at + 16).buffer)].join(' '),"
                            " standin.buffer_range(rb, 0, 16)].join()"),
            "2 4 6 80000,0");  // a buffer mapped for reading hands out no writable range
}

TEST_F(CanvasKitImportsTest, EveryHandleIsCheckedBeforeDawnIsCalled) {
  realm_.evaluate(R"(
    var enc = standin.encoder_create(dev), occlusion = standin.query_set_create(dev, 1, 4);
    var live = standin.buffer_create(dev, 256 | 8, 64, 0), freed = standin.buffer_create(dev, 64, 16, 0);
    standin.buffer_release(freed);
  )");
  struct Case {
    const char* name;
    const char* call;
    std::string failure;  // the handle the error names, or the whole text
  };
  const std::string freed = realm_.evaluate("freed");
  const Case cases[] = {
      {"write timestamp", "standin.write_timestamp(enc, occlusion, 0)",
       "GPUCommandEncoder.writeTimestamp is not a function"},
      {"write timestamp with a dead query set", "standin.write_timestamp(enc, 999, 0)", "id 999"},
      {"indirect draw on a dead pass", "standin.draw_indirect(998, live)", "id 998"},
      {"indirect draw with a dead buffer", "standin.draw_indirect(998, 997)", "id 997"},
      {"bind group entries before the layout and device", "standin.bind_group_with_buffer(0, 996, freed)",
       "id " + freed},
      {"bind group layout before the device", "standin.bind_group_with_buffer(0, 996, live)", "id 996"},
      {"bind group device last", "standin.bind_group_with_buffer(enc, 0, live)", "id " + realm_.evaluate("enc")},
  };
  for (const Case& c : cases) {
    std::string expected = "threw CanvasKit WebGPU: " + c.failure;
    if (c.failure.rfind("id ", 0) == 0) expected += " is no live object of the kind the call takes";
    EXPECT_EQ(realm_.evaluate(std::string("attempt(() => ") + c.call + ")"), expected) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::webgpu::ck
