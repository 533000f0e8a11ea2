/*
 * Turns pairs of integer and double blocks into register programs, runs them for a given time and
 * tells whether their results still hold. A block is read and checked in full, then its record
 * gets an index and a serial. One evaluation pass runs each live program in instruction order,
 * compares its output registers with the previous pass and fills the info block. The validity
 * check stores the time, looks at deadlines, evaluates, and then tests the scene dependencies and
 * guards against the fresh registers.
 */
#include "anim/anim_programs.h"

#include <cmath>
#include <limits>

#include "anim/anim_failure.h"
#include "anim/input_block.h"
#include "anim/spring_progress.h"

namespace tarvo::render::anim {
namespace {

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// Opcodes 0 and 1 use only the constant k, so their a, b and c go unchecked.
bool readsA(std::uint32_t op) { return op >= 2; }
// Opcode 18 is left out because its b and c are a first instruction and a count, which create
// checks as a range.
bool readsB(std::uint32_t op) { return (op >= 2 && op <= 10) || op == 14 || op == 19 || op == 20; }
bool readsC(std::uint32_t op) { return op == 10 || op == 14; }

double minimum(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return kQuietNaN;
  // The < operator treats -0.0 and 0.0 as equal, so the sign is settled here: one negative zero is
  // enough to give -0.0, whereas maximum needs both.
  if (x == 0 && y == 0) return std::signbit(x) || std::signbit(y) ? -0.0 : 0.0;
  return x < y ? x : y;
}

double maximum(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return kQuietNaN;
  if (x == 0 && y == 0) return std::signbit(x) && std::signbit(y) ? -0.0 : 0.0;
  return x > y ? x : y;
}

// Interpolates linearly in a table held in the k constants of count consecutive instructions. With
// constants 0, 10, 40, spacing 0.5 and input 0.75, u is 1.5 and i is 1, giving 10 + 0.5 * 30 = 25.
// Negative input reads the first constant, and input at or past the last sample returns the last
// one.
double sampledTable(const std::vector<AnimInstruction>& code, double input, std::uint32_t first, std::uint32_t count,
                    double spacing) {
  if (std::isnan(input)) return kQuietNaN;
  double u = (input > 0 ? input : 0) / spacing;
  // Zero input with zero spacing divides to NaN, which must not reach the index cast below.
  if (std::isnan(u)) return kQuietNaN;
  const double i = std::floor(u);
  if (i >= static_cast<double>(count) - 1) return code[first + count - 1].k;
  // i is at least 0 and below count - 1 here, so the index stays inside the table.
  const auto at = first + static_cast<std::uint32_t>(i);
  return code[at].k + (u - i) * (code[at + 1].k - code[at].k);
}

// Keeps 0.0 and -0.0 apart, and a NaN time never equals itself, so a program run at NaN is always
// run again.
bool sameTime(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

}  // namespace

// The integer block holds four counts, then instructions, guards, output groups and dependencies.
// The double block holds validUntil, one constant per instruction, then six geometry values per
// dependency. Both streams advance together, so the order of the reads is the format.
std::int32_t AnimPrograms::create(const void* words, const void* wordsEnd, const void* doubles,
                                  const void* doublesEnd) {
  WordStream in("program integer block", words, wordsEnd);
  DoubleStream values("program double block", doubles, doublesEnd);
  // Read and check everything before a record is taken, so that a refused block changes nothing.
  AnimProgram made;
  const std::int32_t n = in.count("an instruction count");
  const std::int32_t g = in.count("a guard count");
  const std::int32_t m = in.count("an output group count");
  const std::int32_t d = in.count("a dependency count");
  made.validUntil = values.next();
  // The second argument is the number of entries each record takes: 4 words for opcode, a, b and
  // c, 2 for a guard, 3 for a dependency. A group needs at least the word with its length.
  in.expect(n, 4, "an instruction count");
  values.expect(n, 1, "an instruction count");
  in.expect(g, 2, "a guard count");
  in.expect(m, 1, "an output group count");
  in.expect(d, 3, "a dependency count");
  const auto regs = static_cast<std::uint32_t>(n);
  // Checks only the upper bound. An operand naming its own or a later instruction reads what the
  // previous evaluation left there, 0.0 on the first.
  auto checkRegister = [&](const char* what, std::int32_t index, std::uint32_t reg) {
    if (reg >= regs) animFail("animation program %s %d names register %u of %u", what, index, reg, regs);
  };
  made.instructions.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    AnimInstruction& instruction = made.instructions[static_cast<std::size_t>(i)];
    instruction.opcode = static_cast<std::uint32_t>(in.next());
    instruction.a = static_cast<std::uint32_t>(in.next());
    instruction.b = static_cast<std::uint32_t>(in.next());
    instruction.c = static_cast<std::uint32_t>(in.next());
    instruction.k = values.next();
    const std::uint32_t op = instruction.opcode;
    if (op > kLastOpcode) animFail("animation program instruction %d has opcode %u (0 to 21)", i, op);
    if (readsA(op)) checkRegister("instruction", i, instruction.a);
    if (readsB(op)) checkRegister("instruction", i, instruction.b);
    if (readsC(op)) checkRegister("instruction", i, instruction.c);
    // Subtracts instead of adding b and c, since their unsigned sum could wrap; testing b first
    // keeps the subtraction from wrapping. With 10 instructions, b = 8 and c = 3 is refused
    // because only 2 remain.
    if (op == 18 && (instruction.c < 1 || instruction.b >= regs || instruction.c > regs - instruction.b))
      animFail("animation program instruction %d samples %u constants from instruction %u of %u", i, instruction.c,
               instruction.b, regs);
  }
  made.guards.resize(static_cast<std::size_t>(g));
  for (std::int32_t i = 0; i < g; ++i) {
    AnimGuard& guard = made.guards[static_cast<std::size_t>(i)];
    guard.reg = static_cast<std::uint32_t>(in.next());
    guard.expectedTruth = static_cast<std::uint32_t>(in.next());
    checkRegister("guard", i, guard.reg);
  }
  made.outputGroups.resize(static_cast<std::size_t>(m));
  for (std::int32_t i = 0; i < m; ++i) {
    const std::int32_t length = in.count("an output group length");
    in.expect(length, 1, "an output group length");
    auto& group = made.outputGroups[static_cast<std::size_t>(i)];
    for (std::int32_t j = 0; j < length; ++j) {
      group.push_back(static_cast<std::uint32_t>(in.next()));
      checkRegister("output group", i, group.back());
    }
  }
  made.dependencies.resize(static_cast<std::size_t>(d));
  for (std::int32_t i = 0; i < d; ++i) {
    AnimProgramDependency& dependency = made.dependencies[static_cast<std::size_t>(i)];
    dependency.slot = in.next();
    dependency.identity = in.next();
    dependency.parent = in.next();
    if (dependency.slot < 0) animFail("animation program dependency %d names node slot %d", i, dependency.slot);
  }
  // A second loop is needed because the geometry doubles follow all instruction constants, while
  // the integer fields were read above.
  for (auto& dependency : made.dependencies)
    for (double& value : dependency.geometry) value = values.next();
  made.registers.assign(static_cast<std::size_t>(n), 0.0);
  made.previous.assign(static_cast<std::size_t>(n), 0.0);

  const auto index = static_cast<std::int32_t>(*table_.take());
  made.state = 1;
  // Serials start at 1, which leaves 0 free to mean no live program.
  serialCounter_ += 1;
  made.serial = serialCounter_;
  // The move replaces the whole record, info block included, so an info pointer kept from an
  // earlier program at this index is no longer valid.
  table_[static_cast<std::size_t>(index)] = std::move(made);
  return index;
}

const AnimProgram& AnimPrograms::checkedAt(const char* operation, std::int32_t program) const {
  if (program < 0 || static_cast<std::size_t>(program) >= table_.size())
    animFail("%s got animation program %d, outside the table of %zu", operation, program, table_.size());
  return table_[static_cast<std::size_t>(program)];
}

AnimProgram& AnimPrograms::live(const char* operation, std::int32_t program) {
  auto& record = const_cast<AnimProgram&>(checkedAt(operation, program));
  if (record.state != 1) animFail("%s got animation program %d, which is not live", operation, program);
  return record;
}

void AnimPrograms::drop(std::int32_t program) {
  // A second drop would put the index on the free list twice and let two creates share it.
  live("drop", program);
  table_.release(static_cast<std::size_t>(program));
}

// Only the index is checked, not the state, so unlike drop this does not refuse a free record.
double* AnimPrograms::info(std::int32_t program) {
  return const_cast<AnimProgram&>(checkedAt("program info", program)).info->data();
}

double* AnimPrograms::values(std::int32_t program) {
  return const_cast<AnimProgram&>(checkedAt("program values", program)).registers.data();
}

double AnimPrograms::serial(std::int32_t program) const {
  if (program < 0 || static_cast<std::size_t>(program) >= table_.size()) return 0;
  const AnimProgram& record = table_[static_cast<std::size_t>(program)];
  return record.state == 1 ? record.serial : 0;
}

// Returns null instead of failing, so a binding can outlive its program. The serial catches a
// reused index: if program 3 is dropped and its index taken again, the new record has a higher
// serial and the old binding no longer matches.
const double* AnimPrograms::liveRegister(std::int32_t program, double serial, std::int32_t reg) const {
  if (program < 0 || static_cast<std::size_t>(program) >= table_.size()) return nullptr;
  const AnimProgram& record = table_[static_cast<std::size_t>(program)];
  if (record.state != 1 || record.serial != serial) return nullptr;
  if (reg < 0 || static_cast<std::size_t>(reg) >= record.registers.size()) return nullptr;
  return &record.registers[static_cast<std::size_t>(reg)];
}

void AnimPrograms::evaluate(double t) {
  for (AnimProgram& program : table_)
    if (program.state == 1) evaluateOne(program, t);
}

void AnimPrograms::evaluateOne(AnimProgram& program, double t) {
  // The evaluated flag is needed because lastTime starts at -1, and a first run at t = -1 would
  // otherwise be skipped. A skipped run leaves the info block and its evaluation count as they
  // were.
  if (program.evaluated == 1 && sameTime(program.lastTime, t)) return;
  program.lastTime = t;
  const std::vector<AnimInstruction>& code = program.instructions;
  double* r = program.registers.data();
  for (std::size_t j = 0; j < code.size(); ++j) {
    const AnimInstruction& in = code[j];
    double value = 0;
    switch (in.opcode) {
      case 0: value = in.k; break;
      case 1: value = t - in.k; break;
      case 2: value = r[in.a] + r[in.b]; break;
      case 3: value = r[in.a] - r[in.b]; break;
      case 4: value = r[in.a] * r[in.b]; break;
      // A zero divisor gives 0 here, while opcode 19 divides plainly: 1 / 0 is 0 with opcode 5 and
      // infinity with opcode 19.
      case 5: value = r[in.b] == 0 ? 0 : r[in.a] / r[in.b]; break;
      case 6: value = minimum(r[in.a], r[in.b]); break;
      case 7: value = maximum(r[in.a], r[in.b]); break;
      case 8: value = r[in.a] > r[in.b] ? 1 : 0; break;
      case 9: value = r[in.a] >= r[in.b] ? 1 : 0; break;
      // NaN differs from 0, so a NaN condition selects b.
      case 10: value = r[in.a] != 0 ? r[in.b] : r[in.c]; break;
      case 11: value = math_->exp(r[in.a]); break;
      case 12: value = math_->sin(r[in.a]); break;
      case 13: value = math_->cos(r[in.a]); break;
      case 14: value = springProgress(r[in.a], r[in.b], r[in.c]); break;
      case 15: value = -r[in.a]; break;
      case 16: value = std::sqrt(r[in.a]); break;
      case 17: value = std::fabs(r[in.a]); break;
      case 18: value = sampledTable(code, r[in.a], in.b, in.c, in.k); break;
      case 19: value = r[in.a] / r[in.b]; break;
      case 20: value = math_->pow(r[in.a], r[in.b]); break;
      case 21: value = math_->cbrt(r[in.a]); break;
      default: animFail("animation program instruction %zu has opcode %u (0 to 21)", j, in.opcode);
    }
    r[j] = value;
  }
  // Counts groups, not registers: one differing register marks its group and ends the inner loop.
  // On the first run every group counts, even an empty one, and a NaN on either side counts as a
  // change each time.
  double changed = 0;
  for (const auto& group : program.outputGroups) {
    if (program.evaluated == 0) {
      changed += 1;
      continue;
    }
    for (std::uint32_t reg : group) {
      const double now = r[reg], before = program.previous[reg];
      if (std::isnan(now) || std::isnan(before) || now != before) {
        changed += 1;
        break;
      }
    }
  }
  ProgramInfo& info = *program.info;
  info[0] = t;
  info[1] = static_cast<double>(program.outputGroups.size());
  info[2] = changed;
  info[3] += 1;
  // Must follow the comparison above, which needs the registers of the run before.
  program.previous = program.registers;
  program.evaluated = 1;
}

// Holds when the program names no nodes, even without a scene. Otherwise each node must keep its
// identity, its parent and its first six geometry values.
bool AnimPrograms::dependenciesHold(const AnimProgram& program, const scene::SceneArrays& scene) {
  if (program.dependencies.empty()) return true;
  if (!scene.installed()) return false;
  for (const AnimProgramDependency& dependency : program.dependencies) {
    const scene::TreeRecord& node = scene.node(dependency.slot);
    if (node.identity != dependency.identity || node.parent != dependency.parent) return false;
    const double* geometry = scene.geometryOf(dependency.slot);
    // Written as a negated equality so that NaN on either side fails the dependency.
    for (int i = 0; i < 6; ++i)
      if (!(geometry[i] == dependency.geometry[i])) return false;
  }
  return true;
}

// The time is stored even when the result is kDue, and AnimStep::step later evaluates at that
// stored time. Deadlines are tested for all live programs first, so one due program means none is
// evaluated here.
ProgramCheck AnimPrograms::check(double t, const scene::SceneArrays& scene) {
  time_ = t;
  for (const AnimProgram& program : table_)
    if (program.state == 1 && t >= program.validUntil) return ProgramCheck::kDue;
  evaluate(t);
  for (const AnimProgram& program : table_) {
    if (program.state != 1) continue;
    if (!dependenciesHold(program, scene)) return ProgramCheck::kStale;
    // Compares truth, not value: any nonzero register, NaN included, satisfies any nonzero
    // expectation.
    for (const AnimGuard& guard : program.guards)
      if ((program.registers[guard.reg] != 0) != (guard.expectedTruth != 0)) return ProgramCheck::kStale;
  }
  return ProgramCheck::kValid;
}

}  // namespace tarvo::render::anim
