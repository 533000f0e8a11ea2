/*
 * Unpacks a flat block of doubles into the material record of one slot, checking on the way that
 * the block's effect takes a uniform block of the recipe's size.
 */
#include "glass/leaf_materials.h"

#include "runtime/conversions.h"
#include "runtime/fatal.h"

namespace tarvo::render::glass {

void setMaterial(scene::MaterialTable& table, std::int32_t slot, const std::array<double, kMaterialInputDoubles>& block,
                 const ObjectHandles& handles) {
  if (slot < 0) return;
  scene::MaterialRecord& record = table.grow(slot);
  const std::uint32_t handle = toHandle(block[material_input::kEffect]);
  record.effect = gfx::Ref<gfx::RuntimeEffect>::retain(handles.runtimeEffect(handle));
  std::uint32_t bytes = 0;
  // Zero is tested first, so the size lookup never sees it. The 44 bytes are one recipe of 11
  // floats.
  if (handle == 0 || !handles.effectUniformBytes(handle, &bytes) || bytes != kMaterialRecipeBytes)
    tarvo_native_fail("the material effect does not take its recipe");

  record.blurRadius = {block[material_input::kLightWeight], block[material_input::kDarkWeight]};
  record.intensity = block[material_input::kStrength];
  record.flags = static_cast<std::uint32_t>(toInt32(block[material_input::kFlags]));
  record.inset = block[material_input::kInset];
  record.cornerRadius = block[material_input::kSecond];
  // Both sets are read in step: k = 3 takes block[10] for the first and block[21] for the second.
  for (std::size_t k = 0; k < scene::kMaterialUniforms; ++k) {
    record.uniforms[0][k] = static_cast<float>(block[material_input::kLightRecipe + k]);
    record.uniforms[1][k] = static_cast<float>(block[material_input::kDarkRecipe + k]);
  }
  for (std::size_t k = 0; k < record.colorMatrix.size(); ++k)
    record.colorMatrix[k] = static_cast<float>(block[material_input::kFurther + k]);
  // Forgets the filter kept from the record's former values, so that it is not taken for one made
  // from these.
  record.cachedFilterKey = -1;
  record.cachedFilter = nullptr;
}

}  // namespace tarvo::render::glass
