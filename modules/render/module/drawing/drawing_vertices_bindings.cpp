// The script classes Vertices and _VerticesBuilder over the drawing layer's meshes, the canvas
// draw of a mesh and the VertexMode enumeration.
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/blend_mode.h"
#include "gfx/paint.h"
#include "gfx/vertices.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_resources.h"
#include "module/drawing/drawing_values.h"

namespace tarvo::render::drawing {
namespace {

using gfx::Vertices;

std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Builder flags, as CanvasKit's script side sets them.
constexpr std::uint32_t kHasTexCoords = 1u << 0;
constexpr std::uint32_t kHasColors = 1u << 1;

// Arrays the script fills in module memory (positions and texture coordinates as float pairs,
// colours as 32-bit ARGB, indices as 16 bits), then detaches as a mesh once.
class VerticesBuilder {
 public:
  VerticesBuilder(Vertices::Mode mode, std::int32_t vertexCount, std::int32_t indexCount, std::uint32_t flags)
      : mode_(mode) {
    if (static_cast<std::uint32_t>(mode) > 2) typeError("_VerticesBuilder: not a vertex mode");
    if (vertexCount < 0 || std::size_t(vertexCount) > Vertices::kMaxVertices || indexCount < 0 ||
        std::size_t(indexCount) > Vertices::kMaxIndices)
      typeError("_VerticesBuilder: vertex or index count out of range");
    positions_.assign(std::size_t(vertexCount) * 2, 0.f);
    if (flags & kHasTexCoords) texCoords_.assign(std::size_t(vertexCount) * 2, 0.f);
    if (flags & kHasColors) colors_.assign(std::size_t(vertexCount), 0u);
    indices_.assign(std::size_t(indexCount), 0);
  }
  std::uint32_t positions() { return detached_ ? 0 : addressOf(positions_.data()); }
  std::uint32_t texCoords() { return detached_ || texCoords_.empty() ? 0 : addressOf(texCoords_.data()); }
  std::uint32_t colors() { return detached_ || colors_.empty() ? 0 : addressOf(colors_.data()); }
  std::uint32_t indices() { return detached_ || indices_.empty() ? 0 : addressOf(indices_.data()); }
  // Null after the first detach, or for a mesh the drawing layer refuses (fewer than three
  // vertices, indices past the vertices, positions that are not finite).
  gfx::Ref<Vertices> detach() {
    if (detached_) return nullptr;
    detached_ = true;
    const auto points = [](const std::vector<float>& v) {
      std::vector<gfx::Point> out(v.size() / 2);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = gfx::Point{v[2 * i], v[2 * i + 1]};
      return out;
    };
    std::vector<gfx::Color> colours(colors_.begin(), colors_.end());
    return Vertices::make(mode_, points(positions_), points(texCoords_), std::move(colours), std::move(indices_));
  }

 private:
  Vertices::Mode mode_;
  bool detached_ = false;
  std::vector<float> positions_, texCoords_;
  std::vector<std::uint32_t> colors_;
  std::vector<std::uint16_t> indices_;
};

void verticesBounds(Vertices& vertices, std::uint32_t out) {
  writeRect(out, vertices.bounds(), "Vertices._bounds: no output");
}
std::int32_t verticesId(Vertices& vertices) { return std::int32_t(vertices.uniqueId()); }

void drawVertices(gfx::Canvas& c, Vertices& vertices, gfx::BlendMode mode, gfx::Paint& paint) {
  if (static_cast<std::uint32_t>(mode) > static_cast<std::uint32_t>(gfx::BlendMode::kLuminosity))
    typeError("Canvas._drawVertices: not a blend mode");
  drawOnLiveCanvas(c, [&](gfx::Canvas& canvas) { canvas.drawVertices(&vertices, mode, paint); });
}

}  // namespace

void registerVerticesBindings() {
  bind::Enum<Vertices::Mode>("VertexMode")
      .value("Triangles", Vertices::Mode::kTriangles)
      .value("TrianglesStrip", Vertices::Mode::kTriangleStrip)
      .value("TriangleFan", Vertices::Mode::kTriangleFan);
  bind::Class<Vertices>("Vertices").method<&verticesBounds>("_bounds").method<&verticesId>("uniqueID");
  bind::Class<VerticesBuilder>("_VerticesBuilder")
      .constructor<Vertices::Mode, std::int32_t, std::int32_t, std::uint32_t>()
      .method<&VerticesBuilder::colors>("colors")
      .method<&VerticesBuilder::detach>("detach")
      .method<&VerticesBuilder::indices>("indices")
      .method<&VerticesBuilder::positions>("positions")
      .method<&VerticesBuilder::texCoords>("texCoords");
  bind::Class<gfx::Canvas>::registered().method<&drawVertices>("_drawVertices");
}

}  // namespace tarvo::render::drawing
