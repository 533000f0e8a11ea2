// The glass renderer's state for one call and the helpers its operations share.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "glass/glass_renderer.h"

namespace tarvo::render::glass {

struct GlassRendererPass {
  GlassDrawContext ctx;
  const GlassProgram* program = nullptr;
  bool affine = true;
  // The node's override record, when it applies (same identity, flags set).
  GlassOverride record;
  bool overriding = false;
  // The animated rectangle (x, y, width, height), when valid.
  bool animated = false;
  double rect[4] = {};
  std::uint8_t layerOpen = 0;
  bool hasRecord() const { return record.flags != 0; }
};

// The map of four corners through the matrix's affine part, as (left, top, right, bottom);
// a NaN propagates.
std::array<double, 4> mapBounds(const std::array<double, 9>& m, double l, double t, double r, double b);
// Stores the values as floats at the named uniform of the effect; fatal when it has none.
void setUniform(const gfx::RuntimeEffect& effect, std::vector<std::uint8_t>& bytes, const std::string& name,
                std::initializer_list<double> values);
// Layer of code 7 (and of code 11 below full opacity).
void layer(gfx::Canvas& canvas, const std::vector<double>& op, const GlassRendererPlacement& at);
// Code 4's uniform block: the operation's n uniform values as floats.
std::vector<std::uint8_t> codeFourUniforms(const GlassOp& op);
// The override record's changes to the operands of codes 3, 4 and 9.
void applyOverrides(const GlassRendererPass& pass, GlassOp& op, const GlassRendererPlacement& at);

}  // namespace tarvo::render::glass
