// The animated entry and its bindings: what every part of the animation runtime reads and
// writes, with the packed colour (alpha << 24 | red << 16 | green << 8 | blue, as a double)
// and the fill class.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tarvo::render::anim {

namespace source_kind {
constexpr std::int32_t kProgramRegister = -5, kDriveColour = -4, kDriveValue = -3, kScrollOffset = -2, kPlainInput = -1;
}

struct AnimBinding {
  std::int32_t source = 0;
  double params[9] = {};
  double serials[4] = {};
  std::int32_t firstOp = 0;
  std::int32_t opCount = 0;
  std::int32_t firstConstant = 0;
};

struct AnimEntry {
  std::uint8_t state = 0;
  std::uint8_t hasPrevious = 0;
  std::uint8_t lanesBound = 0;
  std::int32_t sequenceCell = -1;
  std::int32_t statusCell = -1;
  std::vector<std::int32_t> plainBindings;
  std::vector<std::int32_t> inputCells;
  std::int32_t gatherPosition = 0;
  std::uint8_t hasSnapshot = 0;
  double snapshotSequence = 0;
  std::uint8_t inputsReady = 0;
  std::vector<double> snapshotInputs;
  std::int32_t nodeSlot = -1;
  std::int32_t nodeIdentity = -1;
  std::uint32_t laneFlags = 0;
  std::int32_t borderColourValues[4] = {-1, -1, -1, -1};
  double boxValue = 1.0;
  std::int32_t surface = -1;
  std::vector<AnimBinding> bindings;
  std::vector<std::int32_t> ops;
  std::vector<double> constants;
  std::vector<double> values;
  std::vector<double> previous;
  std::vector<double> geometryWrites;  // triples (geometry index, value index, factor)
  std::uint8_t writesBlurRadius = 0;
  double baseTranslationX = 0, baseTranslationY = 0;
  std::vector<std::int32_t> translationXValues, translationYValues;
  std::uint8_t recomputeMatrix = 0;
  std::vector<std::int32_t> layoutValues;
  std::vector<std::pair<std::int32_t, std::int32_t>> styleWrites;  // (key, value index)
  std::vector<std::pair<std::int32_t, std::int32_t>> glassWrites;  // (code, value index)
  std::int32_t colourValue = -1;
  std::int32_t fillClass = -1;
};

// An index carried in a double: truncated toward zero, NaN as 0, saturating at the i32 range.
std::int32_t indexFromDouble(double value);
// A colour double as its unsigned 32-bit word: truncated, reduced modulo 2^32.
std::uint32_t colourWord(double value);
// -1 (not finite or alpha 0), 1 (translucent) or 2 (opaque).
std::int32_t fillClass(double colour);
// A channel rounded half up and reduced modulo 256 (0 when not finite).
std::uint32_t colourChannel(double value);
double packColour(double red, double green, double blue, double alpha255);

}  // namespace tarvo::render::anim
