// How far a node's painting reaches beyond its rectangle on each side: from the node's outset
// record (static outsets, blur filters, glass spill) or, without one, from the script.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/damage/damage_scope.h"

namespace tarvo::render::scene {

struct DamageOutsetRecord {
  std::uint8_t on = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  double spillBase = -1;
  std::int32_t spillStyle = -1;
  double spillAmount = 1;
};

class DamageOutsets {
 public:
  // A negative slot is ignored; a slot beyond the table with on 0 changes nothing.
  void set(std::int32_t slot, bool on, double left, double top, double right, double bottom, double spillBase,
           std::int32_t spillStyle, double spillAmount);
  const DamageOutsetRecord* find(std::int32_t slot) const;
  std::size_t size() const { return records_.size(); }

  // Writes left, top, right, bottom at out; width and height are the node's rectangle size.
  void outsets(const DamageScope& scope, std::int32_t slot, double* out, double width, double height) const;

 private:
  std::vector<DamageOutsetRecord> records_;
};

// The computed glass spill of a style on a W x H glass rect (amount for style 4).
double glassSpill(std::int32_t style, double amount, double width, double height);

}  // namespace tarvo::render::scene
