#pragma once
// The global `__tarvoNativeMacCamera` of a realm: start and end a capture, take the latest frame,
// hold and give back frames, view a frame's planes under a lease, import a frame as a texture,
// move the guest generation and read statistics.

#include "realm/camera/tarvo_camera_state.h"

#include <tarvo/media/camera_source.h>

#include <JavaScriptCore/JavaScript.h>

#include <memory>

namespace tarvo::realm::camera {

// Gives the realm its own camera object and binding on the page's state; throws CameraError
// when the state has no binding id left.
void installNativeCamera(JSGlobalContextRef context, std::shared_ptr<TarvoCameraState> state,
                         std::shared_ptr<media::CameraSource> source);

// The realm's thread ends: its capture stops, its views stop working and, if it was capturing,
// the producer generation moves on.
void stopCameraBinding(JSGlobalContextRef context);

}  // namespace tarvo::realm::camera
