// The realm process's "surface" route: serves a native surface's current frame as the
// rectangle that changed against a frame the page already holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "realm/compositor/surface_frames.h"
#include "realm/protocols/tarvo_realms.h"

namespace tarvo::realm {

class TarvoRealmHost;

// What the route needs of a surface layer: its written frames, its shown texture and a
// place for the frames it served. Surface layers implement it beside their handle.
class SurfaceFrameSource {
 public:
  using ReadbackDone = std::function<void(std::vector<uint8_t> pixels, size_t width, size_t height)>;
  struct Texture {
    size_t width = 0, height = 0;
    // Reads this texture back scaled to width x height (never above its own size):
    // B, G, R, A premultiplied, rows of 4 * width bytes, with the size it delivered.
    std::function<void(size_t width, size_t height, ReadbackDone done)> readback;
  };
  struct Shown {
    std::optional<Texture> texture;
    int64_t version = 0;
  };

  virtual ~SurfaceFrameSource() = default;
  // Runs `then` once the last frame handed out has been written; at once when none is
  // pending. `then` may run on any thread.
  virtual void whenWritten(std::function<void()> then) = 0;
  // The texture on screen and the version, read under the layer's lock.
  virtual Shown shown() = 0;
  // The layer's lock and what it guards for this route.
  virtual std::mutex& frameLock() = 0;
  virtual ServedFrames& servedFrames() = 0;
};

// Answers a route of the surface: "X-Tarvo-Version" and the content type beside
// `extra`, on the main queue.
void surfaceFrameReply(const RouteReply& reply, int64_t status, std::optional<std::vector<uint8_t>> body,
                       int64_t version, std::optional<RouteHeaders> extra);

// Serves the frame of `source` newer than `after`, encoded against the frames listed in
// `base`, at kx and ky of the texture's size. Answers exactly once through `reply`.
void captureSurfaceFrame(const std::shared_ptr<SurfaceFrameSource>& source, int64_t after,
                         std::optional<std::set<int64_t>> base, double kx, double ky, RouteReply reply);

struct SurfaceQuery {
  int64_t after = -1;
  std::optional<std::set<int64_t>> base;
  double kx = 1, ky = 1;
};
// "after" (integer, default -1), "base" (comma-separated serials), "kx" and "ky" (default 1).
SurfaceQuery parseSurfaceQuery(const RouteQuery& query);

using PageRouteHandler = std::function<void(TarvoRealmHost&, const std::string& route, int64_t ident,
                                            const RouteQuery& query, std::vector<uint8_t> data, RouteReply reply)>;

// The realm host's route hook with "surface" served here and every other route passed
// to `others` (answered 404 when there is none).
PageRouteHandler withSurfaceRoute(PageRouteHandler others);

}  // namespace tarvo::realm
