// The fixed colour tables of the built-in glass materials, as the 32-bit floats that reach the
// uniform blocks.
#pragma once

#include <array>

namespace tarvo::render::glass {

// A float3x3 in storage order (column by column), then a bias of three.
using ColorTable = std::array<float, 12>;
// The seventeen leading uniforms of the colour-matrix blender: m (9), bias (3), alphaRow (4), alphaBias.
using BlenderTable = std::array<float, 17>;

struct MaterialTables {
  ColorTable face1, faceDark0, faceLight0, faceLight2, faceDark2, faceLight7, faceDark7;
  ColorTable bleed1, bleedDark0, bleedLight0, bleed6, bleedLight7, bleedDark7;
  BlenderTable band1, band0, bandLight2, bandDark2, band7;
  // All eighteen uniforms, clampRgb included.
  std::array<float, 18> coverage;
};

// Built on first use, constant afterwards.
const MaterialTables& materialTables();

}  // namespace tarvo::render::glass
