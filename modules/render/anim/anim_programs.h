// Register programs: straight lists of instructions over double registers (instruction j writes
// register j), evaluated in one pass at a time, with validity conditions that scripts check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "anim/motion_math.h"
#include "tarvo/slots/slot_table.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::anim {

constexpr std::uint32_t kLastOpcode = 21;

struct AnimInstruction {
  std::uint32_t opcode = 0;
  std::uint32_t a = 0, b = 0, c = 0;
  double k = 0;
};

struct AnimGuard {
  std::uint32_t reg = 0;
  std::uint32_t expectedTruth = 0;
};

struct AnimProgramDependency {
  std::int32_t slot = 0;
  std::int32_t identity = 0;
  std::int32_t parent = 0;
  std::int32_t reserved = 0;
  double geometry[6] = {};
};

// Info block: last evaluation time, output groups, groups changed, evaluations.
using ProgramInfo = std::array<double, 4>;

struct AnimProgram {
  std::uint8_t state = 0;
  double serial = 0;
  double validUntil = 0;
  double lastTime = -1;
  // On the heap so that its address holds while the table grows.
  std::unique_ptr<ProgramInfo> info = std::make_unique<ProgramInfo>(ProgramInfo{-1, 0, 0, 0});
  std::uint8_t evaluated = 0;
  std::vector<AnimInstruction> instructions;
  std::vector<double> registers;
  std::vector<double> previous;
  std::vector<AnimGuard> guards;
  std::vector<std::vector<std::uint32_t>> outputGroups;
  std::vector<AnimProgramDependency> dependencies;
};

enum class ProgramCheck : std::int32_t { kValid = 0, kDue = 1, kStale = 2 };

class AnimPrograms {
 public:
  explicit AnimPrograms(MotionMath& math) : math_(&math) {}

  // Reads the integer and double blocks ([begin, end) each) in step; refuses counts, opcodes
  // and register indices that do not describe a program of the block's own instructions.
  std::int32_t create(const void* words, const void* wordsEnd, const void* doubles, const void* doublesEnd);
  void drop(std::int32_t program);
  double* info(std::int32_t program);
  double* values(std::int32_t program);
  // 0 for an index outside the table or a free record.
  double serial(std::int32_t program) const;
  void setTime(double t) { time_ = t; }
  double time() const { return time_; }
  ProgramCheck check(double t, const scene::SceneArrays& scene);
  void evaluate(double t);

  // A live program's register, for bindings that recorded its serial; null otherwise.
  const double* liveRegister(std::int32_t program, double serial, std::int32_t reg) const;
  std::size_t size() const { return table_.size(); }
  const AnimProgram& at(std::int32_t program) const { return table_[static_cast<std::size_t>(program)]; }
  const AnimProgram& checkedAt(const char* operation, std::int32_t program) const;

 private:
  AnimProgram& live(const char* operation, std::int32_t program);
  void evaluateOne(AnimProgram& program, double t);
  static bool dependenciesHold(const AnimProgram& program, const scene::SceneArrays& scene);

  MotionMath* math_;
  slots::SlotTable<AnimProgram> table_;
  double serialCounter_ = 0;
  double time_ = 0;
};

}  // namespace tarvo::render::anim
