// The path wire format the coverage and stroke operations read: an array of doubles, each verb
// (an integral double) followed by its points as x, y pairs.
#pragma once

#include <cstdint>

namespace tarvo::render::media {

enum class PathVerb : std::int32_t { kMove = 0, kLine = 1, kQuad = 2, kCubic = 4, kClose = 5 };

// The verb a double names, or false for any other value (3 included).
constexpr bool readPathVerb(double value, PathVerb& verb) {
  if (value == 0.0) verb = PathVerb::kMove;
  else if (value == 1.0) verb = PathVerb::kLine;
  else if (value == 2.0) verb = PathVerb::kQuad;
  else if (value == 4.0) verb = PathVerb::kCubic;
  else if (value == 5.0) verb = PathVerb::kClose;
  else return false;
  return true;
}

constexpr std::int32_t pathVerbPoints(PathVerb verb) {
  switch (verb) {
    case PathVerb::kMove:
    case PathVerb::kLine: return 1;
    case PathVerb::kQuad: return 2;
    case PathVerb::kCubic: return 3;
    case PathVerb::kClose: return 0;
  }
  return 0;
}

}  // namespace tarvo::render::media
