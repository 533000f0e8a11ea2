// What reaches Dawn from the module's larger descriptors: structures written into the stand-in's
// memory by script, read by the bridge's readers, and the asynchronous pipeline import.
#include "provider_fixture.h"

#include "descriptor_reading.h"

#include "aot/host/host_failure.h"

#include <cstring>

#include <string>
#include <string_view>

namespace tarvo::webgpu::ck {
namespace {

// Writers for the stand-in's scratch area, which starts zeroed.
constexpr char kWriters[] = R"(
  var S = standin.scratch(), heap = Module.HEAPU8, mem = new DataView(heap.buffer);
  heap.fill(0, S, S + 4096);
  var w32 = (a, v) => mem.setUint32(S + a, v, true), w64 = (a, v) => mem.setBigUint64(S + a, BigInt(v), true);
  var wf32 = (a, v) => mem.setFloat32(S + a, v, true), wf64 = (a, v) => mem.setFloat64(S + a, v, true);
  var text = (a, s) => { for (let i = 0; i < s.length; ++i) heap[S + a + i] = s.charCodeAt(i); heap[S + a + s.length] = 0; return S + a; };
  'writers'
)";

// Covers the three forms of a WebGPU string view: null data gives an empty text, the length
// WGPU_STRLEN means the text ends at its zero byte, and any other length is taken as it is.
std::string_view viewText(WGPUStringView view) {
  return view.data ? std::string_view(view.data, view.length == WGPU_STRLEN ? std::strlen(view.data) : view.length)
                   : std::string_view();
}

// Gives each test a zeroed scratch area and the script functions that write into it. Script
// addresses it by offsets from S, the C++ side by scratch_, and both name the same module memory.
class DescriptorReadingTest : public CanvasKitImportsTest {
 protected:
  void SetUp() override {
    CanvasKitImportsTest::SetUp();
    // The script's last value comes back as text, so this also shows that it ran to its end.
    ASSERT_EQ(realm_.evaluate(kWriters), "writers");
    scratch_ = std::stoul(realm_.evaluate("S"));
  }
  uint32_t scratch_ = 0;
};

// A render pipeline with three vertex buffers (vertex, no buffer, instance), a primitive chain,
// a depth-stencil state of unnamed values and a fragment with a repeated constant and targets of
// formats 0 and one the module left unnamed.
constexpr char kRenderPipeline[] = R"(
  w32(12 + 8, text(1000, 'vs'));
  w32(32, 3); w32(36, S + 200);
  w64(200, 16); w32(208, 2); w32(212, 1); w32(216, S + 300);
  w64(224, 99); w32(232, 1); w32(236, 5); w32(240, S + 300);
  w64(248, 8); w32(256, 3);
  w32(300, 99); w64(308, 4); w32(316, 2);
  w32(40, S + 400); w32(404, chainType); w32(408, 1);
  w32(60, S + 500); w32(508, 1);
  w32(68, 1); w32(72, 0xFFFFFFFF);
  w32(80, S + 600); w32(608, text(1010, 'fs')); w32(612, 3); w32(616, S + 700); w32(620, 2); w32(624, S + 800);
  w32(704, text(1020, 'a')); wf64(708, 1); w32(720, text(1030, 'b')); wf64(724, 2); w32(736, text(1040, 'a')); wf64(740, 3);
  w32(820, 99); w32(824, S + 900); w32(828, 0xF);
  'written'
)";

// Writes one descriptor twice, changing just the type of the primitive's chained structure, and
// checks the rest of the result in the first round.
TEST_F(DescriptorReadingTest, RenderPipelineReachesDawnAsTheModuleDescribedIt) {
  for (const uint32_t chainType : {7u, 8u}) {
    // The script text uses chainType as a variable, so its declaration is put in front.
    ASSERT_EQ(realm_.evaluate("var chainType = " + std::to_string(chainType) + ";" + kRenderPipeline), "written");
    Gpu& gpu = *instance();  // found on the realm thread, so before working there
    realm_.withContext([&](void*) {
      // Holds the arrays the Dawn descriptor points into, so it must live as long as dawn is read.
      PipelineStorage storage;
      testing::internal::CaptureStderr();
      const WGPURenderPipelineDescriptor dawn = readModuleRenderPipeline(gpu, storage, scratch_);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // unnamed values fall back silently
      // The chained structure at 400 carries the flag 1 in both rounds; type 7 turns it into
      // unclippedDepth, while type 8 is passed over.
      EXPECT_EQ(dawn.primitive.unclippedDepth, chainType == 7) << chainType;
      // Leaves the lambda, not the loop.
      if (chainType != 7) return;
      EXPECT_EQ(viewText(dawn.vertex.entryPoint), "vs");
      // The layouts start at 200 and take 24 bytes each, so the three lie at 200, 224 and 248.
      ASSERT_EQ(dawn.vertex.bufferCount, 3u);
      const WGPUVertexBufferLayout* buffers = dawn.vertex.buffers;
      EXPECT_EQ(buffers[0].stepMode, WGPUVertexStepMode_Vertex);
      EXPECT_EQ(buffers[0].arrayStride, 16u);
      ASSERT_EQ(buffers[0].attributeCount, 1u);
      // The attribute at 300 has format 99, which names nothing and becomes Float32; its offset 4
      // at 308 and location 2 at 316 arrive unchanged.
      EXPECT_EQ(buffers[0].attributes[0].format, WGPUVertexFormat_Float32);
      EXPECT_EQ(buffers[0].attributes[0].offset, 4u);
      EXPECT_EQ(buffers[0].attributes[0].shaderLocation, 2u);
      // Step mode 1 at 232 marks the slot as empty, so the stride 99 and the 5 attributes written
      // beside it must not come through.
      EXPECT_EQ(buffers[1].stepMode, WGPUVertexStepMode_Undefined);  // a slot without a buffer
      EXPECT_EQ(buffers[1].arrayStride, 0u);
      EXPECT_EQ(buffers[1].attributeCount, 0u);
      EXPECT_EQ(buffers[2].stepMode, WGPUVertexStepMode_Instance);
      EXPECT_EQ(buffers[2].arrayStride, 8u);
      // Topology and cull mode were never written; their zeros become these defaults.
      EXPECT_EQ(dawn.primitive.topology, WGPUPrimitiveTopology_TriangleList);
      EXPECT_EQ(dawn.primitive.cullMode, WGPUCullMode_None);
      // The state at 500 holds a single nonzero word, the 1 at 508 that enables depth writes. The
      // checks below show what its zeros turn into: a usable format, Always and Keep for the
      // stencil, but Undefined for the depth comparison.
      ASSERT_NE(dawn.depthStencil, nullptr);
      EXPECT_EQ(dawn.depthStencil->format, WGPUTextureFormat_Depth24PlusStencil8);
      EXPECT_EQ(dawn.depthStencil->depthWriteEnabled, WGPUOptionalBool_True);
      EXPECT_EQ(dawn.depthStencil->depthCompare, WGPUCompareFunction_Undefined);
      EXPECT_EQ(dawn.depthStencil->stencilBack.compare, WGPUCompareFunction_Always);
      EXPECT_EQ(dawn.depthStencil->stencilBack.passOp, WGPUStencilOperation_Keep);
      EXPECT_EQ(dawn.multisample.mask, 0xFFFFFFFFu);
      ASSERT_NE(dawn.fragment, nullptr);
      EXPECT_EQ(viewText(dawn.fragment->entryPoint), "fs");
      // Three constants were written: a = 1, b = 2, a = 3. The repeated key keeps its first place
      // and takes the last value, which leaves a = 3 and b = 2.
      ASSERT_EQ(dawn.fragment->constantCount, 2u);
      EXPECT_EQ(viewText(dawn.fragment->constants[0].key), "a");
      EXPECT_EQ(dawn.fragment->constants[0].value, 3.0);
      EXPECT_EQ(viewText(dawn.fragment->constants[1].key), "b");
      EXPECT_EQ(dawn.fragment->constants[1].value, 2.0);
      ASSERT_EQ(dawn.fragment->targetCount, 2u);
      // Format 0 stays Undefined, for a target left empty, whereas the unnamed format 99 of the
      // second target falls back to BGRA8Unorm.
      EXPECT_EQ(dawn.fragment->targets[0].format, WGPUTextureFormat_Undefined);
      EXPECT_EQ(dawn.fragment->targets[0].blend, nullptr);
      EXPECT_EQ(dawn.fragment->targets[1].format, WGPUTextureFormat_BGRA8Unorm);
      // The blend state at 900 is all zeros, so its operation and factors are the defaults: Add,
      // One and Zero.
      ASSERT_NE(dawn.fragment->targets[1].blend, nullptr);
      EXPECT_EQ(dawn.fragment->targets[1].blend->color.operation, WGPUBlendOperation_Add);
      EXPECT_EQ(dawn.fragment->targets[1].blend->alpha.srcFactor, WGPUBlendFactor_One);
      EXPECT_EQ(dawn.fragment->targets[1].blend->alpha.dstFactor, WGPUBlendFactor_Zero);
      EXPECT_EQ(dawn.fragment->targets[1].writeMask, 0xFu);
    });
  }
}

// Checks which attachment values are passed on, which fall back and which stay undefined when the
// module leaves an attachment empty or uses numbers without a name.
TEST_F(DescriptorReadingTest, RenderPassWithAnEmptyAttachmentAndUnnamedOperations) {
  // The new view's handle comes back as decimal text, to be pasted into the next script and later
  // used as a slot index.
  const std::string view =
      realm_.evaluate("standin.texture_view_create(standin.texture_create(dev, 16, 22, 4, 4, 1), 0, 0)");
  ASSERT_EQ(realm_.evaluate("w32(8, 2); w32(12, S + 100); w32(16, S + 300);"
                            "w32(104, " +
                            view +
                            "); w32(108, 0xFFFFFFFF); w32(116, 9); w32(120, 1);"
                            "wf64(124, 0.25); wf64(132, 0.5); wf64(140, 0.75); wf64(148, 1);"
                            "w32(304, 2); w32(308, 1); wf32(312, 1.0); w32(320, 7); 'written'"),
            "written");
  Gpu& gpu = *instance();  // found on the realm thread, so before working there
  realm_.withContext([&](void*) {
    RenderPassReading reading;
    readModuleRenderPass(gpu, reading, scratch_);
    const WGPURenderPassDescriptor& dawn = reading.descriptor;
    // The second attachment, from 156 on, was never written. It still counts, so later attachments
    // would keep their index.
    ASSERT_EQ(dawn.colorAttachmentCount, 2u);
    const WGPURenderPassColorAttachment& first = dawn.colorAttachments[0];
    EXPECT_EQ(first.view, gpu.slots[std::stoul(view)].record->textureView.get());
    // Load operation 9 at 116 has no name.
    EXPECT_EQ(first.loadOp, WGPULoadOp_Load);  // unnamed: loads instead of clearing
    EXPECT_EQ(first.storeOp, WGPUStoreOp_Store);
    // The clear colour is four doubles from 124 on, so green is the one at 132 and alpha the one
    // at 148.
    EXPECT_EQ(first.clearValue.g, 0.5);
    EXPECT_EQ(first.clearValue.a, 1.0);
    const WGPURenderPassColorAttachment& empty = dawn.colorAttachments[1];
    EXPECT_EQ(empty.view, nullptr);
    // The memory holds 0 here, which would be a real slice; an attachment without a view gets the
    // undefined marker instead.
    EXPECT_EQ(empty.depthSlice, WGPU_DEPTH_SLICE_UNDEFINED);
    EXPECT_EQ(empty.loadOp, WGPULoadOp_Undefined);
    EXPECT_EQ(empty.storeOp, WGPUStoreOp_Undefined);
    EXPECT_EQ(empty.clearValue.r, 0.0);
    ASSERT_NE(dawn.depthStencilAttachment, nullptr);
    EXPECT_EQ(dawn.depthStencilAttachment->view, nullptr);
    EXPECT_EQ(dawn.depthStencilAttachment->depthLoadOp, WGPULoadOp_Clear);
    EXPECT_EQ(dawn.depthStencilAttachment->depthClearValue, 1.0f);
    // Stencil load operation 7 at 320 has no name either, but it becomes Undefined, not Load as
    // for a colour attachment.
    EXPECT_EQ(dawn.depthStencilAttachment->stencilLoadOp, WGPULoadOp_Undefined);
    EXPECT_EQ(dawn.depthStencilAttachment->stencilStoreOp, WGPUStoreOp_Undefined);
    EXPECT_EQ(dawn.occlusionQuerySet, nullptr);
    EXPECT_EQ(dawn.timestampWrites, nullptr);
  });
}

// Vertex buffers that share one attribute array: 80 buffers of 80 attributes fit in under 4 KiB
// of module memory but ask for 6400 attribute copies (a fuzzed input asked for millions). The
// reader refuses past 4096 in all, before copying them.
TEST_F(DescriptorReadingTest, VertexBuffersSharingAttributesAreBoundedInAll) {
  // The 80 layouts of 24 bytes fill 100 to 2020, and each points to the same 80 attributes from
  // 2020 on, which end at 3940, inside the 4096 zeroed bytes.
  ASSERT_EQ(realm_.evaluate("w32(32, 80); w32(36, S + 100);"
                            "for (let i = 0; i < 80; ++i) { const at = 100 + 24 * i;"
                            "  w64(at, 16); w32(at + 8, 2); w32(at + 12, 80); w32(at + 16, S + 100 + 24 * 80); }"
                            "'written'"),
            "written");
  Gpu& gpu = *instance();  // found on the realm thread, so before working there
  realm_.withContext([&](void*) {
    // Declared outside the try block, so what was stored before the refusal can still be examined
    // after it.
    PipelineStorage storage;
    std::string raised;
    try {
      readModuleRenderPipeline(gpu, storage, scratch_);
    } catch (const tarvo_aot::HostFailure& failure) {
      // Turns the raised script value into text while the context is at hand; if nothing is
      // thrown, raised stays empty and the comparison below fails.
      JSStringRef text = JSValueToStringCopy(failure.context, failure.value, nullptr);
      std::string bytes(JSStringGetMaximumUTF8CStringSize(text), '\0');
      // The returned length includes the closing zero, hence the minus 1.
      bytes.resize(JSStringGetUTF8CString(text, bytes.data(), bytes.size()) - 1);
      JSStringRelease(text);
      // The failure carries its value protected, so whoever catches it has to release it.
      JSValueUnprotect(failure.context, failure.value);
      raised = bytes;
    }
    EXPECT_EQ(raised, "Error: CanvasKit WebGPU: the render pipeline's vertex buffers name more than 4096 attributes");
    // 51 lists of 80 make 4080 attributes and still fit; the 52nd would make 4160, so at most 51
    // can have been stored.
    EXPECT_LT(storage.attributes.size(), 52u);  // what was read before the refusal
  });
}

TEST_F(DescriptorReadingTest, LayoutEntriesLeaveUnusedPartsUnused) {
  // A cube texture binding, then a storage texture whose format the module left unnamed.
  ASSERT_EQ(realm_.evaluate("w32(4, 3); w32(8, 2); w32(52, 1); w32(56, 4);"
                            "w32(84, 4); w32(88, 4); w32(148, 1); w32(152, 99); 'written'"),
            "written");
  Gpu& gpu = *instance();  // found on the realm thread, so before working there
  realm_.withContext([&](void*) {
    // Binding 3 and visibility 2 come from offsets 4 and 8; the words at 52 and 56 select a float
    // cube texture. The buffer, sampler and storage parts are zero and must come out as not used.
    const WGPUBindGroupLayoutEntry texture = readModuleLayoutEntry(gpu, scratch_);
    EXPECT_EQ(texture.binding, 3u);
    EXPECT_EQ(texture.visibility, 2u);
    EXPECT_EQ(texture.texture.sampleType, WGPUTextureSampleType_Float);
    EXPECT_EQ(texture.texture.viewDimension, WGPUTextureViewDimension_Cube);
    EXPECT_EQ(texture.buffer.type, WGPUBufferBindingType_BindingNotUsed);
    EXPECT_EQ(texture.sampler.type, WGPUSamplerBindingType_BindingNotUsed);
    EXPECT_EQ(texture.storageTexture.access, WGPUStorageTextureAccess_BindingNotUsed);
    // Entries are 80 bytes apart, so access 1 at 148 is offset 68 of the second one. Its format 99
    // falls back to RGBA8Unorm and its unwritten dimension to 2D.
    const WGPUBindGroupLayoutEntry storage = readModuleLayoutEntry(gpu, scratch_ + 80);
    EXPECT_EQ(storage.storageTexture.access, WGPUStorageTextureAccess_WriteOnly);
    EXPECT_EQ(storage.storageTexture.format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(storage.storageTexture.viewDimension, WGPUTextureViewDimension_2D);
    EXPECT_EQ(storage.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
  });
}

TEST_F(DescriptorReadingTest, QuerySetTypesFallBackToTimestamp) {
  // Creates one set with type 1 and one with the unnamed type 9; join returns both handles as one
  // text, split at the comma below.
  const std::string sets =
      realm_.evaluate("[standin.query_set_create(dev, 1, 4), standin.query_set_create(dev, 9, 4)].join()");
  Gpu& gpu = *instance();  // found on the realm thread, so before working there
  realm_.withContext([&](void*) {
    WGPUQuerySet occlusion = gpu.slots[std::stoul(sets.substr(0, sets.find(',')))].record->querySet.get();
    WGPUQuerySet unnamed = gpu.slots[std::stoul(sets.substr(sets.find(',') + 1))].record->querySet.get();
    // Asks Dawn for the type, so the check covers what the object was created with and not just
    // what was read.
    EXPECT_EQ(wgpuQuerySetGetType(occlusion), WGPUQueryType_Occlusion);
    EXPECT_EQ(wgpuQuerySetGetType(unnamed), WGPUQueryType_Timestamp);
  });
}

TEST_F(DescriptorReadingTest, AsynchronousPipelineReachesTheModuleOrFailsInTheImport) {
  // Waits for the module's callback, then reads what it recorded: status 0, a nonzero handle and
  // the user data 12 given to the call.
  EXPECT_EQ(afterCallback("var shader = standin.triangle_shader(dev);"
                          "standin.render_pipeline_async(dev, shader, standin.pipeline_callback(), 12);",
                          "[standin.seen_status(), standin.seen_handle() > 0, standin.seen_user_data()].join()"),
            "0,true,12");
  // The callback's handle indexes the slot list, so the checks below look at the very slot the
  // module was told about.
  const uint32_t pipeline = std::stoul(realm_.evaluate("standin.seen_handle()"));
  EXPECT_EQ(instance()->slots[pipeline].record->kind, GpuKind::renderPipeline);
  EXPECT_TRUE(instance()->slots[pipeline].record->renderPipeline);
  // A freed shader module ends the import; the module's callback is never called.
  EXPECT_EQ(
      realm_.evaluate("standin.shader_release(shader); var calls = standin.seen_calls();"
                      "attempt(() => standin.render_pipeline_async(dev, shader, standin.pipeline_callback(), 13))"),
      "threw CanvasKit WebGPU: id " + realm_.evaluate("shader") + " is no live object of the kind the call takes");
  // Gives a callback that was wrongly scheduled time to arrive; comparing the counts at once would
  // prove nothing.
  realm_.run("0", std::chrono::milliseconds(300));
  realm_.drain(std::chrono::milliseconds(100));
  EXPECT_EQ(realm_.evaluate("standin.seen_calls() === calls"), "true");
}

}  // namespace
}  // namespace tarvo::webgpu::ck
