/*
 * Ties one shared camera state and one capture source to the realms of a page. Installing puts a
 * camera object on that state into a realm, stopping goes by context, and closing ends the state
 * for all of them at once.
 */
#include "realm/camera/tarvo_mac_camera.h"

#include "realm/camera/camera_script_api.h"

#include <cstdio>
#include <exception>

namespace tarvo::realm::camera {

TarvoMacCamera::TarvoMacCamera(std::shared_ptr<media::CameraSource> source)
    : state_(std::make_shared<TarvoCameraState>()), source_(std::move(source)) {}

void TarvoMacCamera::install(JSGlobalContextRef context) {
  try {
    installNativeCamera(context, state_, source_);
  } catch (const std::exception& error) {
    // The realm runs on without a camera rather than not at all.
    std::fprintf(stderr, "[camera] %s\n", error.what());
  }
}

void TarvoMacCamera::close() { state_->close(); }

void TarvoMacCamera::stopContext(JSGlobalContextRef context) { stopCameraBinding(context); }

std::function<std::shared_ptr<CameraRuntime>()> cameraRuntimeMaker(std::shared_ptr<media::CameraSource> source) {
  return [source = std::move(source)]() -> std::shared_ptr<CameraRuntime> {
    // A missing source is looked up here, on each run of the hook, not when the maker is built.
    return std::make_shared<TarvoMacCamera>(source ? source : media::defaultCameraSource());
  };
}

}  // namespace tarvo::realm::camera
