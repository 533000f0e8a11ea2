/*
 * Translates between the strings that scripts use for WebGPU enums and the numbers Dawn expects.
 * Each EnumTable holds one enum in two hash maps, one for each direction, filled once by the
 * constructor and only read by the two lookups shown here. buildTables lists the members of all
 * the enums, and webGpuEnumTables hands out the single shared set that results. Two constant
 * arrays at the end hold device features: one pairs script names with Dawn's values, the other has
 * Dawn's values alone.
 */
#include "tarvo/webgpu/enum_tables.h"

namespace tarvo::webgpu {

// Takes the members as pairs of script name and number. Dawn's enumerators convert to uint32_t on
// the way in, so one table type serves every enum, but the enum type is lost: a caller has to cast
// the number back, as readRenderPass does with WGPULoadOp, and must pick the table that belongs to
// that type.
EnumTable::EnumTable(std::initializer_list<std::pair<std::string_view, uint32_t>> members) {
  // Set before the first insertion so that the growth during the fill already follows it: on
  // average no more than one entry for each bucket, which keeps lookups short.
  byName_.max_load_factor(1.0f);
  byValue_.max_load_factor(1.0f);
  for (const auto& [name, value] : members) {
    // The name is copied into an owned string, so the table does not depend on how long the
    // caller's characters live. Within each table built below a name is listed once, so it does
    // not matter here how a repeated key would be treated.
    byName_.emplace(std::string(name), value);
    // The reverse entry has its own copy of the name. Each pair has to go into both maps, or a
    // value could be read from script but not reported back under its name.
    byValue_.emplace(value, std::string(name));
  }
}

// Looks up a script string by exact match: case and hyphens count. In the texture format table
// "rgba8unorm-srgb" is found, while "RGBA8Unorm-srgb" and the empty string give nullopt.
std::optional<uint32_t> EnumTable::value(std::string_view name) const {
  // The map is keyed by owned strings, so the view is turned into a temporary string for the
  // search. The view need not be null-terminated, as its length is used.
  auto found = byName_.find(std::string(name));
  // An unknown name is reported as nullopt and not as 0, because 0 may be a number with a meaning
  // of its own in a Dawn enum. The choice of a fallback is left to the caller.
  if (found == byName_.end()) return std::nullopt;
  return found->second;
}

// The reverse lookup, from a Dawn number to its script name. Numbers without a listed name give
// nullopt: the load operation table has only load and clear, so WGPULoadOp_Undefined has no name.
// A number means something only within its own table.
std::optional<std::string_view> EnumTable::name(uint32_t value) const {
  auto found = byValue_.find(value);
  if (found == byValue_.end()) return std::nullopt;
  // The view points at the string stored in the map and is not a copy, so it is valid only while
  // the table exists. For the shared tables that is until static destruction at exit; for an
  // EnumTable built locally, the view must not outlive it.
  return std::string_view(found->second);
}

namespace {

// The values come from the generated header, whose numbering is the linked library's own; the
// newer public numbering differs for texture formats and features.
WebGpuEnumTables buildTables() {
  // Designated initialisers must follow the order in which WebGpuEnumTables declares its fields,
  // so a new table goes in at the matching place in both. Enums that share spellings keep separate
  // tables because their Dawn types differ: "linear" is in filterMode and mipmapFilterMode, "2d"
  // in textureDimension and textureViewDimension, "zero" in blendFactor and stencilOperation. To
  // support a further member, add one row; the constructor fills both directions from it. A name
  // without a row is unknown to value(), even when Dawn has the enumerator.
  return WebGpuEnumTables{
      .textureFormat = {{"r8unorm", WGPUTextureFormat_R8Unorm},
                        {"r8snorm", WGPUTextureFormat_R8Snorm},
                        {"r8uint", WGPUTextureFormat_R8Uint},
                        {"r8sint", WGPUTextureFormat_R8Sint},
                        {"r16unorm", WGPUTextureFormat_R16Unorm},
                        {"r16uint", WGPUTextureFormat_R16Uint},
                        {"r16sint", WGPUTextureFormat_R16Sint},
                        {"r16float", WGPUTextureFormat_R16Float},
                        {"rg8unorm", WGPUTextureFormat_RG8Unorm},
                        {"rg8snorm", WGPUTextureFormat_RG8Snorm},
                        {"rg8uint", WGPUTextureFormat_RG8Uint},
                        {"rg8sint", WGPUTextureFormat_RG8Sint},
                        {"r32float", WGPUTextureFormat_R32Float},
                        {"r32uint", WGPUTextureFormat_R32Uint},
                        {"r32sint", WGPUTextureFormat_R32Sint},
                        {"rg16unorm", WGPUTextureFormat_RG16Unorm},
                        {"rg16uint", WGPUTextureFormat_RG16Uint},
                        {"rg16sint", WGPUTextureFormat_RG16Sint},
                        {"rg16float", WGPUTextureFormat_RG16Float},
                        {"rgba8unorm", WGPUTextureFormat_RGBA8Unorm},
                        {"rgba8unorm-srgb", WGPUTextureFormat_RGBA8UnormSrgb},
                        {"rgba8snorm", WGPUTextureFormat_RGBA8Snorm},
                        {"rgba8uint", WGPUTextureFormat_RGBA8Uint},
                        {"rgba8sint", WGPUTextureFormat_RGBA8Sint},
                        {"bgra8unorm", WGPUTextureFormat_BGRA8Unorm},
                        {"bgra8unorm-srgb", WGPUTextureFormat_BGRA8UnormSrgb},
                        {"rgb10a2uint", WGPUTextureFormat_RGB10A2Uint},
                        {"rgb10a2unorm", WGPUTextureFormat_RGB10A2Unorm},
                        {"rg11b10ufloat", WGPUTextureFormat_RG11B10Ufloat},
                        {"rgb9e5ufloat", WGPUTextureFormat_RGB9E5Ufloat},
                        {"rg32float", WGPUTextureFormat_RG32Float},
                        {"rg32uint", WGPUTextureFormat_RG32Uint},
                        {"rg32sint", WGPUTextureFormat_RG32Sint},
                        {"rgba16unorm", WGPUTextureFormat_RGBA16Unorm},
                        {"rgba16uint", WGPUTextureFormat_RGBA16Uint},
                        {"rgba16sint", WGPUTextureFormat_RGBA16Sint},
                        {"rgba16float", WGPUTextureFormat_RGBA16Float},
                        {"rgba32float", WGPUTextureFormat_RGBA32Float},
                        {"rgba32uint", WGPUTextureFormat_RGBA32Uint},
                        {"rgba32sint", WGPUTextureFormat_RGBA32Sint},
                        {"stencil8", WGPUTextureFormat_Stencil8},
                        {"depth16unorm", WGPUTextureFormat_Depth16Unorm},
                        {"depth24plus", WGPUTextureFormat_Depth24Plus},
                        {"depth24plus-stencil8", WGPUTextureFormat_Depth24PlusStencil8},
                        {"depth32float", WGPUTextureFormat_Depth32Float},
                        {"depth32float-stencil8", WGPUTextureFormat_Depth32FloatStencil8},
                        {"bc1-rgba-unorm", WGPUTextureFormat_BC1RGBAUnorm},
                        {"etc2-rgb8unorm", WGPUTextureFormat_ETC2RGB8Unorm},
                        {"etc2-rgba8unorm", WGPUTextureFormat_ETC2RGBA8Unorm},
                        {"astc-4x4-unorm", WGPUTextureFormat_ASTC4x4Unorm}},
      .textureDimension = {{"1d", WGPUTextureDimension_1D},
                           {"2d", WGPUTextureDimension_2D},
                           {"3d", WGPUTextureDimension_3D}},
      .textureViewDimension = {{"1d", WGPUTextureViewDimension_1D},
                               {"2d", WGPUTextureViewDimension_2D},
                               {"2d-array", WGPUTextureViewDimension_2DArray},
                               {"cube", WGPUTextureViewDimension_Cube},
                               {"cube-array", WGPUTextureViewDimension_CubeArray},
                               {"3d", WGPUTextureViewDimension_3D}},
      .textureAspect = {{"all", WGPUTextureAspect_All},
                        {"stencil-only", WGPUTextureAspect_StencilOnly},
                        {"depth-only", WGPUTextureAspect_DepthOnly},
                        {"plane0-only", WGPUTextureAspect_Plane0Only},
                        {"plane1-only", WGPUTextureAspect_Plane1Only}},
      .addressMode = {{"clamp-to-edge", WGPUAddressMode_ClampToEdge},
                      {"repeat", WGPUAddressMode_Repeat},
                      {"mirror-repeat", WGPUAddressMode_MirrorRepeat}},
      .filterMode = {{"nearest", WGPUFilterMode_Nearest}, {"linear", WGPUFilterMode_Linear}},
      .mipmapFilterMode = {{"nearest", WGPUMipmapFilterMode_Nearest}, {"linear", WGPUMipmapFilterMode_Linear}},
      .compareFunction = {{"never", WGPUCompareFunction_Never},
                          {"less", WGPUCompareFunction_Less},
                          {"equal", WGPUCompareFunction_Equal},
                          {"less-equal", WGPUCompareFunction_LessEqual},
                          {"greater", WGPUCompareFunction_Greater},
                          {"not-equal", WGPUCompareFunction_NotEqual},
                          {"greater-equal", WGPUCompareFunction_GreaterEqual},
                          {"always", WGPUCompareFunction_Always}},
      .blendFactor = {{"zero", WGPUBlendFactor_Zero},
                      {"one", WGPUBlendFactor_One},
                      {"src", WGPUBlendFactor_Src},
                      {"one-minus-src", WGPUBlendFactor_OneMinusSrc},
                      {"src-alpha", WGPUBlendFactor_SrcAlpha},
                      {"one-minus-src-alpha", WGPUBlendFactor_OneMinusSrcAlpha},
                      {"dst", WGPUBlendFactor_Dst},
                      {"one-minus-dst", WGPUBlendFactor_OneMinusDst},
                      {"dst-alpha", WGPUBlendFactor_DstAlpha},
                      {"one-minus-dst-alpha", WGPUBlendFactor_OneMinusDstAlpha},
                      {"src-alpha-saturated", WGPUBlendFactor_SrcAlphaSaturated},
                      {"constant", WGPUBlendFactor_Constant},
                      {"one-minus-constant", WGPUBlendFactor_OneMinusConstant},
                      {"src1", WGPUBlendFactor_Src1},
                      {"one-minus-src1", WGPUBlendFactor_OneMinusSrc1},
                      {"src1-alpha", WGPUBlendFactor_Src1Alpha},
                      {"one-minus-src1-alpha", WGPUBlendFactor_OneMinusSrc1Alpha}},
      .blendOperation = {{"add", WGPUBlendOperation_Add},
                         {"subtract", WGPUBlendOperation_Subtract},
                         {"reverse-subtract", WGPUBlendOperation_ReverseSubtract},
                         {"min", WGPUBlendOperation_Min},
                         {"max", WGPUBlendOperation_Max}},
      .primitiveTopology = {{"point-list", WGPUPrimitiveTopology_PointList},
                            {"line-list", WGPUPrimitiveTopology_LineList},
                            {"line-strip", WGPUPrimitiveTopology_LineStrip},
                            {"triangle-list", WGPUPrimitiveTopology_TriangleList},
                            {"triangle-strip", WGPUPrimitiveTopology_TriangleStrip}},
      .indexFormat = {{"uint16", WGPUIndexFormat_Uint16}, {"uint32", WGPUIndexFormat_Uint32}},
      .frontFace = {{"ccw", WGPUFrontFace_CCW}, {"cw", WGPUFrontFace_CW}},
      .cullMode = {{"none", WGPUCullMode_None}, {"front", WGPUCullMode_Front}, {"back", WGPUCullMode_Back}},
      .stencilOperation = {{"keep", WGPUStencilOperation_Keep},
                           {"zero", WGPUStencilOperation_Zero},
                           {"replace", WGPUStencilOperation_Replace},
                           {"invert", WGPUStencilOperation_Invert},
                           {"increment-clamp", WGPUStencilOperation_IncrementClamp},
                           {"decrement-clamp", WGPUStencilOperation_DecrementClamp},
                           {"increment-wrap", WGPUStencilOperation_IncrementWrap},
                           {"decrement-wrap", WGPUStencilOperation_DecrementWrap}},
      .vertexFormat = {{"uint8", WGPUVertexFormat_Uint8},
                       {"uint8x2", WGPUVertexFormat_Uint8x2},
                       {"uint8x4", WGPUVertexFormat_Uint8x4},
                       {"sint8x2", WGPUVertexFormat_Sint8x2},
                       {"sint8x4", WGPUVertexFormat_Sint8x4},
                       {"unorm8", WGPUVertexFormat_Unorm8},
                       {"unorm8x2", WGPUVertexFormat_Unorm8x2},
                       {"unorm8x4", WGPUVertexFormat_Unorm8x4},
                       {"snorm8x2", WGPUVertexFormat_Snorm8x2},
                       {"snorm8x4", WGPUVertexFormat_Snorm8x4},
                       {"uint16", WGPUVertexFormat_Uint16},
                       {"uint16x2", WGPUVertexFormat_Uint16x2},
                       {"uint16x4", WGPUVertexFormat_Uint16x4},
                       {"sint16x2", WGPUVertexFormat_Sint16x2},
                       {"sint16x4", WGPUVertexFormat_Sint16x4},
                       {"unorm16", WGPUVertexFormat_Unorm16},
                       {"unorm16x2", WGPUVertexFormat_Unorm16x2},
                       {"unorm16x4", WGPUVertexFormat_Unorm16x4},
                       {"snorm16x2", WGPUVertexFormat_Snorm16x2},
                       {"snorm16x4", WGPUVertexFormat_Snorm16x4},
                       {"float16", WGPUVertexFormat_Float16},
                       {"float16x2", WGPUVertexFormat_Float16x2},
                       {"float16x4", WGPUVertexFormat_Float16x4},
                       {"float32", WGPUVertexFormat_Float32},
                       {"float32x2", WGPUVertexFormat_Float32x2},
                       {"float32x3", WGPUVertexFormat_Float32x3},
                       {"float32x4", WGPUVertexFormat_Float32x4},
                       {"uint32", WGPUVertexFormat_Uint32},
                       {"uint32x2", WGPUVertexFormat_Uint32x2},
                       {"uint32x3", WGPUVertexFormat_Uint32x3},
                       {"uint32x4", WGPUVertexFormat_Uint32x4},
                       {"sint32", WGPUVertexFormat_Sint32},
                       {"sint32x2", WGPUVertexFormat_Sint32x2},
                       {"sint32x3", WGPUVertexFormat_Sint32x3},
                       {"sint32x4", WGPUVertexFormat_Sint32x4},
                       {"unorm10-10-10-2", WGPUVertexFormat_Unorm10_10_10_2},
                       {"unorm8x4-bgra", WGPUVertexFormat_Unorm8x4BGRA}},
      .vertexStepMode = {{"vertex", WGPUVertexStepMode_Vertex}, {"instance", WGPUVertexStepMode_Instance}},
      .loadOp = {{"load", WGPULoadOp_Load}, {"clear", WGPULoadOp_Clear}},
      .storeOp = {{"store", WGPUStoreOp_Store}, {"discard", WGPUStoreOp_Discard}},
      .bufferBindingType = {{"uniform", WGPUBufferBindingType_Uniform},
                            {"storage", WGPUBufferBindingType_Storage},
                            {"read-only-storage", WGPUBufferBindingType_ReadOnlyStorage}},
      .samplerBindingType = {{"filtering", WGPUSamplerBindingType_Filtering},
                             {"non-filtering", WGPUSamplerBindingType_NonFiltering},
                             {"comparison", WGPUSamplerBindingType_Comparison}},
      .textureSampleType = {{"float", WGPUTextureSampleType_Float},
                            {"unfilterable-float", WGPUTextureSampleType_UnfilterableFloat},
                            {"depth", WGPUTextureSampleType_Depth},
                            {"sint", WGPUTextureSampleType_Sint},
                            {"uint", WGPUTextureSampleType_Uint}},
      .storageTextureAccess = {{"write-only", WGPUStorageTextureAccess_WriteOnly},
                               {"read-only", WGPUStorageTextureAccess_ReadOnly},
                               {"read-write", WGPUStorageTextureAccess_ReadWrite}},
      .queryType = {{"occlusion", WGPUQueryType_Occlusion}, {"timestamp", WGPUQueryType_Timestamp}},
      .errorFilter = {{"validation", WGPUErrorFilter_Validation},
                      {"out-of-memory", WGPUErrorFilter_OutOfMemory},
                      {"internal", WGPUErrorFilter_Internal}},
      .canvasAlphaMode = {{"opaque", WGPUCompositeAlphaMode_Opaque},
                          {"premultiplied", WGPUCompositeAlphaMode_Premultiplied}},
  };
}

}  // namespace

// Returns the same tables on every call, by const reference, so callers can keep the reference,
// and views from name(), without copying. After construction nothing here changes them, and
// concurrent lookups therefore need no lock.
const WebGpuEnumTables& webGpuEnumTables() {
  // A function-local static is built on the first call, and the language lets only one thread
  // build it. That also covers a static initialiser in another source file that calls in early: it
  // gets finished tables, whatever the order in which the files are initialised.
  static const WebGpuEnumTables tables = buildTables();
  return tables;
}

// Builds the tables during static initialisation, before any thread can race for them.
[[maybe_unused]] static const WebGpuEnumTables& builtBeforeMain = webGpuEnumTables();

// Pairs the script name of each optional feature with Dawn's value. This is a plain array and not
// an EnumTable, so it can be walked in order, and a lookup by name or value means a scan. The size
// is part of the type: adding a row means raising 12 as well, since a thirteenth row would not
// compile, and a size that is too large would leave blank rows at the end. Some features go with
// rows above, as "depth32float-stencil8" does with the texture format of that name.
const std::array<FeatureRow, 12> featureTable = {{
    {"depth-clip-control", WGPUFeatureName_DepthClipControl},
    {"depth32float-stencil8", WGPUFeatureName_Depth32FloatStencil8},
    {"timestamp-query", WGPUFeatureName_TimestampQuery},
    {"texture-compression-bc", WGPUFeatureName_TextureCompressionBC},
    {"texture-compression-etc2", WGPUFeatureName_TextureCompressionETC2},
    {"texture-compression-astc", WGPUFeatureName_TextureCompressionASTC},
    {"indirect-first-instance", WGPUFeatureName_IndirectFirstInstance},
    {"shader-f16", WGPUFeatureName_ShaderF16},
    {"rg11b10ufloat-renderable", WGPUFeatureName_RG11B10UfloatRenderable},
    {"bgra8unorm-storage", WGPUFeatureName_BGRA8UnormStorage},
    {"float32-filterable", WGPUFeatureName_Float32Filterable},
    {"dual-source-blending", WGPUFeatureName_DualSourceBlending},
}};

// Dawn's own features for sharing surfaces on Apple platforms: textures backed by an IOSurface,
// fences backed by a Metal shared event, and multi-planar formats, which hold the planes of video
// frames. They are kept apart from featureTable and carry no script names, because they are native
// extensions and not features of the WebGPU script API.
const std::array<WGPUFeatureName, 3> surfaceSharingFeatures = {
    WGPUFeatureName_SharedTextureMemoryIOSurface,
    WGPUFeatureName_SharedFenceMTLSharedEvent,
    WGPUFeatureName_DawnMultiPlanarFormats,
};

}  // namespace tarvo::webgpu
