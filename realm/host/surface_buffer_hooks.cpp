/*
 * Connects a realm's native surfaces and WebGPU objects to the rendering module. One script call
 * takes a buffer for a surface, the module then asks for that same buffer by the surface's id, and
 * a second script call presents it. The layer keeps the buffer in between, so the steps must
 * follow in that order; layers belong to their realm and are made at first use. The module's
 * callbacks are not set per realm: each call finds its realm through the script context.
 */
#include "realm/host/surface_buffer_hooks.h"

#include "gfx_provider.h"
#include "realm/host/realm.h"
#include "realm/host/realm_registry.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/surfaces/surface_tree_adapter.h"
#include "js/Error.h"
#include "js/NativeFunction.h"
#include "js/Value.h"
#include "tarvo/webgpu/module_objects.h"

namespace tarvo::realm {
namespace {

// Throws rather than returning null, so the callers use the realm without a check.
std::shared_ptr<Realm> callerOf(const js::CallInfo& call) {
  auto realm = realmForContext(call.ctx);
  if (!realm) throw js::Error("native: no realm for this context");
  return realm;
}

// A surface id as scripts pass it: an integer in 32 bits.
bool surfaceId(JSContextRef ctx, JSValueRef value, double& id) {
  id = JSValueToNumber(ctx, value, nullptr);
  // The first test refuses NaN, and the range is tested before the cast, which is undefined
  // outside 32 bits. 7.5 fails since it casts to 7.
  return id == id && id >= -2147483648.0 && id <= 2147483647.0 && id == static_cast<double>(static_cast<int32_t>(id));
}

std::shared_ptr<TarvoSurfaceLayer> layerOf(const Realm& realm, double id) {
  // Uses find, since the index operator would add an empty entry for an unknown id.
  const auto found = realm.layers.find(id);
  return found == realm.layers.end() ? nullptr : surfaceLayerOf(found->second);
}

JSValueRef surfaceBuffer(const js::CallInfo& call) {
  auto realm = callerOf(call);
  double id = 0;
  if (!surfaceId(call.ctx, call.argument(0), id)) throw js::Error("surfaceBuffer: the surface id is not an integer");
  const double width = JSValueToNumber(call.ctx, call.argument(1), nullptr);
  const double height = JSValueToNumber(call.ctx, call.argument(2), nullptr);
  // Written as a negated test so that a NaN size is refused too.
  if (!(width >= 1 && width <= 16384 && height >= 1 && height <= 16384))
    throw js::Error("surfaceBuffer: the size must be 1 to 16384 pixels each way");
  // Adds an empty entry for a new id. The failing path below has to erase it again, or an empty
  // handle would stay in the map that teardown walks.
  auto& handle = realm->layers[id];
  if (!handle) {
    auto host = realm->host.lock();
    if (!host || !host->surfaces()) {
      realm->layers.erase(id);
      throw js::Error("surfaceBuffer: not available in this build");
    }
    handle = host->surfaces()->add(static_cast<int32_t>(id));
  }
  auto layer = surfaceLayerOf(handle);
  if (!layer) return js::makeNumber(call.ctx, 0);
  // Fractions are cut: a width of 640.8 becomes 640.
  layer->setDrawableSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  const auto drawable = layer->nextDrawable();
  return js::makeNumber(call.ctx, drawable && drawable->texture ? 1 : 0);
}

JSValueRef surfacePresent(const js::CallInfo& call) {
  auto realm = callerOf(call);
  double id = 0;
  if (!surfaceId(call.ctx, call.argument(0), id)) throw js::Error("surfacePresent: the surface id is not an integer");
  auto layer = layerOf(*realm, id);
  // With no buffer handed out there is no frame to present, which is answered with false and not
  // treated as an error.
  if (!layer || !layer->handed()) return JSValueMakeBoolean(call.ctx, false);
  // The module has finished writing before it asks for the present: the frame is written now.
  layer->presenting()();
  return JSValueMakeBoolean(call.ctx, true);
}

}  // namespace

void addSurfaceBufferHooks(RealmExtensions& extensions) {
  extensions.surfaceBuffers = [](const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef native) {
    js::setProperty(ctx, native, "surfaceBuffer", js::makeFunction(ctx, "surfaceBuffer", &surfaceBuffer),
                    kJSPropertyAttributeNone);
    js::setProperty(ctx, native, "surfacePresent", js::makeFunction(ctx, "surfacePresent", &surfacePresent),
                    kJSPropertyAttributeNone);
  };
  // Runs on the realm's thread, inside the module call that wraps the buffer.
  render::raster::setSurfaceBufferSource([](JSGlobalContextRef context, uint32_t key) {
    auto realm = realmForContext(context);
    // Ids are signed but the key is not: surface -2 arrives as 4294967294 and is turned back
    // before the lookup.
    const auto layer = realm ? layerOf(*realm, static_cast<double>(static_cast<int32_t>(key))) : nullptr;
    auto buffer = layer ? layer->handed() : nullptr;
    if (!buffer) return render::raster::WrappedBuffer{};
    return render::raster::WrappedBuffer{buffer->data(), static_cast<int>(buffer->width()),
                                         static_cast<int>(buffer->height()), buffer->stride(), buffer};
  });
  // The resolver below casts between the two enums by number, so a change to either one must fail
  // here rather than name a different kind of object.
  static_assert(uint32_t(render::raster::GpuObjectKind::device) == uint32_t(webgpu::ModuleObjectKind::device) &&
                uint32_t(render::raster::GpuObjectKind::queue) == uint32_t(webgpu::ModuleObjectKind::queue) &&
                uint32_t(render::raster::GpuObjectKind::texture) == uint32_t(webgpu::ModuleObjectKind::texture) &&
                uint32_t(render::raster::GpuObjectKind::textureOfView) ==
                    uint32_t(webgpu::ModuleObjectKind::textureOfView));
  // The module's GPU device contexts name the WebGPU objects it imported by its own handles.
  render::raster::setGpuObjectResolver(
      [](JSGlobalContextRef context, const void* memoryBase, uint32_t handle, render::raster::GpuObjectKind kind) {
        return webgpu::moduleGpuObject(context, memoryBase, handle, static_cast<webgpu::ModuleObjectKind>(kind));
      });
  // Its WebGPU imports reach the bridge through the drawing provider, the instance's one provider.
  render::raster::setWebGpuForwarding(
      {webgpu::bindWebGpuForModule, webgpu::releaseWebGpuForModule, webgpu::webGpuImportEntry});
}

}  // namespace tarvo::realm
