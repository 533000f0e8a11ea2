// Test helper: the two input blocks of a register program, written the way a script writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "anim/anim_programs.h"

namespace tarvo::render::anim::testing {

struct ProgramBlocks {
  struct Instruction {
    std::uint32_t op, a, b, c;
    double k;
  };
  double validUntil = 1e300;
  std::vector<Instruction> code;
  std::vector<std::pair<std::int32_t, std::int32_t>> guards;
  std::vector<std::vector<std::int32_t>> groups;
  struct Dependency {
    std::int32_t slot, identity, parent;
    double geometry[6];
  };
  std::vector<Dependency> dependencies;

  // Four counts come first, then the sections in the same order. One instruction, one guard, one
  // group of two and one dependency make 4 + 4 + 2 + 3 + 3 = 16 words.
  std::vector<std::int32_t> words() const {
    std::vector<std::int32_t> w{std::int32_t(code.size()), std::int32_t(guards.size()), std::int32_t(groups.size()),
                                std::int32_t(dependencies.size())};
    for (const auto& i : code)
      w.insert(w.end(), {std::int32_t(i.op), std::int32_t(i.a), std::int32_t(i.b), std::int32_t(i.c)});
    for (const auto& g : guards) w.insert(w.end(), {g.first, g.second});
    for (const auto& g : groups) {
      // Groups vary in length, so each carries its own size; entries of the other sections have a
      // fixed size.
      w.push_back(std::int32_t(g.size()));
      w.insert(w.end(), g.begin(), g.end());
    }
    for (const auto& d : dependencies) w.insert(w.end(), {d.slot, d.identity, d.parent});
    return w;
  }
  // Follows the order of words(), so the nth k belongs to the nth instruction. The same example
  // gives 1 + 1 + 6 = 8 doubles.
  std::vector<double> doubles() const {
    std::vector<double> d{validUntil};
    for (const auto& i : code) d.push_back(i.k);
    for (const auto& dep : dependencies) d.insert(d.end(), dep.geometry, dep.geometry + 6);
    return d;
  }
  std::int32_t createIn(AnimPrograms& programs) const {
    // Held in locals because begin and end must come from one vector; two calls of words() would
    // return two.
    const auto w = words();
    const auto d = doubles();
    return programs.create(w.data(), w.data() + w.size(), d.data(), d.data() + d.size());
  }
};

}  // namespace tarvo::render::anim::testing
