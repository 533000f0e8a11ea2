/*
 * Feeds one layout pass's damage rows into an accumulator: a row whose second element is nonzero
 * goes to that glass's content, any other row to bucket 0.
 */
#include "layout/accumulator_layout_damage.h"

namespace tarvo::render::layout {

bool AccumulatorLayoutDamage::wholeSurfaceDamaged(std::int32_t accumulator) {
  // read must come first, because its answer is taken from out().
  registry_.read(accumulator, 0);
  const double* out = registry_.out();
  return out[0] != 0 && out[1] == -scene::kDamageInfinity && out[2] == -scene::kDamageInfinity;
}

void AccumulatorLayoutDamage::addRows(std::int32_t accumulator) {
  for (const scene::LayoutDamageRow& row : layoutDamage_.rows()) {
    const scene::DamageRect rect = scene::DamageRect::of(row[3], row[4], row[5], row[6]);
    if (row[1] != 0) {
      registry_.glassContent(accumulator, row[1], false, rect);
    } else {
      registry_.add(accumulator, 0, rect);
    }
  }
}

}  // namespace tarvo::render::layout
