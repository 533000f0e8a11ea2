#pragma once
// A camera failure: its fixed sentence, and whether it is an overflow (an identity or count
// that ran out) or any other runtime failure.

#include <stdexcept>
#include <string>

namespace tarvo::realm::camera {

class CameraError : public std::runtime_error {
 public:
  enum class Kind { runtime, overflow };
  explicit CameraError(const std::string& message, Kind kind = Kind::runtime)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Stale or unknown frames are refused with the text the runtime scripts expect of an image
// that cannot be made.
inline constexpr const char* kGenericRefusal = "Failed to convert NativeBuffer to SkImage!";

}  // namespace tarvo::realm::camera
