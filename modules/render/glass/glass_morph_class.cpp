// The script class "p16": one glass morph per script object, over a source and a field
// surface the script keeps. Surfaces cross as their module addresses (the module's handles for
// drawing-layer objects), canvases as the handles of the module's canvas table; draw's numbers
// cross as a script value, read in full before anything is drawn.
#include "glass/glass_morph_class.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "anim/node_value_codec.h"
#include "bind/bind.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"

namespace tarvo::render::glass {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A string entry as a script reads it as a number: blank is 0, a whole decimal number is its
// value, anything else is not-a-number.
double numberOfText(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return 0;
  const std::size_t last = text.find_last_not_of(" \t\n\r\f\v");
  const std::string trimmed = text.substr(first, last - first + 1);
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  return end == trimmed.c_str() + trimmed.size() ? value : kNaN;
}

}  // namespace

double entryNumber(const anim::NodeValue& entry) {
  switch (entry.kind) {
    case anim::value_kind::kNumber: return entry.number;
    case anim::value_kind::kString: return numberOfText(entry.string);
    default: return kNaN;
  }
}

anim::NodeValue readScript(bind::Value script) {
  anim::NodeValue value;
  const std::uint32_t handle = script.release();
  std::uint8_t* block = tarvo_bind_value_encode(handle);
  tarvo_bind_value_decref(handle);
  if (block == nullptr) return value;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t(block[i]) << (8 * i);
  if (!anim::decodeValue(block, size + 4u, value)) value = anim::NodeValue{};
  std::free(block);
  return value;
}

namespace {

gfx::Ref<gfx::Surface> surfaceAt(double handle) {
  const std::uint32_t address = morphSurfaceHandle(handle);
  if (address == 0) return nullptr;
  return gfx::Ref<gfx::Surface>::retain(reinterpret_cast<gfx::Surface*>(static_cast<std::uintptr_t>(address)));
}

class ScriptMorph {
 public:
  ScriptMorph(double source, double field, double fieldX, double fieldY)
      : morph_(surfaceAt(source), surfaceAt(field), fieldX, fieldY) {}

  void prepare(double x, double y, double scale) { morph_.prepare(x, y, scale); }
  void restore() { morph_.restore(); }
  bool draw(double canvas, bind::Value params) {
    const MorphParams numbers = morphParamsOf(readScript(std::move(params)));
    gfx::Canvas* target = moduleWalk().canvases.find(static_cast<std::int32_t>(morphSurfaceHandle(canvas)));
    if (target == nullptr) return false;
    return morph_.draw(renderModule().glass.effects, numbers, *target);
  }

 private:
  GlassMorph morph_;
};

}  // namespace

MorphParams morphParamsOf(const anim::NodeValue& value) {
  MorphParams params;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (value.kind == anim::value_kind::kArray) {
      params[i] = i < value.array.size() ? entryNumber(value.array[i]) : kNaN;
    } else if (value.kind == anim::value_kind::kObject) {
      params[i] = entryNumber(anim::memberOf(value, std::to_string(i)));
    } else {
      params[i] = kNaN;
    }
  }
  return params;
}

void registerGlassMorphClass() {
  bind::Class<ScriptMorph>("p16")
      .constructor<double, double, double, double>()
      .method<&ScriptMorph::prepare>("prepare")
      .method<&ScriptMorph::restore>("restore")
      .method<&ScriptMorph::draw>("draw");
}

}  // namespace tarvo::render::glass
