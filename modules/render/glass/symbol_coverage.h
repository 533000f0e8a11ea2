// The symbol coverage renderer: layers of a symbol (paths with an opacity and an erase flag)
// drawn four times supersampled into a mask surface, one after another, each accumulated over
// the layers before it by the coverage accumulate program, ping-ponging between two surfaces.
// Results are cached in nested scopes (at most 16 records in a scope, the oldest going first);
// with no scope open every request draws.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/image.h"
#include "gfx/path.h"
#include "gfx/surface.h"
#include "glass/effect_library.h"

namespace tarvo::render::glass {

struct SymbolLayer {
  gfx::Path path;
  double opacity = 0, erase = 0;
};

// One surface as the cache compares it: its drawing context and image description, not the
// surface object (compatible surfaces of one context match).
struct SurfaceDescription {
  const gfx::RasterBackend* context = nullptr;
  int width = 0, height = 0;
  gfx::ColorType colorType = gfx::ColorType::kRGBA8888;
  friend bool operator==(const SurfaceDescription&, const SurfaceDescription&) = default;
};

struct SymbolCoverageRequest {
  std::int32_t count = 0, width = 0, height = 0, tx = 0, ty = 0;
  gfx::Surface* mask = nullptr;
  gfx::Surface* copy = nullptr;
  gfx::Surface* first = nullptr;
  gfx::Surface* second = nullptr;
  double scale = 1, offset = 0;
};

class SymbolCoverageScopes {
 public:
  static constexpr std::size_t kMaxRecords = 16;
  struct Record {
    SurfaceDescription surfaces[4];
    std::int32_t width = 0, height = 0;
    double scale = 0, offset = 0;
    std::int32_t tx = 0, ty = 0;
    std::vector<SymbolLayer> layers;
    gfx::Ref<gfx::Image> image;
  };

  void open() { scopes_.emplace_back(); }
  // Closes the innermost scope and releases its records; nothing when no scope is open.
  void close() {
    if (!scopes_.empty()) scopes_.pop_back();
  }
  bool anyOpen() const { return !scopes_.empty(); }
  std::size_t depth() const { return scopes_.size(); }
  // In the innermost scope.
  const Record* find(const Record& key) const;
  void store(Record record);
  const std::vector<Record>& innermost() const { return scopes_.back(); }

 private:
  std::vector<std::vector<Record>> scopes_;
};

// Finds the path a layer's handle names; null for a handle that names none.
using PathLookup = std::function<const gfx::Path*(std::uint32_t handle)>;

// The symbol's coverage image, or null (and nothing cached) when count is below 1, a surface
// is missing, the layer block holds fewer than 3 · count doubles, a layer's path handle is 0,
// the accumulate program did not compile, or an image or shader cannot be made. `layers` is
// the symbol input block: three doubles per layer (path handle, opacity, erase flag).
gfx::Ref<gfx::Image> symbolCoverage(SymbolCoverageScopes& scopes, EffectLibrary& effects,
                                    const SymbolCoverageRequest& request, const std::vector<double>& layers,
                                    const PathLookup& paths);

}  // namespace tarvo::render::glass
