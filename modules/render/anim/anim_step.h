// The per-frame step: programs evaluated, drives advanced, every entry's bindings evaluated,
// natively handled entries written to the scene with the damage they cause per surface, and
// one output block of doubles telling the script what happened.
#pragma once

#include <cstdint>
#include <vector>

#include "anim/anim_drives.h"
#include "anim/anim_entries.h"
#include "anim/anim_outputs.h"
#include "anim/anim_programs.h"
#include "anim/anim_scene.h"

namespace tarvo::render::anim {

struct SurfaceDamage {
  double left = 0, top = 0, right = 0, bottom = 0;
  std::uint8_t whole = 0;
  std::uint8_t empty = 1;

  static SurfaceDamage wholeSurface() { return {0, 0, 0, 0, 1, 0}; }
  static SurfaceDamage rect(double l, double t, double r, double b) { return {l, t, r, b, 0, 0}; }
};
SurfaceDamage unite(const SurfaceDamage& a, const SurfaceDamage& b);

class AnimStep {
 public:
  AnimStep(AnimPrograms& programs, AnimDrives& drives, AnimEntries& entries, AnimOutputs& outputs, AnimScene& scene)
      : programs_(programs), drives_(drives), entries_(entries), outputs_(outputs), scene_(scene) {}

  // Returns the output block (valid until the next step).
  double* step(double t);
  double* output() { return output_.empty() ? nullptr : output_.data(); }
  const std::vector<double>& outputBlock() const { return output_; }
  SurfaceDamage entryBounds(const AnimEntry& entry);

 private:
  void evaluateEntry(std::int32_t j, double t);
  // Computes the binding's value; false when its source is unavailable this frame.
  bool bindingValue(AnimEntry& entry, const AnimBinding& binding, double t, double& value, bool& finished);

  AnimPrograms& programs_;
  AnimDrives& drives_;
  AnimEntries& entries_;
  AnimOutputs& outputs_;
  AnimScene& scene_;
  std::vector<double> classes_;
  std::vector<SurfaceDamage> damage_;
  std::vector<std::uint8_t> layoutDirty_;
  std::vector<double> output_;
  double applied_ = 0;
};

}  // namespace tarvo::render::anim
