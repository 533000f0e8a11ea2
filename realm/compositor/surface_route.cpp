/*
 * Answers a page's request for a surface's picture by passing it through several threads. The
 * handler finds the layer for the request's number, parses the query and queues a step on the
 * realm. That step waits for the last written frame, reads the texture back at the asked size,
 * encodes it on the global queue and sends the answer from the main queue. The reply travels along
 * by move, held by an object that answers 404 if the realm drops the step. The layer's served
 * frames are shared between requests and guarded by its lock.
 */
#include "realm/compositor/surface_route.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "realm/host/realm.h"
#include "realm/host/tarvo_realm_host.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

std::optional<int64_t> readInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtoll reports overflow only through errno and never clears it, so an earlier error would
  // otherwise reject a good number. Text after the digits is ignored: "12x" reads as 12.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return std::nullopt;
  return value;
}

double readScale(const RouteQuery& query, const char* name) {
  auto item = query.find(name);
  if (item == query.end()) return 1;
  char* end = nullptr;
  double value = std::strtod(item->second.c_str(), &end);
  // Missing, unreadable, infinite and NaN scales all become 1. Zero and negative values pass
  // through, and scaledSize turns them into one pixel.
  return end == item->second.c_str() || !std::isfinite(value) ? 1 : value;
}

// Rounds up and keeps the result between 1 and `size`: 0.5 of 845 is 422.5, so 423, while 3 times
// 390 stays 390. Comparing as doubles before the cast matters, because converting a double too
// large for size_t is undefined.
size_t scaledSize(double k, size_t size) {
  double scaled = std::ceil(k * double(size));
  if (!(scaled >= 1)) return 1;
  return scaled > double(size) ? size : size_t(scaled);
}

// A surface reply until it is taken; one never taken answers 404 when it goes.
class PendingSurfaceReply {
 public:
  explicit PendingSurfaceReply(RouteReply reply) : reply_(std::move(reply)) {}
  ~PendingSurfaceReply() {
    if (reply_) surfaceFrameReply(reply_, 404, std::nullopt, 0, std::nullopt);
  }
  PendingSurfaceReply(const PendingSurfaceReply&) = delete;
  PendingSurfaceReply& operator=(const PendingSurfaceReply&) = delete;
  // The exchange leaves reply_ definitely empty, which a plain move of a std::function does not
  // promise; the destructor relies on it to stay silent.
  RouteReply take() { return std::exchange(reply_, nullptr); }

 private:
  RouteReply reply_;
};

}  // namespace

void surfaceFrameReply(const RouteReply& reply, int64_t status, std::optional<std::vector<uint8_t>> body,
                       int64_t version, std::optional<RouteHeaders> extra) {
  RouteHeaders headers{{"X-Tarvo-Version", std::to_string(version)}, {"Content-Type", "application/octet-stream"}};
  // Extra headers are written last, so one with the same name replaces the default.
  if (extra)
    for (auto& [name, value] : *extra) headers[name] = value;
  dispatch::mainQueue().async(
      [reply, status, headers = std::move(headers), body = std::move(body).value_or(std::vector<uint8_t>{})]() mutable {
        reply(status, std::move(headers), std::move(body));
      });
}

void captureSurfaceFrame(const std::shared_ptr<SurfaceFrameSource>& source, int64_t after,
                         std::optional<std::set<int64_t>> base, double kx, double ky, RouteReply reply) {
  source->whenWritten([source, after, base = std::move(base), kx, ky, reply = std::move(reply)]() mutable {
    auto shown = source->shown();
    // With the default `after` of -1 even version 0 is served. The 204 still carries the current
    // version.
    if (!shown.texture || shown.version <= after) {
      surfaceFrameReply(reply, 204, std::nullopt, shown.version, std::nullopt);
      return;
    }
    const auto texture = *shown.texture;
    const int64_t version = shown.version;
    // The callback holds the source and a copy of the texture, so both outlive the asynchronous
    // read-back; the encoder also needs the texture's full size.
    texture.readback(
        scaledSize(kx, texture.width), scaledSize(ky, texture.height),
        [source, base = std::move(base), reply = std::move(reply), texture, version](
            std::vector<uint8_t> pixels, size_t width, size_t height) mutable {
          dispatch::globalQueue().async([source, base = std::move(base), reply = std::move(reply), texture, version,
                                         pixels = std::move(pixels), width, height]() mutable {
            SurfaceReadback frame{std::move(pixels), width, height, texture.width, texture.height};
            // A short read-back cannot be cut into rows: answer as if nothing were shown.
            if (frame.pixels.size() < 4 * width * height || width == 0 || height == 0) {
              surfaceFrameReply(reply, 204, std::nullopt, version, std::nullopt);
              return;
            }
            auto answer = encodeSurfaceFrame(source->frameLock(), source->servedFrames(), std::move(frame), base);
            surfaceFrameReply(reply, answer.status, std::move(answer.body), version, std::move(answer.headers));
          });
        });
  });
}

SurfaceQuery parseSurfaceQuery(const RouteQuery& query) {
  SurfaceQuery parsed;
  if (auto after = query.find("after"); after != query.end()) parsed.after = readInteger(after->second).value_or(-1);
  if (auto base = query.find("base"); base != query.end()) {
    // A "base" that is present but empty gives an empty set, which differs from no set at all.
    parsed.base.emplace();
    size_t start = 0;
    const std::string& text = base->second;
    // Using <= lets the last item, even an empty one, take its turn; start then becomes size + 1
    // and ends the loop. "3,,5" gives 3 and 5, since readInteger refuses the empty middle.
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      if (auto serial = readInteger(text.substr(start, comma - start))) parsed.base->insert(*serial);
      start = comma + 1;
    }
  }
  parsed.kx = readScale(query, "kx");
  parsed.ky = readScale(query, "ky");
  return parsed;
}

PageRouteHandler withSurfaceRoute(PageRouteHandler others) {
  return [others = std::move(others)](TarvoRealmHost& host, const std::string& route, int64_t ident,
                                      const RouteQuery& query, std::vector<uint8_t> data, RouteReply reply) {
    if (route != "surface") {
      if (others) return others(host, route, ident, query, std::move(data), std::move(reply));
      return reply(404, {}, {});
    }
    auto root = host.root();
    std::shared_ptr<SurfaceFrameSource> source;
    if (auto surfaces = host.surfaces())
      for (auto& [key, layer] : surfaces->layers())
        if (key == double(ident)) source = std::dynamic_pointer_cast<SurfaceFrameSource>(layer);
    if (!root || !source) return surfaceFrameReply(reply, 404, std::nullopt, 0, std::nullopt);
    auto parsed = parseSurfaceQuery(query);
    // Whether the realm is inside a task is decided on its own thread: the serving step
    // always runs there, after whatever task is running. A realm that closes first drops
    // the step; its request is then answered 404, so every request is answered once.
    auto pending = std::make_shared<PendingSurfaceReply>(std::move(reply));
    performOnRealm(root, [source, parsed, pending] {
      captureSurfaceFrame(source, parsed.after, parsed.base, parsed.kx, parsed.ky, pending->take());
    });
  };
}

}  // namespace tarvo::realm
