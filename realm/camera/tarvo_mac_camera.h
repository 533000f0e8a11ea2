#pragma once
// The camera runtime of a page realm and its workers: one camera state shared by all of them,
// each realm with its own camera object and binding.

#include "realm/camera/tarvo_camera_state.h"
#include "realm/host/realm_extensions.h"

#include <tarvo/media/camera_source.h>

#include <memory>

namespace tarvo::realm::camera {

class TarvoMacCamera final : public CameraRuntime {
 public:
  explicit TarvoMacCamera(std::shared_ptr<media::CameraSource> source);
  void install(JSGlobalContextRef context) override;
  void close() override;
  void stopContext(JSGlobalContextRef context) override;

  const std::shared_ptr<TarvoCameraState>& state() const { return state_; }

 private:
  std::shared_ptr<TarvoCameraState> state_;
  std::shared_ptr<media::CameraSource> source_;
};

// The realm host's camera hook: each top-level realm gets a TarvoMacCamera on `source` (the
// program's default source when none is given).
std::function<std::shared_ptr<CameraRuntime>()> cameraRuntimeMaker(
    std::shared_ptr<media::CameraSource> source = nullptr);

}  // namespace tarvo::realm::camera
