/*
 * Records drawing operations into glass programs and keeps the finished programs in a table by
 * slot for replay. The caller fills the shared input block before each op, and before a begin that
 * carries parameters, because both copy their numbers out of it. end then moves the program into
 * its slot or, for a negative slot, into the slotless place. While a program is recorded, the
 * store checks that saves nest inside a material layer. Beside the programs it holds a stack of
 * capture matrices and two maps keyed by doubles.
 */
#include "glass/glass_programs.h"

#include <cmath>

#include "runtime/conversions.h"
#include "runtime/fatal.h"

namespace tarvo::render::glass {

// Codes not listed count as one operand, so op copies the first input double even for codes that
// have no use for it.
std::int32_t operandCount(std::int32_t code) {
  switch (code) {
    case 1: return 5;
    case 3: return 20;
    case 4: return 64;
    case 5: return 8;
    case 7:
    case 11: return 4;
    case 9: return 116;
    case 10: return 9;
    default: return 1;
  }
}

void GlassProgramStore::begin(std::int32_t slot, std::int32_t absolute, std::int32_t params, double key,
                              double identity, double width, double height, double originX, double originY) {
  // A program begun and never ended is discarded here.
  current_ = std::make_unique<GlassProgram>();
  currentSlot_ = -1;
  layerOpen_ = 0;
  saves_.clear();
  layerSaves_ = 0;
  GlassProgram& p = *current_;
  p.absolute = absolute != 0 ? 1 : 0;
  p.hasParams = params != 0 ? 1 : 0;
  p.key = key;
  p.identity = identity;
  p.width = width;
  p.height = height;
  p.originX = originX;
  p.originY = originY;
  // Input layout: 0 to 3 the rectangle, 4 the merge spacing, 5 the member count, 6 the second
  // value, then four doubles per member from 7. Eight members end at 7 + 32 = 39, inside the
  // block.
  if (params != 0) {
    for (int k = 0; k < 4; ++k) p.rect[k] = input_[static_cast<std::size_t>(k)];
    p.mergeSpacing = input_[4];
    p.secondValue = input_[6];
    // Read as a 32-bit integer (NaN as 0).
    const std::int32_t members = toInt32(input_[5]);
    if (members < 0 || members > kMaxMembers) tarvo_native_fail("invalid glass rectangle members");
    p.members.assign(input_.begin() + 7, input_.begin() + 7 + 4 * members);
  }
  currentSlot_ = slot;
}

void GlassProgramStore::op(std::int32_t code, double x, double y, double width, double height) {
  if (!current_) tarvo_native_fail("glass parameters published without a program");
  GlassProgram& p = *current_;
  GlassOp op;
  op.code = code;
  // Sizes that are not absolute are kept as differences from the program's size, so replay can fit
  // another size: width 180 in a program 200 wide is stored as -20 and gives 220 when replayed at
  // 240. Code 8 keeps its own size in any program.
  op.absolute = (code == 8 || p.absolute) ? 1 : 0;
  op.x = x - p.originX;
  op.y = y - p.originY;
  op.width = op.absolute ? width : width - p.width;
  op.height = op.absolute ? height : height - p.height;

  std::int32_t count = operandCount(code);
  if (code == 4) {
    const double n = input_[31];
    // NaN reads as 0; a fraction is cut towards zero; the 32-bit range is checked before the cut.
    if (!std::isnan(n) && !(n > -1 && n < kMaxUniformCount + 1)) tarvo_native_fail("invalid glass parameter block");
    count += std::isnan(n) ? 0 : static_cast<std::int32_t>(n);
  }
  // The limit on the uniform count makes the largest copy 64 + 512 = 576 doubles, exactly the
  // length of the input block.
  op.operands.assign(input_.begin(), input_.begin() + count);

  // Saves are tracked only between codes 11 and 12. saves_ keeps the kind of each open save
  // because code 2 closes either kind and must lower layerSaves_ only for a layer save.
  switch (code) {
    case 11:
      if (layerOpen_) tarvo_native_fail("nested glass material layer");
      layerOpen_ = 1;
      break;
    case 12:
      if (!layerOpen_ || !saves_.empty()) tarvo_native_fail("unbalanced glass material layer");
      layerOpen_ = 0;
      break;
    default:
      if (!layerOpen_) break;
      if (code == 1 || code == 6) {
        saves_.push_back(0);
      } else if (code == 7) {
        saves_.push_back(1);
        ++layerSaves_;
      } else if (code == 2) {
        if (saves_.empty()) tarvo_native_fail("unbalanced glass material save");
        if (saves_.back()) --layerSaves_;
        saves_.pop_back();
      } else if (code == 4) {
        // The refraction draws its own layer only when no layer save is open around it.
        op.operands[32] = layerSaves_ == 0 ? 1.0 : 0.0;
      }
      break;
  }

  if (code == 4) {
    const std::uint32_t effectHandle = toHandle(op.operands[0]);
    const std::uint32_t secondHandle = toHandle(op.operands[23]);
    op.effect = gfx::Ref<gfx::RefCounted>::retain(handles_.object(effectHandle));
    op.second = gfx::Ref<gfx::RefCounted>::retain(handles_.object(secondHandle));
    // Each uniform is a 4-byte float: ten uniforms make count 74 and need an effect whose block is
    // 40 bytes.
    std::uint32_t bytes = 0;
    if (effectHandle == 0 || !handles_.effectUniformBytes(effectHandle, &bytes) ||
        bytes != 4u * static_cast<std::uint32_t>(count - 64))
      tarvo_native_fail("glass uniform block does not match its effect");
  }
  p.operations.push_back(std::move(op));
}

std::int32_t GlassProgramStore::end() {
  if (!current_) return -1;
  const std::int32_t installed = currentSlot_;
  if (currentSlot_ < 0) {
    slotless_ = std::move(current_);
  } else {
    const auto index = static_cast<std::size_t>(currentSlot_);
    if (table_.size() < index + 1) table_.resize(index + 1);
    // A slot is listed once however often its program is recorded again, in the order of first
    // publication.
    if (current_->hasParams) {
      bool listed = false;
      for (std::int32_t s : published_) listed = listed || s == currentSlot_;
      if (!listed) published_.push_back(currentSlot_);
    }
    table_[index] = std::move(current_);
  }
  current_.reset();
  currentSlot_ = -1;
  return installed < 0 ? -1 : installed;
}

namespace {

using Matrix9 = std::array<double, 9>;

Matrix9 widen(const gfx::Matrix& m) {
  Matrix9 out;
  for (int i = 0; i < 9; ++i) out[static_cast<std::size_t>(i)] = m[i];
  return out;
}

Matrix9 multiply(const Matrix9& a, const Matrix9& b) {
  Matrix9 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += a[static_cast<std::size_t>(3 * r + k)] * b[static_cast<std::size_t>(3 * k + c)];
      out[static_cast<std::size_t>(3 * r + c)] = sum;
    }
  return out;
}

}  // namespace

// Pushes outer * canvas * inverse(target), where outer is the scope already on top, so the top
// entry alone covers all nesting. Multiplied by a matrix of the offscreen target, it gives outer
// coordinates: with the canvas moved by 100 and a target scaled by 2, x = 10 lands at 20 on the
// target and maps to 20 / 2 + 100 = 110.
void GlassProgramStore::capturePush(const gfx::Matrix& canvasMatrix, const gfx::Matrix& targetMatrix) {
  const Matrix9 g = widen(targetMatrix);
  const double det = g[0] * g[4] * g[8] + g[1] * g[5] * g[6] + g[2] * g[3] * g[7] - g[2] * g[4] * g[6] -
                     g[1] * g[3] * g[8] - g[0] * g[5] * g[7];
  if (det == 0) tarvo_native_fail("offscreen capture target matrix is singular");
  Matrix9 s = widen(canvasMatrix);
  if (!scopes_.empty()) s = multiply(scopes_.back(), s);
  // The inverse from the adjugate.
  const Matrix9 inverse{
      (g[4] * g[8] - g[5] * g[7]) / det, (g[2] * g[7] - g[1] * g[8]) / det, (g[1] * g[5] - g[2] * g[4]) / det,
      (g[5] * g[6] - g[3] * g[8]) / det, (g[0] * g[8] - g[2] * g[6]) / det, (g[2] * g[3] - g[0] * g[5]) / det,
      (g[3] * g[7] - g[4] * g[6]) / det, (g[1] * g[6] - g[0] * g[7]) / det, (g[0] * g[4] - g[1] * g[3]) / det};
  scopes_.push_back(multiply(s, inverse));
}

void GlassProgramStore::capturePop() {
  if (scopes_.empty()) tarvo_native_fail("offscreen capture scope is unbalanced");
  scopes_.pop_back();
}

void GlassProgramStore::tenant(gfx::Image* image, double key, double scale) {
  GlassTenant& entry = tenants_[key];
  entry.image = gfx::Ref<gfx::Image>::retain(image);
  entry.scale = scale;
}

const GlassTenant* GlassProgramStore::findTenant(double key) const {
  const auto it = tenants_.find(key);
  return it == tenants_.end() ? nullptr : &it->second;
}

// -1 is the answer for a key without a published value.
double GlassProgramStore::appearance(double key) const {
  const auto it = appearance_.find(key);
  return it == appearance_.end() ? -1.0 : it->second;
}

const GlassProgram* GlassProgramStore::program(std::int32_t slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= table_.size()) return nullptr;
  return table_[static_cast<std::size_t>(slot)].get();
}

// published_ still lists the slot afterwards, so a walk over publishedSlots() must allow for a
// null program.
void GlassProgramStore::freeProgram(std::int32_t slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < table_.size()) table_[static_cast<std::size_t>(slot)].reset();
}

// The table keeps its length. A program still being recorded and the open capture scopes are left
// as they are.
void GlassProgramStore::dropAll() {
  for (auto& entry : table_) entry.reset();
  published_.clear();
  slotless_.reset();
  appearance_.clear();
  tenants_.clear();
}

}  // namespace tarvo::render::glass
