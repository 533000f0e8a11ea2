// Register programs: the opcode table, evaluation at a time, changed output groups, checks
// against scene records, the free-index list and the refusals of bad blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "anim/anim_programs.h"
#include "anim/spring_progress.h"
#include "anim/tests/program_builder.h"

namespace tarvo::render::anim {
namespace {

using testing::ProgramBlocks;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Answers that show which function ran on which argument and that the result is used as given.
class MarkedMath final : public MotionMath {
 public:
  double exp(double x) override { return 1000 + x; }
  double sin(double x) override { return 2000 + x; }
  double cos(double x) override { return 3000 + x; }
  // Weighting x by 10 makes swapped arguments visible: pow(2, 3) gives 4023, pow(3, 2) would give
  // 4032.
  double pow(double x, double y) override { return 4000 + x * 10 + y; }
  double cbrt(double x) override { return 5000 + x; }
};

// Compares bits so that -0 and +0 differ, which == would hide. NaNs match whatever their payload.
bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// a, b and c are the operand registers, k is the constant in the instruction itself and t the time
// passed to evaluate. Opcodes ignore the operands they do not use.
struct OpcodeCase {
  const char* name;
  std::uint32_t op;
  double a, b, c, k, t, expected;
};

// Registers 0..2 hold a, b, c; instruction 3 is the opcode under test over them.
double evaluateOpcode(const OpcodeCase& c, MotionMath& math) {
  AnimPrograms programs(math);
  ProgramBlocks blocks;
  // An instruction is {opcode, a, b, c, k} and writes the register with its own index, so opcode 0
  // loads the three operands into registers 0 to 2 and the result is read from register 3.
  blocks.code = {{0, 0, 0, 0, c.a}, {0, 0, 0, 0, c.b}, {0, 0, 0, 0, c.c}, {c.op, 0, 1, 2, c.k}};
  const auto p = blocks.createIn(programs);
  programs.evaluate(c.t);
  return programs.values(p)[3];
}

TEST(AnimProgramOpcodes, TableOfCases) {
  MarkedMath math;
  const double sNaN = std::numeric_limits<double>::signaling_NaN();
  // The two ends of the range: dmax + dmax overflows to infinity, and half of dmin rounds to 0.
  const double dmax = std::numeric_limits<double>::max(), dmin = std::numeric_limits<double>::denorm_min();
  // Opcodes 5 and 19 differ just in zero divisors: 5 gives 0 for 1 / 0, 19 the IEEE infinity. Min
  // and max pass a NaN on from either side and order -0 below +0, so a plain a < b ? a : b would
  // fail the zero rows. Opcode 14 gives 0 for elapsed times at or below 0 and 1 for infinity and
  // NaN.
  const OpcodeCase cases[] = {
      {"0 constant", 0, 1, 2, 3, 7.5, 100, 7.5},
      {"1 time minus k", 1, 0, 0, 0, 40, 100, 60},
      {"1 at -0 time", 1, 0, 0, 0, 0, -0.0, -0.0},
      {"2 add", 2, 1.5, 2.25, 0, 0, 0, 3.75},
      {"2 add overflows", 2, dmax, dmax, 0, 0, 0, kInf},
      {"3 subtract", 3, 1, 4, 0, 0, 0, -3},
      {"4 multiply", 4, -2, 0, 0, 0, 0, -0.0},
      {"4 multiply underflows", 4, dmin, 0.5, 0, 0, 0, 0},
      {"5 divide", 5, 1, 4, 0, 0, 0, 0.25},
      {"5 divide by 0 is 0", 5, 1, 0, 0, 0, 0, 0},
      {"5 divide by -0 is 0", 5, 1, -0.0, 0, 0, 0, 0},
      {"5 divide by NaN", 5, 1, kNaN, 0, 0, 0, kNaN},
      {"5 divide 0 by 0 is 0", 5, 0, 0, 0, 0, 0, 0},
      {"19 divide by 0 is infinite", 19, 1, 0, 0, 0, 0, kInf},
      {"19 divide by -0", 19, 1, -0.0, 0, 0, 0, -kInf},
      {"19 divide 0 by 0", 19, 0, 0, 0, 0, 0, kNaN},
      {"6 min", 6, 3, -2, 0, 0, 0, -2},
      {"6 min NaN first", 6, kNaN, 1, 0, 0, 0, kNaN},
      {"6 min NaN second", 6, 1, kNaN, 0, 0, 0, kNaN},
      {"6 min of +0 and -0", 6, 0.0, -0.0, 0, 0, 0, -0.0},
      {"6 min of -0 and +0", 6, -0.0, 0.0, 0, 0, 0, -0.0},
      {"6 min edges", 6, -dmax, dmax, 0, 0, 0, -dmax},
      {"7 max", 7, 3, -2, 0, 0, 0, 3},
      {"7 max NaN", 7, kNaN, kInf, 0, 0, 0, kNaN},
      {"7 max of -0 and +0", 7, -0.0, 0.0, 0, 0, 0, 0.0},
      {"7 max of two -0", 7, -0.0, -0.0, 0, 0, 0, -0.0},
      {"7 max edges", 7, dmin, -dmin, 0, 0, 0, dmin},
      {"8 greater", 8, 2, 1, 0, 0, 0, 1},
      {"8 equal is not greater", 8, 1, 1, 0, 0, 0, 0},
      {"8 NaN", 8, kNaN, 1, 0, 0, 0, 0},
      {"9 greater or equal", 9, 1, 1, 0, 0, 0, 1},
      {"9 -0 and +0 are equal", 9, -0.0, 0.0, 0, 0, 0, 1},
      {"9 NaN", 9, 1, kNaN, 0, 0, 0, 0},
      {"10 true picks b", 10, 5, 6, 7, 0, 0, 6},
      {"10 false picks c", 10, 0, 6, 7, 0, 0, 7},
      {"10 -0 is false", 10, -0.0, 6, 7, 0, 0, 7},
      {"10 NaN counts as true", 10, kNaN, 6, 7, 0, 0, 6},
      {"11 exp from the host", 11, 2, 0, 0, 0, 0, 1002},
      {"12 sin from the host", 12, 2, 0, 0, 0, 0, 2002},
      {"13 cos from the host", 13, 2, 0, 0, 0, 0, 3002},
      {"20 pow from the host", 20, 2, 3, 0, 0, 0, 4023},
      {"21 cbrt from the host", 21, 8, 0, 0, 0, 0, 5008},
      {"14 elapsed 0", 14, 0, 0.5, 1, 0, 0, 0},
      {"14 negative elapsed", 14, -5, 0.5, 1, 0, 0, 0},
      {"14 infinite elapsed", 14, kInf, 0.5, 1, 0, 0, 1},
      {"14 NaN elapsed", 14, kNaN, 0.5, 1, 0, 0, 1},
      {"14 underflowing elapsed", 14, dmin, 0.5, 1, 0, 0, 0},
      {"15 negate", 15, 0.0, 0, 0, 0, 0, -0.0},
      {"16 sqrt", 16, 2.25, 0, 0, 0, 0, 1.5},
      {"16 sqrt of negative", 16, -1, 0, 0, 0, 0, kNaN},
      {"16 sqrt of -0", 16, -0.0, 0, 0, 0, 0, -0.0},
      {"17 abs", 17, -0.0, 0, 0, 0, 0, 0.0},
  };
  for (const OpcodeCase& c : cases) {
    const double got = evaluateOpcode(c, math);
    EXPECT_TRUE(sameDouble(got, c.expected)) << c.name << ": got " << got << ", expected " << c.expected;
  }
  // A signalling NaN comes back from the square root quiet.
  const double root = evaluateOpcode({"16 sNaN", 16, sNaN, 0, 0, 0, 0, 0}, math);
  EXPECT_TRUE(std::isnan(root));
  // Bit 51 is the top mantissa bit of a double, which is set in a quiet NaN.
  EXPECT_NE(std::bit_cast<std::uint64_t>(root) & (std::uint64_t{1} << 51), 0u);
}

TEST(AnimProgramOpcodes, SampledTableBounds) {
  struct Case {
    double input, spacing, expected;
  } cases[] = {{-5, 10, 10}, {0, 10, 10},     {5, 10, 15},    {15, 10, 30},     {25, 10, 60}, {29.999, 10, 79.996},
               {30, 10, 80}, {1e300, 10, 80}, {kInf, 10, 80}, {kNaN, 10, kNaN}, {0, 0, kNaN}, {1, 0, 80}};
  for (const Case& c : cases) {
    AnimPrograms programs(libraryMotionMath());
    ProgramBlocks blocks;
    // Instructions 0..3 are the table (and still run as constants); 4 is the input.
    blocks.code = {{0, 0, 0, 0, 10}, {0, 0, 0, 0, 20},      {0, 0, 0, 0, 40},
                   {0, 0, 0, 0, 80}, {0, 0, 0, 0, c.input}, {18, 4, 0, 4, c.spacing}};
    const auto p = blocks.createIn(programs);
    programs.evaluate(0);
    const double got = programs.values(p)[5];
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.input;
    } else {
      // A tolerance, because interpolated results such as 79.996 are subject to rounding.
      EXPECT_NEAR(got, c.expected, 1e-9) << c.input << " spacing " << c.spacing;
    }
    EXPECT_EQ(programs.values(p)[2], 40) << "table instructions run as constants";
  }
}

// An independent 300 Hz integrator: semi-implicit Euler of x'' = B (1 - x) - A x'.
double integrate(double elapsedMs, double period, double zeta) {
  // The step is in seconds, as is the period, while elapsedMs is in milliseconds. In the equation
  // above B is w * w and A is 2 * zeta * w.
  const double h = 1.0 / 300.0, w = 2 * M_PI / period;
  double x = 0, v = 0, t = 0;
  // At least one step runs, and the last one may go past the elapsed time: 16.7 ms takes six
  // steps, as five end at 16.67 ms.
  do {
    // Position moves with the old velocity, then the velocity uses the new position. Swapping the
    // two lines gives another recurrence and breaks the 1e-12 match. As v starts at 0, the first
    // step leaves x at 0, so 1 ms yields 0.
    x += v * h;
    v += (w * w * (1 - x) - 2 * zeta * w * v) * h;
    t += h;
  } while (t < elapsedMs / 1000);
  return x;
}

// The rows cover damping below, at and above 1, and lengths from one step to about 17,700 (59 s at
// 300 Hz). The tight tolerance means that springProgress has to follow the same discrete steps;
// the exact solution of the equation would not match.
TEST(AnimProgramOpcodes, SpringProgressAgainstAnIndependentIntegrator) {
  const struct {
    double elapsed, period, zeta;
  } cases[] = {{1, 0.5, 0.7}, {16.7, 0.5, 0.7}, {250, 0.4, 0.3}, {1000, 0.5, 1}, {3000, 1.2, 2.5}, {59000, 0.3, 0.05}};
  for (const auto& c : cases)
    EXPECT_NEAR(springProgress(c.elapsed, c.period, c.zeta), integrate(c.elapsed, c.period, c.zeta), 1e-12)
        << c.elapsed << " ms";
}

TEST(AnimProgramOpcodes, SpringProgressPastTheStepLimitContinuesTheSameRecurrence) {
  // Past the limit the remaining steps are applied as a power of the step map: the result
  // follows the step-by-step integrator (to rounding) and settles on 1.
  for (double elapsed : {61000.0, 125000.0}) {
    EXPECT_NEAR(springProgress(elapsed, 2.0, 0.001), integrate(elapsed, 2.0, 0.001), 1e-9) << elapsed;
  }
  EXPECT_NEAR(springProgress(1e15, 0.5, 0.5), 1.0, 1e-12);  // would be 3e14 steps stepped one by one
  // About 5e307 steps, far more than an integer type can count.
  EXPECT_DOUBLE_EQ(springProgress(1.7e308, 0.5, 0.5), 1.0);
  // Written as "not below" so that infinity and NaN pass as well as a huge finite value.
  EXPECT_FALSE(std::abs(springProgress(1e7, 0.5, -0.5)) < 1e100) << "negative damping grows without bound, quickly";
}

ProgramBlocks countingProgram() {
  ProgramBlocks blocks;
  // r0 = t - 0; r1 = r1 + r1 (doubles what it held); r2 = constant 5; r3 = r0 / r2.
  blocks.code = {{1, 0, 0, 0, 0}, {2, 1, 1, 0, 0}, {0, 0, 0, 0, 5}, {19, 0, 2, 0, 0}};
  // The groups cover a register that follows the time, a constant, no register at all, and a mix
  // where one changing register is enough. r1 is in none of them, so its value cannot affect the
  // counts.
  blocks.groups = {{0}, {2}, {}, {3, 2}};
  return blocks;
}

// The info block holds the last time, the number of groups, how many of them changed in the last
// evaluation, and the number of evaluations. The pointer is taken once and reread after each call.
TEST(AnimProgramEvaluation, TimesGroupsAndInfo) {
  AnimPrograms programs(libraryMotionMath());
  const auto p = countingProgram().createIn(programs);
  const double* info = programs.info(p);
  EXPECT_EQ(std::vector<double>(info, info + 4), (std::vector<double>{-1, 0, 0, 0}));
  programs.evaluate(10);
  EXPECT_EQ(std::vector<double>(info, info + 4), (std::vector<double>{10, 4, 4, 1})) << "first: every group, empty too";
  // r0 = 10 - 0 and r2 = 5, so r3 = 2.
  EXPECT_EQ(programs.values(p)[3], 2);
  programs.evaluate(10);
  EXPECT_EQ(info[3], 1) << "the same time again is no evaluation";
  // r0 goes from 10 to 20 and r3 from 2 to 4, while r2 stays 5. Group {3, 2} counts as changed
  // because of r3 alone.
  programs.evaluate(20);
  EXPECT_EQ(std::vector<double>(info, info + 4), (std::vector<double>{20, 4, 2, 2})) << "groups {0} and {3, 2} changed";
  programs.evaluate(0.0);
  // Times are told apart by sign as well as value, since an opcode such as time minus k can give a
  // different zero for -0.
  programs.evaluate(-0.0);
  EXPECT_EQ(info[3], 4) << "-0 after +0 is another time";
  EXPECT_TRUE(std::signbit(info[0]));
  programs.evaluate(-0.0);
  EXPECT_EQ(info[3], 4);
  EXPECT_EQ(info, programs.info(p)) << "the info block stays where it is";
}

TEST(AnimProgramEvaluation, NaNRegistersAlwaysCountAsChanged) {
  AnimPrograms programs(libraryMotionMath());
  ProgramBlocks blocks;
  blocks.code = {{0, 0, 0, 0, kNaN}, {0, 0, 0, 0, 1}};
  blocks.groups = {{0}, {1}};
  const auto p = blocks.createIn(programs);
  programs.evaluate(1);
  programs.evaluate(2);
  // The constant NaN is unequal to itself, so its group counts again on the second evaluation; the
  // group of the constant 1 does not.
  EXPECT_EQ(programs.info(p)[2], 1);
}

TEST(AnimProgramEvaluation, EmptyProgramCountsEvaluations) {
  AnimPrograms programs(libraryMotionMath());
  const auto p = ProgramBlocks{}.createIn(programs);
  programs.evaluate(3);
  programs.evaluate(4);
  EXPECT_EQ(std::vector<double>(programs.info(p), programs.info(p) + 4), (std::vector<double>{4, 0, 0, 2}));
  // Without instructions there are no registers to point at, yet the info block exists and counts
  // both evaluations.
  EXPECT_EQ(programs.values(p), nullptr);
}

// A check compares the time with validUntil first, then evaluates and tests the guards;
// dependencies are matched against the scene's records. The first half exercises time and guards,
// the second the dependencies.
TEST(AnimProgramCheck, DueGuardsAndDependencies) {
  AnimPrograms programs(libraryMotionMath());
  std::vector<scene::TreeRecord> tree(3, scene::TreeRecord{});
  std::vector<double> geometry(3 * scene::geometry::kDoubles, 0.0);
  tree[2].identity = 77;
  tree[2].parent = 1;
  // Slot 2's first six doubles become 1 to 6, the values the dependency below expects.
  for (int i = 0; i < 6; ++i) geometry[2 * scene::geometry::kDoubles + i] = i + 1;
  scene::SceneArrays scene;

  ProgramBlocks guarded;
  guarded.validUntil = 100;
  // At 10, r0 = -40 and r1 = 0, which the guard accepts. At 60, r0 = 10 and r1 = 1, which makes
  // the program stale.
  guarded.code = {{1, 0, 0, 0, 50}, {8, 0, 2, 0, 0}, {0, 0, 0, 0, 0}};  // r1 = (t - 50 > 0)
  guarded.guards = {{1, 0}};
  const auto g = guarded.createIn(programs);
  EXPECT_EQ(programs.check(10, scene), ProgramCheck::kValid);
  EXPECT_EQ(programs.time(), 10);
  EXPECT_EQ(programs.check(60, scene), ProgramCheck::kStale) << "the guard wants r1 to be 0";
  // validUntil itself is already too late: a program is due from 100 on, not after it.
  EXPECT_EQ(programs.check(100, scene), ProgramCheck::kDue);
  EXPECT_EQ(programs.info(g)[0], 60) << "a due check evaluates nothing";
  EXPECT_EQ(programs.check(kNaN, scene), ProgramCheck::kValid) << "NaN never makes a program due; r1 is 0";
  // Leaves the dependent program alone in the table, so the answers below come from its
  // dependency.
  programs.drop(g);

  ProgramBlocks dependent;
  // The fields are node slot, identity, parent and the six geometry values, and all have to match.
  dependent.dependencies = {{2, 77, 1, {1, 2, 3, 4, 5, 6}}};
  dependent.createIn(programs);
  EXPECT_EQ(programs.check(1, scene), ProgramCheck::kStale) << "the tree array is not installed";
  scene.tree = tree.data();
  scene.geometry = geometry.data();
  EXPECT_EQ(programs.check(2, scene), ProgramCheck::kValid);
  // NaN equals nothing, so a NaN in the scene makes the program stale. Each mismatch is undone
  // before the next, so one field at a time is tested.
  geometry[2 * scene::geometry::kDoubles + 5] = kNaN;
  EXPECT_EQ(programs.check(3, scene), ProgramCheck::kStale);
  geometry[2 * scene::geometry::kDoubles + 5] = 6;
  tree[2].parent = 0;
  EXPECT_EQ(programs.check(4, scene), ProgramCheck::kStale);
  tree[2].parent = 1;
  tree[2].identity = 78;
  EXPECT_EQ(programs.check(5, scene), ProgramCheck::kStale);
}

TEST(AnimProgramTable, FreeIndicesAndSerials) {
  AnimPrograms programs(libraryMotionMath());
  // Indices 0, 1 and 2 get serials 1, 2 and 3. Serials start at 1, which leaves 0 to mean "not
  // live" for dropped and out-of-range indices.
  const auto a = ProgramBlocks{}.createIn(programs), b = ProgramBlocks{}.createIn(programs),
             c = ProgramBlocks{}.createIn(programs);
  EXPECT_EQ(programs.serial(c), 3);
  // Dropping a and then b makes the free list give back b first. Its new serial is 4, not its old
  // 2, which is how a holder of the old pair can notice the reuse. Once both are taken, the table
  // grows to index 3.
  programs.drop(a);
  programs.drop(b);
  EXPECT_EQ(programs.serial(b), 0);
  EXPECT_EQ(programs.serial(-1), 0);
  EXPECT_EQ(programs.serial(3), 0);
  EXPECT_EQ(ProgramBlocks{}.createIn(programs), b) << "the index dropped last comes back first";
  EXPECT_EQ(programs.serial(b), 4);
  EXPECT_EQ(ProgramBlocks{}.createIn(programs), a);
  EXPECT_EQ(ProgramBlocks{}.createIn(programs), 3);
  EXPECT_EQ(programs.liveRegister(b, 2, 0), nullptr) << "a serial of an earlier life reads nothing";
}

using AnimProgramDeathTest = ::testing::Test;

TEST(AnimProgramDeathTest, RefusedBlocksAndCalls) {
  AnimPrograms programs(libraryMotionMath());
  // A live program at index 0 gives the table a size of 1, which the range messages below quote.
  const auto p = ProgramBlocks{}.createIn(programs);
  const struct {
    ProgramBlocks blocks;
    const char* message;
  } refused[] = {
      {{1e300, {{22, 0, 0, 0, 0}}}, "animation program instruction 0 has opcode 22 \\(0 to 21\\)"},
      {{1e300, {{2, 0, 1, 0, 0}}}, "animation program instruction 0 names register 1 of 1"},
      {{1e300, {{0, 0, 0, 0, 0}, {18, 0, 1, 2, 1}}},
       "animation program instruction 1 samples 2 constants from instruction 1 of 2"},
      {{1e300, {{0, 0, 0, 0, 0}, {18, 0, 0, 0, 1}}},
       "animation program instruction 1 samples 0 constants from instruction 0 of 2"},
      {{1e300, {{0, 0, 0, 0, 0}}, {{1, 1}}}, "animation program guard 0 names register 1 of 1"},
      {{1e300, {}, {}, {{0}}}, "animation program output group 0 names register 0 of 0"},
      {{1e300, {}, {}, {}, {{-1, 0, 0, {}}}}, "animation program dependency 0 names node slot -1"},
  };
  // Anchored at the start but not at the end, so text may follow the part given in the row.
  for (const auto& r : refused) EXPECT_DEATH(r.blocks.createIn(programs), std::string("^tarvo native: ") + r.message);
  const std::int32_t negative[] = {-1, 0, 0, 0};
  const double none[] = {0};
  EXPECT_DEATH(programs.create(negative, negative + 4, none, none + 1),
               "the program integer block gives an instruction count -1, a negative count");
  // After the four counts 4 words are left, but an instruction takes four words, so three of them
  // need 12.
  const std::int32_t shortWords[] = {3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_DEATH(programs.create(shortWords, shortWords + 8, none, none + 1),
               "the program integer block gives an instruction count 3, more than the 4 elements left in it");
  // Here the 4 + 12 words suffice and the double block falls short: its one element is used before
  // the constants, leaving 0 for three instructions.
  const std::int32_t threeConstants[16] = {3};
  EXPECT_DEATH(programs.create(threeConstants, threeConstants + 16, none, none + 1),
               "the program double block gives an instruction count 3, more than the 0 elements left in it");
  // The counts and one instruction use all 8 words, so nothing remains for the dependency that the
  // fourth count announces.
  const std::int32_t oneConstant[8] = {1, 0, 0, 1};  // a dependency whose words are missing
  const double constant[] = {0, 0};
  EXPECT_DEATH(programs.create(oneConstant, oneConstant + 8, constant, constant + 2),
               "the program integer block ends after 8 elements, before what its counts describe");
  // A dropped index stays inside the table, so dropping it again is reported as not live, whereas
  // index 1 is outside the table of 1.
  programs.drop(p);
  EXPECT_DEATH(programs.drop(p), "^tarvo native: drop got animation program 0, which is not live\n$");
  EXPECT_DEATH(programs.drop(1), "^tarvo native: drop got animation program 1, outside the table of 1\n$");
  EXPECT_DEATH(programs.info(-1), "program info got animation program -1, outside the table of 1");
  EXPECT_EQ(ProgramBlocks{}.createIn(programs), 0) << "refused creates took no index";
}

}  // namespace
}  // namespace tarvo::render::anim
