// Test helper: an animation runtime over a real scene (script arrays, change stamps, node
// geometry, glass records and a layout slot table), with paint extents answered per slot, and
// writers of entry and lane blocks as a script writes them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "anim/anim_runtime.h"
#include "anim/module_anim_scene.h"
#include "glass/glass_records.h"
#include "layout/layout_slots.h"
#include "scene/change_stamps.h"
#include "tests/scene_fixture.h"

namespace tarvo::render::anim::testing {

// Paint extents: (0, 0, width, height) unless a slot has its own answer.
class ExtentStandIn final : public scene::DamageServices {
 public:
  // Answers by slot, looked up before the default. An answer whose first member is false stands
  // for an unbounded extent and makes the surface's damage whole.
  std::map<std::int32_t, scene::PaintExtent> answers;
  int asked = 0;
  scene::PaintExtent paintExtent(std::int32_t slot, double x, double y, double width, double height) override {
    ++asked;
    const auto it = answers.find(slot);
    if (it != answers.end()) return it->second;
    // The default covers exactly the box passed in, as edges: x 0, y 20, width 50 and height 30
    // become 0, 20, 50, 50.
    return {true, x, y, x + width, y + height};
  }
  bool classicLayoutActive(std::int32_t, std::int32_t) override { return false; }
  // False leaves the output arguments untouched, so the world behaves as one without glass or
  // animated spill.
  bool glassRect(std::int32_t, std::int32_t, scene::GlassBox&) override { return false; }
  bool glassProgramShapes(std::int32_t, std::vector<scene::GlassBox>&, double&) override { return false; }
  bool animatedSpillAmount(std::int32_t, std::int32_t, double&) override { return false; }
  void filterBlurSigmas(std::int32_t, std::vector<double>&) override {}
  bool hostHoldsImage(std::int32_t) override { return false; }
};

// Members are initialised in the order they are declared, so the tree must come before the arrays
// taken from it, and the scene before the runtime built on it. The same overrides object goes to
// both the scene and the runtime.
struct AnimWorld {
  render::testing::SceneFixture tree{16};
  scene::SceneArrays arrays = tree.arrays();
  scene::ChangeStamps stamps;
  ExtentStandIn extents;
  glass::GlassRecords glassRecords;
  GlassAnimParams overrides;
  std::uint8_t rectUsed = 0;
  scene::ScriptImports* imports = nullptr;
  layout::LayoutSlots slots{imports};
  ModuleAnimScene scene{arrays, stamps, extents, {glassRecords, overrides, rectUsed}, slots};
  AnimRuntime anim{libraryMotionMath(), overrides, scene};

  float* paint(std::int32_t slot) { return arrays.paintOf(slot); }
  double* geometry(std::int32_t slot) { return arrays.geometryOf(slot); }
};

// One binding of an entry block.
struct BindingSpec {
  // Selects the kind of binding: -1 is a plain input, -3 a drive's value, -4 a colour made from
  // drives, and 1 a Bézier timing curve.
  std::int32_t source;
  std::int32_t cell = 0;            // plain inputs
  std::vector<double> params = {};  // nine, for other kinds
  std::vector<std::int32_t> ops = {};
  // Counts operations, not words, since some operations carry operands inside ops. Eight
  // operations can take eleven words.
  std::int32_t opCount = 0;
  std::vector<double> constants = {};
};

// Writes the integer and the floating-point half of an entry side by side; a reader has to walk
// both in binding order. One drive binding {-3, 0, {d, 0}} gives the words 1, sequence cell,
// status cell, -3, 0 and the doubles d, 0 and seven zeros.
struct EntryBlocks {
  std::vector<std::int32_t> words;
  std::vector<double> doubles;
  EntryBlocks(std::int32_t sequenceCell, std::int32_t statusCell, const std::vector<BindingSpec>& bindings) {
    words = {std::int32_t(bindings.size()), sequenceCell, statusCell};
    for (const BindingSpec& b : bindings) {
      words.push_back(b.source);
      // A plain input takes just two words. It has no operation count and adds no doubles, so
      // nothing may be written for it in the second block.
      if (b.source == -1) {
        words.push_back(b.cell);
        continue;
      }
      words.push_back(b.opCount);
      words.insert(words.end(), b.ops.begin(), b.ops.end());
      std::vector<double> p = b.params;
      // The parameter record has a fixed width of nine. Shorter lists are padded with zeros so
      // that the constants behind them start at the right place.
      p.resize(9, 0.0);
      doubles.insert(doubles.end(), p.begin(), p.end());
      doubles.insert(doubles.end(), b.constants.begin(), b.constants.end());
    }
  }
  std::int32_t createIn(AnimEntries& entries) const {
    return entries.create(words.data(), words.data() + words.size(), doubles.data(), doubles.data() + doubles.size());
  }
};

// A plain input binding (its cell is its index).
inline BindingSpec plain(std::int32_t cell) { return {-1, cell}; }
// A constant: a Bézier timing curve of duration 0 from v to v, done from time 0 on.
inline BindingSpec constant(double v) { return {1, 0, {0, v, v, 0, 0.25, 0, 0.75, 1}}; }

// The defaults bind slot 1 on surface 0 and animate nothing; -1 means that no value drives the
// colour or a border.
struct LaneBlocks {
  std::int32_t slot = 1, surface = 0;
  bool recompute = false;
  std::int32_t colour = -1;
  std::uint32_t flags = 0;
  std::int32_t borders[4] = {-1, -1, -1, -1};
  std::vector<std::int32_t> xs, ys, layouts;
  std::vector<std::pair<std::int32_t, std::int32_t>> styles, glass;
  double baseX = 0, baseY = 0, box = 1;
  // Three numbers per lane, starting with the target field and the index of the entry's value. {0,
  // 1, 1} feeds value 1 to x, and field 36 is opacity.
  std::vector<double> triples;

  void setOn(AnimEntries& entries, std::int32_t entry) const {
    // Thirteen header words come first. The counts for triples, xs, ys and layouts sit in that
    // header, while styles and glass have their count directly before their pairs, so the order of
    // the inserts below is part of the format.
    std::vector<std::int32_t> w{slot,
                                surface,
                                std::int32_t(triples.size() / 3),
                                std::int32_t(xs.size()),
                                std::int32_t(ys.size()),
                                std::int32_t(layouts.size()),
                                recompute ? 1 : 0,
                                colour,
                                std::int32_t(flags),
                                borders[0],
                                borders[1],
                                borders[2],
                                borders[3]};
    w.insert(w.end(), xs.begin(), xs.end());
    w.insert(w.end(), ys.begin(), ys.end());
    w.insert(w.end(), layouts.begin(), layouts.end());
    w.push_back(std::int32_t(styles.size()));
    for (auto [k, v] : styles) w.insert(w.end(), {k, v});
    w.push_back(std::int32_t(glass.size()));
    for (auto [k, v] : glass) w.insert(w.end(), {k, v});
    std::vector<double> d{baseX, baseY, box};
    d.insert(d.end(), triples.begin(), triples.end());
    entries.setLanes(entry, w.data(), w.data() + w.size(), d.data(), d.data() + d.size());
  }
};

}  // namespace tarvo::render::anim::testing
