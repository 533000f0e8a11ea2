// The node host's permission states of camera, microphone and location from the platform's
// authorisations, and no state for other kinds.
#include "nodehost/permission_states.h"

#include <gtest/gtest.h>

namespace tarvo::nodehost {
namespace {

using services::CaptureAuthorization;
using services::LocationAuthorization;

// For location, authorizedWhenInUse is not enough and reads as denied. An authorisation not yet
// determined gives "prompt", and a restricted one gives "denied" just as a refusal would.
TEST(PermissionStates, KindsFollowTheirAuthorizations) {
  // A row sets at most one authorisation and leaves the others at their defaults, which the first
  // two rows show to count as granted. The last row has no state because the kind is spelt
  // "video_capture", not "camera".
  const struct {
    const char* name;
    services::Authorizations authorizations;
    const char* kind;
    std::optional<std::string> state;
  } cases[] = {
      {"this machine's camera", {}, "video_capture", "granted"},
      {"this machine's location", {}, "geolocation", "granted"},
      {"location only while in use", {.location = LocationAuthorization::authorizedWhenInUse}, "geolocation", "denied"},
      {"location not asked yet", {.location = LocationAuthorization::notDetermined}, "geolocation", "prompt"},
      {"camera not asked yet", {.video = CaptureAuthorization::notDetermined}, "video_capture", "prompt"},
      {"microphone restricted", {.audio = CaptureAuthorization::restricted}, "audio_capture", "denied"},
      {"the microphone is its own kind", {.video = CaptureAuthorization::denied}, "audio_capture", "granted"},
      {"no such kind", {}, "camera", std::nullopt},
  };
  // EXPECT lets the remaining rows run after a failure, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(permissionState(c.kind, c.authorizations), c.state) << c.name;
}

}  // namespace
}  // namespace tarvo::nodehost
