// Script methods and attributes of GPUTexture. The attributes answer from the record, as the
// texture was described when it was made, never from Dawn.
#include "gpu_internal.h"
#include "gpu_methods.h"
#include "method_support.h"

#include "tarvo/webgpu/descriptor_readers.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"

namespace tarvo::webgpu::methods {
namespace {

std::string notATexture(const char* method) { return std::string(method) + ": the receiver is not a GPUTexture"; }

// A value the table has no name for reaches the script as an empty string, not as undefined or an
// exception.
JSValueRef nameIn(JSContextRef ctx, const EnumTable& table, uint32_t value) {
  auto name = table.name(value);
  return makeScriptString(ctx, name ? *name : std::string_view());
}

}  // namespace

// Builds a view record, fills it from Dawn and hands it to wrapGpuObject. A receiver whose record
// holds no texture handle gets a TypeError before any argument is read.
JSValueRef createView(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, const JSValueRef arguments[],
                      JSValueRef* exception) {
  GpuObject& texture = receiverRecord(ctx, thisObject);
  if (!texture.texture) return throwTypeError(ctx, exception, notATexture("createView"));
  JSValueRef d = argumentAt(ctx, count, arguments, 0);
  auto record = std::make_unique<GpuObject>(GpuKind::textureView);
  // Set before the branch, so the view knows its texture whether or not the script passed a
  // descriptor.
  record->viewOf = texture.texture;
  // With no descriptor Dawn gets a null pointer and applies its own defaults, which give a view of
  // the whole texture.
  if (isAbsent(ctx, d)) {
    record->textureView = TextureViewHandle::adopt(wgpuTextureCreateView(texture.texture.get(), nullptr));
    return wrapGpuObject(ctx, std::move(record));
  }
  const auto& tables = webGpuEnumTables();
  WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  // Undefined for format and dimension leaves the choice to Dawn, which derives both from the
  // texture. Aspect has a real default instead, All.
  descriptor.format = static_cast<WGPUTextureFormat>(
      readEnumValue(ctx, tables.textureFormat, member(ctx, d, "format"), WGPUTextureFormat_Undefined));
  descriptor.dimension = static_cast<WGPUTextureViewDimension>(
      readEnumValue(ctx, tables.textureViewDimension, member(ctx, d, "dimension"), WGPUTextureViewDimension_Undefined));
  descriptor.aspect = static_cast<WGPUTextureAspect>(
      readEnumValue(ctx, tables.textureAspect, member(ctx, d, "aspect"), WGPUTextureAspect_All));
  // An absent count becomes Dawn's "undefined" constant, meaning everything from the base onwards.
  // With five mip levels, baseMipLevel 2 and no mipLevelCount, the view covers levels 2, 3 and 4.
  // Array layers work the same way.
  descriptor.baseMipLevel = readUint32(ctx, member(ctx, d, "baseMipLevel"));
  descriptor.mipLevelCount = readUint32(ctx, member(ctx, d, "mipLevelCount"), WGPU_MIP_LEVEL_COUNT_UNDEFINED);
  descriptor.baseArrayLayer = readUint32(ctx, member(ctx, d, "baseArrayLayer"));
  descriptor.arrayLayerCount = readUint32(ctx, member(ctx, d, "arrayLayerCount"), WGPU_ARRAY_LAYER_COUNT_UNDEFINED);
  // Zero makes the view inherit the usage of its texture.
  descriptor.usage = 0;
  record->textureView = TextureViewHandle::adopt(wgpuTextureCreateView(texture.texture.get(), &descriptor));
  return wrapGpuObject(ctx, std::move(record));
}

// Frees the GPU memory but keeps the handle and the record, so the attributes still answer
// afterwards and a second call passes the receiver check again.
JSValueRef destroyTexture(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                          JSValueRef* exception) {
  GpuObject& texture = receiverRecord(ctx, thisObject);
  if (!texture.texture) return throwTypeError(ctx, exception, notATexture("destroy"));
  // Once this is empty, canvasSurfaceFrame refuses the texture. For a texture that never had a
  // drawing buffer the reset does nothing.
  texture.drawingBuffer.reset();  // a canvas texture gives its drawing back first
  wgpuTextureDestroy(texture.texture.get());
  return JSValueMakeUndefined(ctx);
}

// For a canvas texture this is the size the surface was given, so a canvas of width 0 set up by
// getCurrentTexture answers 1.
JSValueRef textureWidth(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return JSValueMakeNumber(ctx, receiverRecord(ctx, object).width);
}
JSValueRef textureHeight(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return JSValueMakeNumber(ctx, receiverRecord(ctx, object).height);
}
// The canvas paths fill in only size, format and usage. For their textures this value, the mip
// level count, the sample count and the dimension are the ones a new GpuObject starts with.
JSValueRef textureDepthOrArrayLayers(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return JSValueMakeNumber(ctx, receiverRecord(ctx, object).depthOrArrayLayers);
}
JSValueRef textureMipLevelCount(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return JSValueMakeNumber(ctx, receiverRecord(ctx, object).mipLevelCount);
}
JSValueRef textureSampleCount(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return JSValueMakeNumber(ctx, receiverRecord(ctx, object).sampleCount);
}
// Script numbers are doubles, which hold flag values exactly up to 2^53. Canvas textures answer
// with the usage the script asked for, without the CopySrc bit added for Dawn.
JSValueRef textureUsage(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return JSValueMakeNumber(ctx, static_cast<double>(receiverRecord(ctx, object).usage));
}
// Goes back through the table that createView reads format names with, so a name given here can be
// passed there.
JSValueRef textureFormat(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return nameIn(ctx, webGpuEnumTables().textureFormat, receiverRecord(ctx, object).format);
}
JSValueRef textureDimension(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return nameIn(ctx, webGpuEnumTables().textureDimension, receiverRecord(ctx, object).dimension);
}

}  // namespace tarvo::webgpu::methods
