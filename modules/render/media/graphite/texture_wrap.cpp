/*
 * Turns a script's texture handle into an image and checks a script's device and queue against the
 * context's own. Incoming handles are released on every return path, so a caller gives them up by
 * calling. For an image, a temporary module reference carries the texture from the import to the
 * wrap and is dropped afterwards. The release notice is shared with the wrap and fires when its
 * last holder lets go.
 */
#include "media/graphite/texture_wrap.h"

namespace tarvo::render::graphite {

ReleaseNoticeRef makeReleaseNotice(WebGpuImports& imports, int32_t releaseContext) {
  if (releaseContext == 0) return nullptr;
  return std::make_shared<ReleaseNotice>(imports, releaseContext);
}

std::optional<ColorType> imageColorTypeForFormat(int32_t format) {
  switch (format) {
    case 18:  // rgba8unorm
    case 19:  // rgba8unorm-srgb
      return ColorType::RGBA8888;
    case 23:  // bgra8unorm
    case 24:  // bgra8unorm-srgb
      return ColorType::BGRA8888;
    default: return std::nullopt;
  }
}

std::shared_ptr<void> makeImageFromTexture(const WrapContext* context, WebGpuImports& imports, int32_t textureHandle,
                                           int32_t format, int32_t width, int32_t height, bool opaque,
                                           int32_t releaseContext, const WrapTextureImage& wrap) {
  // Made first so that every path below, refusals included, notifies exactly once: a notice
  // the image does not take fires when this function returns.
  ReleaseNoticeRef notice = makeReleaseNotice(imports, releaseContext);
  if (!context || !context->usable() || width < 1 || height < 1) {
    imports.releaseHandle(textureHandle);
    return nullptr;
  }
  uint32_t texture = imports.importTexture(textureHandle);
  // The import yields a separate reference, so the handle can go before the zero check and one
  // release covers both outcomes.
  imports.releaseHandle(textureHandle);
  if (texture == 0) return nullptr;
  std::shared_ptr<void> image;
  // An unsupported format leaves the image null and falls through, so the texture reference is
  // still dropped below.
  if (std::optional<ColorType> type = imageColorTypeForFormat(format)) image = wrap(texture, *type, opaque, notice);
  imports.releaseTexture(texture);
  return image;
}

bool verifyDeviceIdentity(WrapContext* context, WebGpuImports& imports, int32_t deviceHandle, int32_t queueHandle) {
  if (!context || context->released || context->device == 0 || context->queue == 0) {
    imports.releaseHandle(deviceHandle);
    imports.releaseHandle(queueHandle);
    return false;
  }
  int32_t ownDevice = imports.exportDevice(context->device);
  int32_t ownQueue = imports.exportQueue(context->queue);
  ++context->stats->deviceIdentityChecks;
  ++context->stats->queueIdentityChecks;
  context->stats->sameDeviceVerified = imports.sameObject(ownDevice, deviceHandle);
  context->stats->sameQueueVerified = imports.sameObject(ownQueue, queueHandle);
  // The two exported handles are this function's to release as well. All four must stay live until
  // both comparisons are done.
  for (int32_t h : {ownDevice, ownQueue, deviceHandle, queueHandle}) imports.releaseHandle(h);
  return context->stats->sameDeviceVerified && context->stats->sameQueueVerified;
}

}  // namespace tarvo::render::graphite
