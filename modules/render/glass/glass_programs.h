// Glass programs: the numbered drawing operations that scripts record for a node's glass,
// through an input block of doubles, a begin / operation / end sequence, and the program table
// the glass renderer replays. Also the offscreen capture scopes, the tenant images that stand
// in for a surface's backdrop, the appearance values the renderer publishes and the moving flag.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gfx/image.h"
#include "gfx/matrix.h"
#include "gfx/ref_counted.h"
#include "gfx/runtime_effect.h"

namespace tarvo::render::glass {

// What a 32-bit handle from a script names: the module address of a reference-counted
// library object in the module build.
class ObjectHandles {
 public:
  virtual ~ObjectHandles() = default;
  // Null for handle 0.
  virtual gfx::RefCounted* object(std::uint32_t handle) const = 0;
  // The uniform block size in bytes of the runtime effect a handle names; false for 0.
  virtual bool effectUniformBytes(std::uint32_t handle, std::uint32_t* bytes) const = 0;
  // The runtime effect a handle names; null for 0 and for an object of another kind.
  gfx::RuntimeEffect* runtimeEffect(std::uint32_t handle) const {
    gfx::RefCounted* named = object(handle);
    return named == nullptr ? nullptr : named->asRuntimeEffect();
  }
};

constexpr std::size_t kProgramInputDoubles = 576;
constexpr std::int32_t kMaxUniformCount = 512;
constexpr std::int32_t kMaxMembers = 8;

struct GlassOp {
  std::int32_t code = 0;
  std::uint8_t absolute = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::vector<double> operands;
  gfx::Ref<gfx::RefCounted> effect;  // code 4 only
  gfx::Ref<gfx::RefCounted> second;  // code 4 only
};

struct GlassProgram {
  std::uint8_t hasParams = 0;
  double rect[4] = {};  // x, y, width, height
  double mergeSpacing = 0;
  double secondValue = 0;
  std::vector<double> members;  // four doubles per member
  double key = 0;
  double identity = 0;
  double width = 0, height = 0;
  double originX = 0, originY = 0;
  std::uint8_t absolute = 0;
  // Written by the renderer after each draw.
  std::uint8_t drawn = 0;
  double lastOpacity = 1.0;
  std::array<double, 9> lastMatrix{};
  std::vector<GlassOp> operations;
};

// The number of operands each code carries (code 4: 64 plus its uniform count).
std::int32_t operandCount(std::int32_t code);

// An image holding the backdrop of a surface at a scale.
struct GlassTenant {
  gfx::Ref<gfx::Image> image;
  double scale = 0;
};

// Doubles as keys, with 0.0 and -0.0 one key.
struct DoubleKeyHash {
  std::size_t operator()(double key) const { return std::hash<double>()(key == 0 ? 0.0 : key); }
};
template <typename T>
using DoubleMap = std::unordered_map<double, T, DoubleKeyHash>;

class GlassProgramStore {
 public:
  explicit GlassProgramStore(const ObjectHandles& handles) : handles_(handles) {}

  double* input() { return input_.data(); }

  void begin(std::int32_t slot, std::int32_t absolute, std::int32_t params, double key, double identity, double width,
             double height, double originX, double originY);
  void op(std::int32_t code, double x, double y, double width, double height);
  // The slot the program was installed under, or -1 (slotless, or nothing current).
  std::int32_t end();

  // The target's and the canvas's total matrices (row order, as Skia keeps them).
  void capturePush(const gfx::Matrix& canvasMatrix, const gfx::Matrix& targetMatrix);
  void capturePop();
  const std::vector<std::array<double, 9>>& captureScopes() const { return scopes_; }

  void tenant(gfx::Image* image, double key, double scale);
  const GlassTenant* findTenant(double key) const;
  void removeTenant(double key) { tenants_.erase(key); }

  // which != 0: the appearance table; the effect-fill value is read by the caller.
  double appearance(double key) const;
  void publishAppearance(double key, double value) { appearance_[key] = value; }
  void clearAppearance() { appearance_.clear(); }

  std::uint8_t moving = 0;

  // Frees every program and empties the published slots, the appearance and tenant tables
  // (the frame's transient lists are the frame state's to empty).
  void dropAll();

  const GlassProgram* program(std::int32_t slot) const;
  // Releases the slot's program and empties its table entry (a freed node's leaves dropped).
  void freeProgram(std::int32_t slot);
  const GlassProgram* slotless() const { return slotless_.get(); }
  const GlassProgram* current() const { return current_.get(); }
  const std::vector<std::int32_t>& publishedSlots() const { return published_; }
  std::size_t tableSize() const { return table_.size(); }

 private:
  const ObjectHandles& handles_;
  std::array<double, kProgramInputDoubles> input_{};
  std::vector<std::unique_ptr<GlassProgram>> table_;
  std::unique_ptr<GlassProgram> slotless_;
  std::vector<std::int32_t> published_;
  // Recording state.
  std::unique_ptr<GlassProgram> current_;
  std::int32_t currentSlot_ = -1;
  std::uint8_t layerOpen_ = 0;
  std::vector<std::uint8_t> saves_;  // 1 layer save, 0 plain save
  std::int32_t layerSaves_ = 0;
  std::vector<std::array<double, 9>> scopes_;
  DoubleMap<GlassTenant> tenants_;
  DoubleMap<double> appearance_;
};

}  // namespace tarvo::render::glass
