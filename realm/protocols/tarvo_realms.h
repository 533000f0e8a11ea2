// What a compositor host needs of its realms: the realm process handle in the desktop
// process, the realm host inside a realm process. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "realm/protocols/captured_surface.h"

namespace tarvo::realm {

using RouteQuery = std::map<std::string, std::string>;
using RouteHeaders = std::map<std::string, std::string>;
// Answers a route once: status, headers, body.
using RouteReply = std::function<void(int64_t status, RouteHeaders headers, std::vector<uint8_t> body)>;

class TarvoRealms {
 public:
  virtual ~TarvoRealms() = default;
  // One page message (kinds "s", "t", "l", "i", "d", "m", "w", "p", "x").
  virtual void message(const std::string& kind, double ident, const std::string& session, const std::string& json) = 0;
  // One compositor-scheme request; `reply` is called exactly once.
  virtual void route(const std::string& route, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data,
                     RouteReply reply) = 0;
  // Applies a `SurfaceLayout` JSON text.
  virtual void layout(const std::string& json) = 0;
  // Offsets what is shown by (x, y) points for a moment.
  virtual void settle(double x, double y) = 0;
  virtual void captureSurfaces(CaptureCompletion completion) = 0;
  virtual void close() = 0;
};

}  // namespace tarvo::realm
