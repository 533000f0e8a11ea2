// Everything the animation graph keeps for one module instance, and the view of it that layout
// reads.
#pragma once

#include <cstdint>

#include "anim/anim_drives.h"
#include "anim/anim_entries.h"
#include "anim/anim_outputs.h"
#include "anim/anim_programs.h"
#include "anim/anim_scene.h"
#include "anim/anim_step.h"
#include "anim/loupe_spring.h"
#include "layout/layout_services.h"

namespace tarvo::render::anim {

// Holds the parts of the animation graph by value and answers layout's questions from them.
class AnimRuntime final : public layout::LayoutAnimation {
 public:
  AnimRuntime(MotionMath& math, GlassAnimParams& overrides, AnimScene& scene)
      : programs(math),
        outputs(overrides),
        entries(programs, drives, outputs, scene),
        step(programs, drives, entries, outputs, scene) {}

  double programSerial(std::int32_t program) override { return programs.serial(program); }
  std::int32_t entryCount() override { return entries.count(); }
  // Gives -1 for an index outside the entries, the same value an entry bound without a surface
  // has.
  std::int32_t entrySurface(std::int32_t entry) override {
    return entry >= 0 && entry < entries.count() ? entries.at(entry).surface : -1;
  }

  // Members are built in declaration order, whatever the initialiser list says. Entries and step
  // are handed the members above them, so those must stay declared first.
  AnimPrograms programs;
  AnimDrives drives;
  AnimOutputs outputs;
  AnimEntries entries;
  AnimStep step;
  LoupeSpring loupe;
  MotionSettings motion;
};

}  // namespace tarvo::render::anim
