#pragma once
// The revision marker: an element of the page whose 3D transform carries the revision of the
// web content it belongs to, in m33 (high part) and m43 (low 24 bits), both offset by one so
// that a marker always has m43 >= 1.

#include <cstdint>

namespace tarvo {

struct RevisionMarkerTransform {
  double m33 = 1;
  double m43 = 0;
};

RevisionMarkerTransform encodeRevisionMarker(std::uint64_t revision);

// ((round(m33) - 1) * 2^24) | (round(m43) - 1), rounding halves away from zero, taken as an
// unsigned 64-bit number. Components that are not finite numbers decode as 0.
std::uint64_t decodeRevisionMarker(double m33, double m43);

// Whether a transform carries a revision at all.
inline bool isRevisionTransform(double m43) { return m43 >= 1.0; }

}  // namespace tarvo
