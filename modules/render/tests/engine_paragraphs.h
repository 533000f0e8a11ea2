// Text leaves' paragraphs on the paragraph engine, for native tests: handles name paragraphs
// laid out here; a paragraph is drawn as the engine's raster of it, made at the device scale
// and placed on whole device pixels when the canvas maps it axis-aligned at that scale.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "gfx/canvas.h"
#include "media/text/text_leaves.h"
#include "scene/paint/leaf_content.h"
#include "text/paragraph_bounds.h"
#include "text/paragraph_paint.h"
#include "engine_paragraph_raster.h"

namespace tarvo::render::testing {

class EngineParagraphs final : public scene::TextParagraphs {
 public:
  // Takes the paragraph and names it with the handle.
  void add(std::uint32_t handle, std::unique_ptr<text::Paragraph> paragraph) {
    paragraphs_[handle] = std::move(paragraph);
  }
  text::Paragraph* find(std::uint32_t handle) {
    const auto found = paragraphs_.find(handle);
    return found == paragraphs_.end() ? nullptr : found->second.get();
  }
  text::GlyphCache& glyphs() { return glyphs_; }

  void paint(gfx::Canvas& canvas, std::uint32_t handle, double x, double y, double rasterScale) override {
    text::Paragraph* paragraph = find(handle);
    if (paragraph == nullptr) return;
    const gfx::Matrix m = canvas.getTotalMatrix();
    const bool axisAligned = !m.hasPerspective() && m[1] == 0 && m[3] == 0 && m[0] > 0 && m[4] > 0;
    float scale = static_cast<float>(rasterScale > 0 ? rasterScale : 1);
    if (axisAligned) scale = std::max({scale, m[0], m[4]});
    gfx::Rect dst;
    ParagraphRaster raster;
    if (axisAligned && m[0] == scale && m[4] == scale) {
      // One raster pixel on one device pixel: the glyphs keep the origin's sub-pixel phase.
      const double deviceX = m[0] * x + m[2], deviceY = m[4] * y + m[5];
      const double wholeX = std::floor(deviceX), wholeY = std::floor(deviceY);
      raster = rasterizeParagraph(*paragraph, scale, float(deviceX - wholeX), float(deviceY - wholeY), glyphs_);
      dst = gfx::Rect::makeXYWH(float((wholeX + raster.left - m[2]) / m[0]), float((wholeY + raster.top - m[5]) / m[4]),
                                float(raster.width / m[0]), float(raster.height / m[4]));
    } else {
      raster = rasterizeParagraph(*paragraph, scale, 0, 0, glyphs_);
      dst = gfx::Rect::makeXYWH(float(x + raster.left / scale), float(y + raster.top / scale),
                                float(raster.width / scale), float(raster.height / scale));
    }
    if (raster.empty()) return;
    const int width = raster.width, height = raster.height;
    const gfx::Ref<gfx::Image> image = gfx::Image::makeFromRGBA(width, height, std::move(raster.pixels));
    canvas.drawImageRect(image.get(), image->bounds(), dst, gfx::SamplingOptions::linear(), nullptr,
                         gfx::SrcRectConstraint::kFast);
  }
  gfx::Rect visualBounds(std::uint32_t handle) override {
    text::Paragraph* paragraph = find(handle);
    if (paragraph == nullptr) return {};
    const text::TextBounds b = text::paragraphVisualBounds(*paragraph);
    return gfx::Rect::makeLTRB(b.left, b.top, b.right, b.bottom);
  }
  std::optional<gfx::Rect> glyphInk(std::uint32_t handle) override {
    text::Paragraph* paragraph = find(handle);
    if (paragraph == nullptr) return std::nullopt;
    const std::optional<text::TextBounds> b = text::paragraphGlyphInk(*paragraph);
    if (!b) return std::nullopt;
    return gfx::Rect::makeLTRB(b->left, b->top, b->right, b->bottom);
  }

 private:
  std::map<std::uint32_t, std::unique_ptr<text::Paragraph>> paragraphs_;
  text::GlyphCache glyphs_;
};

// The text leaves' services over the same paragraphs: rasters made by painting the paragraph
// into an image of the leaf's box at the scale.
class EngineTextLeafServices final : public media::TextLeafServices {
 public:
  explicit EngineTextLeafServices(EngineParagraphs& paragraphs) : paragraphs_(paragraphs) {}
  void retainedChanged(std::int32_t) override {}
  gfx::Picture* pictureOf(std::uint32_t handle) override {
    return reinterpret_cast<gfx::Picture*>(static_cast<std::uintptr_t>(handle));
  }
  gfx::Ref<gfx::Image> rasterize(std::uint32_t handle, double scale, std::int32_t width, std::int32_t height, double x,
                                 double y, const gfx::Picture*) override {
    text::Paragraph* paragraph = paragraphs_.find(handle);
    if (paragraph == nullptr || width <= 0 || height <= 0) return nullptr;
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4, 0);
    text::PixelTarget target{pixels.data(), width, height, std::size_t(width) * 4};
    target.scale = float(scale);
    text::paintParagraph(*paragraph, target, float(x * scale), float(y * scale), paragraphs_.glyphs());
    return gfx::Image::makeFromRGBA(width, height, std::move(pixels));
  }

 private:
  EngineParagraphs& paragraphs_;
};

}  // namespace tarvo::render::testing
