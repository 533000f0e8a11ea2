// Enum numbering of the generated header against Dawn: Dawn names formats, features and
// chained-struct types in its validation messages, so each value the header gives is sent to Dawn
// and the name that comes back must be the header's own name for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dawn_session.h"

namespace tarvo::webgpu_test {
namespace {

// Every texture format the header declares.
#define TARVO_TEXTURE_FORMATS(X) \
  X(R8Unorm) X(R8Snorm) X(R8Uint) X(R8Sint) X(R16Unorm) X(R16Snorm) X(R16Uint) X(R16Sint) X(R16Float) \
  X(RG8Unorm) X(RG8Snorm) X(RG8Uint) X(RG8Sint) X(R32Float) X(R32Uint) X(R32Sint) X(RG16Unorm) X(RG16Snorm) \
  X(RG16Uint) X(RG16Sint) X(RG16Float) X(RGBA8Unorm) X(RGBA8UnormSrgb) X(RGBA8Snorm) X(RGBA8Uint) \
  X(RGBA8Sint) X(BGRA8Unorm) X(BGRA8UnormSrgb) X(RGB10A2Uint) X(RGB10A2Unorm) X(RG11B10Ufloat) \
  X(RGB9E5Ufloat) X(RG32Float) X(RG32Uint) X(RG32Sint) X(RGBA16Unorm) X(RGBA16Snorm) X(RGBA16Uint) \
  X(RGBA16Sint) X(RGBA16Float) X(RGBA32Float) X(RGBA32Uint) X(RGBA32Sint) X(Stencil8) X(Depth16Unorm) \
  X(Depth24Plus) X(Depth24PlusStencil8) X(Depth32Float) X(Depth32FloatStencil8) X(BC1RGBAUnorm) \
  X(BC1RGBAUnormSrgb) X(BC2RGBAUnorm) X(BC2RGBAUnormSrgb) X(BC3RGBAUnorm) X(BC3RGBAUnormSrgb) X(BC4RUnorm) \
  X(BC4RSnorm) X(BC5RGUnorm) X(BC5RGSnorm) X(BC6HRGBUfloat) X(BC6HRGBFloat) X(BC7RGBAUnorm) \
  X(BC7RGBAUnormSrgb) X(ETC2RGB8Unorm) X(ETC2RGB8UnormSrgb) X(ETC2RGB8A1Unorm) X(ETC2RGB8A1UnormSrgb) \
  X(ETC2RGBA8Unorm) X(ETC2RGBA8UnormSrgb) X(EACR11Unorm) X(EACR11Snorm) X(EACRG11Unorm) X(EACRG11Snorm) \
  X(ASTC4x4Unorm) X(ASTC4x4UnormSrgb) X(ASTC5x4Unorm) X(ASTC5x4UnormSrgb) X(ASTC5x5Unorm) X(ASTC5x5UnormSrgb) \
  X(ASTC6x5Unorm) X(ASTC6x5UnormSrgb) X(ASTC6x6Unorm) X(ASTC6x6UnormSrgb) X(ASTC8x5Unorm) X(ASTC8x5UnormSrgb) \
  X(ASTC8x6Unorm) X(ASTC8x6UnormSrgb) X(ASTC8x8Unorm) X(ASTC8x8UnormSrgb) X(ASTC10x5Unorm) \
  X(ASTC10x5UnormSrgb) X(ASTC10x6Unorm) X(ASTC10x6UnormSrgb) X(ASTC10x8Unorm) X(ASTC10x8UnormSrgb) \
  X(ASTC10x10Unorm) X(ASTC10x10UnormSrgb) X(ASTC12x10Unorm) X(ASTC12x10UnormSrgb) X(ASTC12x12Unorm) \
  X(ASTC12x12UnormSrgb) X(R8BG8Biplanar420Unorm) X(R10X6BG10X6Biplanar420Unorm) X(R8BG8A8Triplanar420Unorm) \
  X(R8BG8Biplanar422Unorm) X(R8BG8Biplanar444Unorm) X(R10X6BG10X6Biplanar422Unorm) \
  X(R10X6BG10X6Biplanar444Unorm) X(External)

// Every feature the header declares.
#define TARVO_FEATURES(X) \
  X(CoreFeaturesAndLimits) X(DepthClipControl) X(Depth32FloatStencil8) X(TextureCompressionBC) \
  X(TextureCompressionBCSliced3D) X(TextureCompressionETC2) X(TextureCompressionASTC) \
  X(TextureCompressionASTCSliced3D) X(TimestampQuery) X(IndirectFirstInstance) X(ShaderF16) \
  X(RG11B10UfloatRenderable) X(BGRA8UnormStorage) X(Float32Filterable) X(Float32Blendable) X(ClipDistances) \
  X(DualSourceBlending) X(Subgroups) X(TextureFormatsTier1) X(DawnInternalUsages) X(DawnMultiPlanarFormats) \
  X(DawnNative) X(ChromiumExperimentalTimestampQueryInsidePasses) X(ImplicitDeviceSynchronization) \
  X(TransientAttachments) X(MSAARenderToSingleSampled) X(D3D11MultithreadProtected) X(ANGLETextureSharing) \
  X(PixelLocalStorageCoherent) X(PixelLocalStorageNonCoherent) X(Unorm16TextureFormats) \
  X(Snorm16TextureFormats) X(MultiPlanarFormatExtendedUsages) X(MultiPlanarFormatP010) X(HostMappedPointer) \
  X(MultiPlanarRenderTargets) X(MultiPlanarFormatNv12a) X(FramebufferFetch) X(BufferMapExtendedUsages) \
  X(AdapterPropertiesMemoryHeaps) X(AdapterPropertiesD3D) X(AdapterPropertiesVk) X(R8UnormStorage) \
  X(DawnFormatCapabilities) X(DawnDrmFormatCapabilities) X(Norm16TextureFormats) X(MultiPlanarFormatNv16) \
  X(MultiPlanarFormatNv24) X(MultiPlanarFormatP210) X(MultiPlanarFormatP410) \
  X(SharedTextureMemoryVkDedicatedAllocation) X(SharedTextureMemoryAHardwareBuffer) \
  X(SharedTextureMemoryDmaBuf) X(SharedTextureMemoryOpaqueFD) X(SharedTextureMemoryZirconHandle) \
  X(SharedTextureMemoryDXGISharedHandle) X(SharedTextureMemoryD3D11Texture2D) X(SharedTextureMemoryIOSurface) \
  X(SharedTextureMemoryEGLImage) X(SharedFenceVkSemaphoreOpaqueFD) X(SharedFenceSyncFD) \
  X(SharedFenceVkSemaphoreZirconHandle) X(SharedFenceDXGISharedHandle) X(SharedFenceMTLSharedEvent) \
  X(SharedBufferMemoryD3D12Resource) X(StaticSamplers) X(YCbCrVulkanSamplers) \
  X(ShaderModuleCompilationOptions) X(DawnLoadResolveTexture) X(DawnPartialLoadResolveTexture) \
  X(MultiDrawIndirect) X(DawnTexelCopyBufferRowAlignment) X(FlexibleTextureViews) \
  X(ChromiumExperimentalSubgroupMatrix) X(SharedFenceEGLSync) X(DawnDeviceAllocatorControl)

// Pairs a header value with its name as text. For formats and features both halves come from one
// X(name) entry and cannot drift apart; the chained-struct list spells them out by hand.
template <typename Enum>
struct Named {
  Enum value;
  const char* name;
};

// Collects each word that follows "prefix::" in the message, in order and with repeats. With the
// prefix TextureFormat, a text holding TextureFormat::R8Unorm and later TextureFormat::RG8Unorm
// gives both names in that order, and a text without a match gives an empty list. The prefix
// enters the pattern unescaped, so it must be a plain word.
std::vector<std::string> namesAfter(const std::string& prefix, const std::string& message) {
  std::vector<std::string> names;
  const std::regex pattern(prefix + "::(\\w+)");
  for (std::sregex_iterator it(message.begin(), message.end(), pattern), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

// "texture-formats-tier1" and "TextureFormatsTier1" name the same feature.
std::string folded(std::string name) {
  std::erase(name, '-');
  // The parameter is unsigned char because std::tolower is undefined for negative char values.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// Opens a new Vulkan session for each test, so errors on one test's device cannot reach the next.
// The helpers take the device as a parameter because the feature tests also create devices of
// their own.
class HeaderEnums : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty device
  // handle.
  void SetUp() override {
    session_ = VulkanSession::open();
    ASSERT_TRUE(session_.error.empty()) << session_.error;
  }
  WGPUInstance instance() const { return session_.instance.get(); }
  WGPUDevice device() const { return session_.device.get(); }

  // Runs `action` on `device` inside a validation scope; returns the scope's error (empty: none).
  std::string validationError(WGPUDevice device, const std::function<void()>& action) {
    // Scopes form a stack per device, so this push and the pop below must stay paired. The filter
    // catches validation errors only; out-of-memory and internal errors pass it by.
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    action();
    auto scoped = popErrorScope(instance(), device);
    // Returned as text, so a timeout looks like an error: a caller that expects an empty string
    // fails instead of passing.
    if (!scoped) return "error scope did not complete";
    return scoped->type == WGPUErrorType_NoError ? std::string() : scoped->message;
  }

  // A refused descriptor is reported through the error scope and not through the return value, so
  // calls belong inside validationError.
  Texture createTexture(WGPUDevice device, WGPUTextureFormat format, WGPUTextureUsage usage) {
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.usage = usage;
    // 120 divides by 4, 5, 6, 8, 10 and 12, which are the block sides in the format list.
    descriptor.size = {120, 120, 1};  // whole blocks for every compressed format
    descriptor.format = format;
    return Texture(wgpuDeviceCreateTexture(device, &descriptor));
  }

  // Its fields are destroyed in reverse order of declaration, so the device goes first, then the
  // adapter and last the instance.
  VulkanSession session_;
};

// Makes Dawn say the name of each format by one of two routes: the refusal if the texture cannot
// be created, or else the error from a view that does not fit. A wrong number in the header, say
// 0x12 for a format that Dawn numbers 0x16, would come back under another name or under none.
TEST_F(HeaderEnums, EveryTextureFormatIsTheFormatTheLibraryCreates) {
  // Each list entry expands to a pair such as {WGPUTextureFormat_R8Unorm, "R8Unorm"}, so value and
  // text share one spelling.
  const Named<WGPUTextureFormat> formats[] = {
#define X(name) {WGPUTextureFormat_##name, #name},
      TARVO_TEXTURE_FORMATS(X)
#undef X
  };
  for (const auto& [format, name] : formats) {
    SCOPED_TRACE(name);
    // Lives outside the lambda because the view in the second scope needs the texture made in the
    // first.
    Texture texture;
    std::string message = validationError(device(), [&] {
      texture = createTexture(device(), format, WGPUTextureUsage_TextureBinding);
    });
    if (!message.empty()) {
      // Refused (a feature it needs is off): the refusal names the format first.
      auto names = namesAfter("TextureFormat", message);
      // Guards the call to front(), which is undefined on an empty vector.
      ASSERT_FALSE(names.empty()) << message;
      EXPECT_EQ(names.front(), name) << message;
      continue;
    }
    // Created: an incompatible view makes Dawn name the texture's format.
    const WGPUTextureFormat viewFormat =
        format == WGPUTextureFormat_R8Unorm ? WGPUTextureFormat_RG8Unorm : WGPUTextureFormat_R8Unorm;
    // The view must differ from the texture to be refused, so R8Unorm is the one format that is
    // viewed as RG8Unorm.
    const std::string viewName = format == WGPUTextureFormat_R8Unorm ? "RG8Unorm" : "R8Unorm";
    message = validationError(device(), [&] {
      WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
      descriptor.format = viewFormat;
      TextureView view(wgpuTextureCreateView(texture.get(), &descriptor));
    });
    auto names = namesAfter("TextureFormat", message);
    // The message may name the view's format too, so that one is taken out. For an RG8Unorm
    // texture, R8Unorm and RG8Unorm shrink to RG8Unorm.
    std::erase(names, viewName);
    ASSERT_FALSE(names.empty()) << message;
    // The set folds repeated names into one, so the check is that no third format is mentioned.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>{name}) << message;
  }
}

// Asks for a device with a single feature from the Vulkan adapter, then from the Null one, until a
// request is refused, and compares the name in the refusal with the header's name.
TEST_F(HeaderEnums, FeaturesRefusedByAnAdapterAreNamedAsInTheHeader) {
  const Named<WGPUFeatureName> features[] = {
#define X(name) {WGPUFeatureName_##name, #name},
      TARVO_FEATURES(X)
#undef X
  };
  // The Null backend needs no driver and brings a second set of supported features, so a feature
  // that Vulkan grants may still be refused here.
  AdapterResult null = requestAdapter(instance(), WGPUBackendType_Null);
  ASSERT_TRUE(null.adapter) << null.message;
  const WGPUAdapter adapters[] = {session_.adapter.get(), null.adapter.get()};
  // Accepts two wordings. FeatureName::ShaderF16 fills the first group, and "Feature shader-f16
  // is" fills the second.
  const std::regex refusal("FeatureName::(\\w+)|Feature ([a-z0-9-]+) is");
  for (const auto& [feature, name] : features) {
    SCOPED_TRACE(name);
    // Features both adapters support are not named this way; the gated-capability test covers them.
    for (WGPUAdapter adapter : adapters) {
      DeviceResult result = requestDevice(instance(), adapter, {feature});
      // A device came back, so there is no refusal to read and the next adapter is asked.
      if (result.device) continue;
      std::smatch match;
      // The match keeps iterators into result.message, so that string must stay alive and
      // unchanged until the names are compared.
      ASSERT_TRUE(std::regex_search(result.message, match, refusal)) << result.message;
      // Folding removes hyphens and case, so shader-f16 and ShaderF16 both become shaderf16.
      EXPECT_EQ(folded(match[1].matched ? match[1].str() : match[2].str()), folded(name)) << result.message;
      // One refusal settles the name, so the other adapter need not be asked.
      break;
    }
  }
}

// Features that both adapters support, proven by what they unlock: with the feature the action passes
// validation; without it the action fails, and Dawn's reason names what the feature is for.
TEST_F(HeaderEnums, SupportedFeaturesUnlockWhatTheirNameSays) {
  // Builds an action to be run later, so the inner lambda copies the format and usage, which are
  // gone once this call returns. The texture it makes is released at once, as only its validation
  // counts.
  auto texture = [this](WGPUTextureFormat format, WGPUTextureUsage usage) {
    return [this, format, usage](WGPUDevice d) { createTexture(d, format, usage); };
  };
  // Captures the pointer and not the text, so the code must outlive the action; the string
  // literals below do.
  auto wgsl = [](const char* code) { return [code](WGPUDevice d) { createWgslModule(d, code); }; };
  auto timestamps = [](WGPUDevice d) {
    WGPUQuerySetDescriptor descriptor = WGPU_QUERY_SET_DESCRIPTOR_INIT;
    descriptor.type = WGPUQueryType_Timestamp;
    descriptor.count = 2;
    // Creating the set is what triggers validation, so the handle can be released straight away.
    wgpuQuerySetRelease(wgpuDeviceCreateQuerySet(d, &descriptor));
  };
  struct Case {
    WGPUFeatureName feature;
    const char* name;
    std::function<void(WGPUDevice)> action;
    // A part of Dawn's message that must appear without the feature, so that a failure for some
    // unrelated reason does not count as proof.
    const char* reasonMentions;
  };
  // Each action must be valid except for the one feature it needs. Some features allow a format at
  // all, some allow one more usage of a format, and others allow an enable directive in WGSL.
  const Case cases[] = {
      {WGPUFeatureName_Depth32FloatStencil8, "Depth32FloatStencil8",
       texture(WGPUTextureFormat_Depth32FloatStencil8, WGPUTextureUsage_TextureBinding),
       "FeatureName::Depth32FloatStencil8"},
      {WGPUFeatureName_TextureCompressionBC, "TextureCompressionBC",
       texture(WGPUTextureFormat_BC1RGBAUnorm, WGPUTextureUsage_TextureBinding),
       "FeatureName::TextureCompressionBC"},
      {WGPUFeatureName_TextureCompressionETC2, "TextureCompressionETC2",
       texture(WGPUTextureFormat_ETC2RGB8Unorm, WGPUTextureUsage_TextureBinding),
       "FeatureName::TextureCompressionETC2"},
      {WGPUFeatureName_TextureCompressionASTC, "TextureCompressionASTC",
       texture(WGPUTextureFormat_ASTC4x4Unorm, WGPUTextureUsage_TextureBinding),
       "FeatureName::TextureCompressionASTC"},
      {WGPUFeatureName_Unorm16TextureFormats, "Unorm16TextureFormats",
       texture(WGPUTextureFormat_R16Unorm, WGPUTextureUsage_TextureBinding),
       "FeatureName::Unorm16TextureFormats"},
      {WGPUFeatureName_RG11B10UfloatRenderable, "RG11B10UfloatRenderable",
       texture(WGPUTextureFormat_RG11B10Ufloat, WGPUTextureUsage_RenderAttachment),
       "non-renderable format (TextureFormat::RG11B10Ufloat)"},
      {WGPUFeatureName_BGRA8UnormStorage, "BGRA8UnormStorage",
       texture(WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_StorageBinding),
       "StorageBinding, which is incompatible with the format (TextureFormat::BGRA8Unorm)"},
      {WGPUFeatureName_TimestampQuery, "TimestampQuery", timestamps, "Timestamp query"},
      {WGPUFeatureName_ShaderF16, "ShaderF16", wgsl("enable f16;\n"), "extension 'f16'"},
      {WGPUFeatureName_Subgroups, "Subgroups", wgsl("enable subgroups;\n"), "extension 'subgroups'"},
      {WGPUFeatureName_ClipDistances, "ClipDistances", wgsl("enable clip_distances;\n"),
       "extension 'clip_distances'"},
      {WGPUFeatureName_DualSourceBlending, "DualSourceBlending", wgsl("enable dual_source_blending;\n"),
       "extension 'dual_source_blending'"},
  };
  AdapterResult null = requestAdapter(instance(), WGPUBackendType_Null);
  ASSERT_TRUE(null.adapter) << null.message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Vulkan adapter where it has the feature, else the Null adapter (which has nearly all).
    WGPUAdapter adapter =
        wgpuAdapterHasFeature(session_.adapter.get(), c.feature) ? session_.adapter.get() : null.adapter.get();
    // Both devices come from the same adapter and differ only in the requested feature, so a
    // different outcome can be put down to it.
    DeviceResult plain = requestDevice(instance(), adapter);
    DeviceResult enabled = requestDevice(instance(), adapter, {c.feature});
    ASSERT_TRUE(plain.device) << plain.message;
    ASSERT_TRUE(enabled.device) << enabled.message;
    std::string without = validationError(plain.device.get(), [&] { c.action(plain.device.get()); });
    // An action that wrongly passes gives an empty string, in which the expected text cannot be
    // found, so that case fails here as well.
    EXPECT_NE(without.find(c.reasonMentions), std::string::npos) << without;
    EXPECT_EQ(validationError(enabled.device.get(), [&] { c.action(enabled.device.get()); }), "");
  }
}

// Chains a struct of each type to a buffer descriptor and reads the type's name from Dawn's
// refusal. The names are compared exactly, without folding.
TEST_F(HeaderEnums, ChainedStructTypesAreNamedAsInTheHeader) {
  const Named<WGPUSType> types[] = {
      {WGPUSType_ShaderSourceSPIRV, "ShaderSourceSPIRV"},
      {WGPUSType_ShaderSourceWGSL, "ShaderSourceWGSL"},
      {WGPUSType_RenderPassMaxDrawCount, "RenderPassMaxDrawCount"},
      {WGPUSType_SurfaceSourceXlibWindow, "SurfaceSourceXlibWindow"},
      {WGPUSType_SurfaceSourceWaylandSurface, "SurfaceSourceWaylandSurface"},
      {WGPUSType_TextureBindingViewDimensionDescriptor, "TextureBindingViewDimensionDescriptor"},
      {WGPUSType_DawnTextureInternalUsageDescriptor, "DawnTextureInternalUsageDescriptor"},
      {WGPUSType_DawnEncoderInternalUsageDescriptor, "DawnEncoderInternalUsageDescriptor"},
      {WGPUSType_DawnInstanceDescriptor, "DawnInstanceDescriptor"},
      {WGPUSType_DawnCacheDeviceDescriptor, "DawnCacheDeviceDescriptor"},
      {WGPUSType_DawnTogglesDescriptor, "DawnTogglesDescriptor"},
      {WGPUSType_DawnShaderModuleSPIRVOptionsDescriptor, "DawnShaderModuleSPIRVOptionsDescriptor"},
      {WGPUSType_SharedTextureMemoryDmaBufDescriptor, "SharedTextureMemoryDmaBufDescriptor"},
      {WGPUSType_SharedFenceSyncFDDescriptor, "SharedFenceSyncFDDescriptor"},
      {WGPUSType_DawnDeviceAllocatorControl, "DawnDeviceAllocatorControl"},
  };
  for (const auto& [type, name] : types) {
    SCOPED_TRACE(name);
    // A buffer accepts no chained struct, so Dawn refuses each one by its type's name.
    struct {
      WGPUChainedStruct chain;
      unsigned char room[256];  // Dawn may read the struct's own fields before refusing it
    } chained{};
    // Only the type is set. The braces above zero the rest, so the next pointer is null and the
    // chain ends with this struct.
    chained.chain.sType = type;
    std::string message = validationError(device(), [&] {
      WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
      descriptor.nextInChain = &chained.chain;
      // Size and usage are valid by themselves, which leaves the chained struct as the thing to
      // refuse.
      descriptor.size = 16;
      descriptor.usage = WGPUBufferUsage_CopyDst;
      Buffer buffer(wgpuDeviceCreateBuffer(device(), &descriptor));
    });
    auto names = namesAfter("SType", message);
    ASSERT_FALSE(names.empty()) << message;
    // Only the first name is compared, so a message that goes on to mention other types still
    // passes.
    EXPECT_EQ(names.front(), name) << message;
  }
}

// Works the other way round from the tests above: Dawn lists the values it has, and each must be
// one that the header names.
TEST_F(HeaderEnums, ReportedWgslLanguageFeaturesAreAllNamedInTheHeader) {
  // The complete set of accepted values. A language feature that Dawn reports beyond these fails
  // the test with its number, and it then needs a name in the header and an entry here.
  const std::set<WGPUWGSLLanguageFeatureName> named = {
      WGPUWGSLLanguageFeatureName_ReadonlyAndReadwriteStorageTextures,
      WGPUWGSLLanguageFeatureName_Packed4x8IntegerDotProduct,
      WGPUWGSLLanguageFeatureName_UnrestrictedPointerParameters,
      WGPUWGSLLanguageFeatureName_PointerCompositeAccess,
      WGPUWGSLLanguageFeatureName_SizedBindingArray,
      WGPUWGSLLanguageFeatureName_TexelBuffers,
  };
  WGPUSupportedWGSLLanguageFeatures reported = WGPU_SUPPORTED_WGSL_LANGUAGE_FEATURES_INIT;
  wgpuInstanceGetWGSLLanguageFeatures(instance(), &reported);
  // With an empty list the loop below would pass without checking anything.
  ASSERT_GT(reported.featureCount, 0u);
  for (size_t i = 0; i < reported.featureCount; ++i) {
    EXPECT_TRUE(named.contains(reported.features[i])) << "unnamed value " << reported.features[i];
    // Cross-checks the two queries, since a feature in the list must also be confirmed when asked
    // for by value.
    EXPECT_TRUE(wgpuInstanceHasWGSLLanguageFeature(instance(), reported.features[i]));
  }
  // The four core language features every WGSL implementation of this age has.
  for (auto core : {WGPUWGSLLanguageFeatureName_ReadonlyAndReadwriteStorageTextures,
                    WGPUWGSLLanguageFeatureName_Packed4x8IntegerDotProduct,
                    WGPUWGSLLanguageFeatureName_UnrestrictedPointerParameters,
                    WGPUWGSLLanguageFeatureName_PointerCompositeAccess})
    EXPECT_TRUE(wgpuInstanceHasWGSLLanguageFeature(instance(), core)) << core;
  // Frees the array that Dawn allocated for the list, so it has to come after the last read of
  // reported.features.
  wgpuSupportedWGSLLanguageFeaturesFreeMembers(reported);
}

}  // namespace
}  // namespace tarvo::webgpu_test
