/*
 * Installs the callbacks through which a realm makes, resizes and presents WebGPU canvas contexts
 * on surface layers. A context made here holds its layer through an adapter, which gives the
 * WebGPU side buffers to draw into and, when contexts are presented, the layer's own presenting
 * callback.
 */
#include "realm/host/canvas_layer_hooks.h"

#include "realm/surfaces/surface_tree_adapter.h"
#include "tarvo/webgpu/canvas_contexts.h"

namespace tarvo::realm {
namespace {

// A surface layer as the WebGPU bridge draws into it.
class GpuSurfaceLayer final : public webgpu::SurfaceLayer {
 public:
  explicit GpuSurfaceLayer(std::shared_ptr<TarvoSurfaceLayer> layer) : layer_(std::move(layer)) {}
  void setDrawableSize(uint32_t width, uint32_t height) override { layer_->setDrawableSize(width, height); }
  std::optional<Drawable> nextDrawable() override {
    auto drawable = layer_->nextDrawable();
    // A drawable without a texture counts as none, so the caller has a single case to handle.
    if (!drawable || !drawable->texture) return std::nullopt;
    const auto& buffer = drawable->texture;
    return Drawable{buffer->data(), buffer->stride(), buffer->width(), buffer->height(), buffer};
  }
  std::function<void()> presenting() override { return layer_->presenting(); }

 private:
  std::shared_ptr<TarvoSurfaceLayer> layer_;
};

}  // namespace

void addCanvasLayerHooks(RealmExtensions& extensions) {
  extensions.canvasContextForLayer = [](JSGlobalContextRef context, const std::shared_ptr<SurfaceLayerHandle>& handle,
                                        uint32_t width, uint32_t height) -> JSValueRef {
    auto layer = surfaceLayerOf(handle);
    // A handle with no surface layer behind it gives the script undefined instead of an exception.
    if (!layer) return JSValueMakeUndefined(context);
    return webgpu::canvasContextForLayer(context, std::make_shared<GpuSurfaceLayer>(std::move(layer)), width, height);
  };
  extensions.resizeCanvasContext = [](JSGlobalContextRef context, JSValueRef canvas, uint32_t width, uint32_t height) {
    return webgpu::resizeCanvasContext(context, canvas, width, height);
  };
  extensions.presentCanvasContexts = [](JSGlobalContextRef context) {
    // The bridge picks the layers to present; the lambda only asks each for its callback.
    webgpu::presentCanvasContexts(context, [](webgpu::SurfaceLayer& layer) { return layer.presenting(); });
  };
}

}  // namespace tarvo::realm
