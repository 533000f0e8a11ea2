// Leaf materials: the input block through which scripts describe a node's blurred-backdrop
// material, and the setter that copies it into the node's material record for the paint walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "glass/glass_programs.h"
#include "scene/paint/material_box.h"

namespace tarvo::render::glass {

constexpr std::size_t kMaterialInputDoubles = 49;
namespace material_input {
constexpr std::size_t kEffect = 0;
constexpr std::size_t kLightWeight = 1;
constexpr std::size_t kDarkWeight = 2;
constexpr std::size_t kStrength = 3;
constexpr std::size_t kFlags = 4;
constexpr std::size_t kInset = 5;
constexpr std::size_t kSecond = 6;
constexpr std::size_t kLightRecipe = 7;  // 11 values
constexpr std::size_t kDarkRecipe = 18;  // 11 values
constexpr std::size_t kFurther = 29;     // 20 values
}  // namespace material_input

// The block's effect must be a runtime shader taking the recipe: 44 bytes of uniforms.
constexpr std::uint32_t kMaterialRecipeBytes = 44;

// Copies the block into the slot's record (the table grows to cover it). A negative slot does
// nothing. The record's effect is replaced first; then an effect of 0, or one whose uniform
// block is not 44 bytes, stops the module with "the material effect does not take its recipe".
// The record maps the block as node paint reads it: the light and dark weights are the blur
// radii of the two parameter sets, the strength its intensity in percent, the second value its
// corner radius, the recipes its two uniform sets and the further parameters its colour matrix.
// Recipe values are narrowed to floats (a NaN stays a quiet NaN); the flags saturate to 32 bits.
void setMaterial(scene::MaterialTable& table, std::int32_t slot, const std::array<double, kMaterialInputDoubles>& block,
                 const ObjectHandles& handles);

}  // namespace tarvo::render::glass
