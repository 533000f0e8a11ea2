// Shaders the rasteriser runs: a colour, linear, radial, two-point conical and sweep
// gradients, and images, each with a local matrix.
#pragma once

#include "effects.h"
#include "geometry.h"
#include "image.h"
#include "matrix.h"

#include <optional>
#include <vector>

namespace tarvo::gfx {

// What a shader answers outside its natural domain.
enum class TileMode : uint8_t { kClamp, kRepeat, kMirror, kDecal };

class ColorShader final : public Shader {
 public:
  static Ref<Shader> make(const Color4f& color);
  bool encode(ByteWriter& w, const ImageHandleFn&) const override;
  bool asConstantColor(Color4f* color) const override {
    *color = color_;
    return true;
  }

 private:
  explicit ColorShader(const Color4f& c) : color_(c) {}
  Color4f color_;
};

// Gradient stops: unpremultiplied colours at increasing positions in [0, 1]. Without
// positions the colours are evenly spaced. Makers answer null for fewer than 2 colours,
// more than kMaxStops, a position count that differs, non-finite geometry or a singular
// local matrix.
class GradientShader final : public Shader {
 public:
  static constexpr size_t kMaxStops = 1024;
  enum class Kind : uint8_t { kLinear = 2, kRadial, kTwoPointConical, kSweep };

  static Ref<Shader> makeLinear(Point p0, Point p1, std::vector<Color4f> colors, std::vector<float> positions,
                                TileMode tile, const Matrix* local = nullptr);
  static Ref<Shader> makeRadial(Point center, float radius, std::vector<Color4f> colors, std::vector<float> positions,
                                TileMode tile, const Matrix* local = nullptr);
  static Ref<Shader> makeTwoPointConical(Point start, float startRadius, Point end, float endRadius,
                                         std::vector<Color4f> colors, std::vector<float> positions, TileMode tile,
                                         const Matrix* local = nullptr);
  // Angles in degrees, clockwise from the positive x axis; t runs from start to end.
  static Ref<Shader> makeSweep(Point center, float startAngle, float endAngle, std::vector<Color4f> colors,
                               std::vector<float> positions, TileMode tile, const Matrix* local = nullptr);
  bool encode(ByteWriter& w, const ImageHandleFn&) const override;

 private:
  static Ref<Shader> make(Kind kind, std::vector<float> geometry, std::vector<Color4f> colors,
                          std::vector<float> positions, TileMode tile, const Matrix* local);
  GradientShader() = default;
  Kind kind_ = Kind::kLinear;
  std::vector<float> geometry_;
  std::vector<Color4f> colors_;
  std::vector<float> positions_;
  TileMode tile_ = TileMode::kClamp;
  Matrix local_;
};

class ImageShader final : public Shader {
 public:
  // Null without an image or with a singular local matrix.
  static Ref<Shader> make(Ref<Image> image, TileMode tileX, TileMode tileY, const SamplingOptions& sampling,
                          const Matrix* local = nullptr);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;

 private:
  ImageShader() = default;
  Ref<Image> image_;
  TileMode tileX_ = TileMode::kClamp, tileY_ = TileMode::kClamp;
  SamplingOptions sampling_;
  Matrix local_;
};

// Writes a local matrix: u32 present, [9 × f32].
void writeLocalMatrix(ByteWriter& w, const Matrix& m);

}  // namespace tarvo::gfx
