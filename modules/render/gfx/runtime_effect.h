// Runtime effects: programs of the effect registry (effect_programs.h) with a uniform block
// (bytes, laid out as the descriptor says) and child shaders, made into shaders, colour
// filters or blenders.
#pragma once

#include "effect_programs.h"
#include "effects.h"
#include "matrix.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::gfx {

class RuntimeEffect : public RefCounted {
 public:
  struct Result {
    Ref<RuntimeEffect> effect;
    std::string error;  // why effect is null
  };
  // The program with this id; an unknown id fails with "unknown effect program <id>".
  static Result makeForProgram(uint32_t id);
  // Source text cannot be compiled here: always fails with the reason.
  static Result makeForSource(std::string_view source);

  RuntimeEffect* asRuntimeEffect() override { return this; }

  const EffectDescriptor& descriptor() const { return *descriptor_; }
  std::vector<UniformSlot> uniforms() const { return uniformLayout(*descriptor_); }
  uint32_t uniformSize() const { return uniformBlockSize(*descriptor_); }

  // Null, with the reason in *error, when the program is of another kind, the block is
  // not exactly uniformSize() bytes ("uniform block of N bytes; <name> takes M"), or the
  // children are not one (non-null) shader per declared child.
  Ref<Shader> makeShader(std::vector<uint8_t> uniforms, std::vector<Ref<Shader>> children, const Matrix* local,
                         std::string* error) const;
  Ref<Blender> makeBlender(std::vector<uint8_t> uniforms, std::string* error) const;
  // A colour filter's children are sampled at points of their own space.
  Ref<ColorFilter> makeColorFilter(std::vector<uint8_t> uniforms, std::vector<Ref<Shader>> children,
                                   std::string* error) const;

 private:
  explicit RuntimeEffect(const EffectDescriptor* d) : descriptor_(d) {}
  bool checkBlock(EffectKind kind, const std::vector<uint8_t>& uniforms, std::string* error) const;
  bool checkChildren(const std::vector<Ref<Shader>>& children, std::string* error) const;
  const EffectDescriptor* descriptor_;
};

}  // namespace tarvo::gfx
