/*
 * Turns a registered effect program, a block of uniform bytes and child shaders into a shader,
 * blender or colour filter that can encode itself. RuntimeEffect finds the descriptor by id, and
 * its make methods check kind, block size and children against it before constructing anything.
 * The resulting objects keep just the program id with their own uniforms and children, and do no
 * checking of their own. Their encode methods share writeBlock and writeChildren, so the id, size,
 * bytes and children follow one layout.
 */
#include "runtime_effect.h"

#include "command_format.h"
#include "shaders.h"

namespace tarvo::gfx {

namespace {

void writeBlock(ByteWriter& w, uint32_t id, const std::vector<uint8_t>& uniforms) {
  w.u32(id);
  w.u32(uint32_t(uniforms.size()));
  w.bytes(uniforms.data(), uniforms.size());
}

// A runtime program's children after its block: the count, then each shader.
bool writeChildren(ByteWriter& w, const std::vector<Ref<Shader>>& children, const ImageHandleFn& images) {
  // The count goes out before the children are tried, and nothing here takes it back. After false,
  // w holds a partial record that the caller has to deal with.
  w.u32(uint32_t(children.size()));
  for (const auto& child : children)
    if (!child->encode(w, images)) return false;
  return true;
}

class RuntimeShader final : public Shader {
 public:
  RuntimeShader(uint32_t id, std::vector<uint8_t> u, std::vector<Ref<Shader>> c, const Matrix& local)
      : id_(id), uniforms_(std::move(u)), children_(std::move(c)), local_(local) {}
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override {
    // The kind and local matrix come first, as in the other shaders' encodings, and the program
    // block follows them.
    w.u32(uint32_t(cmd::ShaderKind::kRuntime));
    writeLocalMatrix(w, local_);
    writeBlock(w, id_, uniforms_);
    return writeChildren(w, children_, images);
  }

 private:
  uint32_t id_;
  std::vector<uint8_t> uniforms_;
  std::vector<Ref<Shader>> children_;
  Matrix local_;
};

class RuntimeBlender final : public Blender {
 public:
  RuntimeBlender(uint32_t id, std::vector<uint8_t> u) : id_(id), uniforms_(std::move(u)) {}
  bool encode(ByteWriter& w) const override {
    // A blender's record starts at the block, with no kind tag and no child count, unlike the
    // runtime shader and colour filter.
    writeBlock(w, id_, uniforms_);
    return true;
  }

 private:
  uint32_t id_;
  std::vector<uint8_t> uniforms_;
};

// Its children are sampled at points of their own space (the program names the points).
class RuntimeColorFilter final : public ColorFilter {
 public:
  RuntimeColorFilter(uint32_t id, std::vector<uint8_t> u, std::vector<Ref<Shader>> c)
      : id_(id), uniforms_(std::move(u)), children_(std::move(c)) {}
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override {
    w.u32(uint32_t(cmd::ColorFilterKind::kRuntime));
    writeBlock(w, id_, uniforms_);
    return writeChildren(w, children_, images);
  }

 private:
  uint32_t id_;
  std::vector<uint8_t> uniforms_;
  std::vector<Ref<Shader>> children_;
};

const char* kindName(EffectKind k) {
  switch (k) {
    case EffectKind::kShader: return "shader";
    case EffectKind::kColorFilter: return "colour filter";
    case EffectKind::kBlender: return "blender";
  }
  // Reached only by a value outside the enumerators, which C++ allows an enum to hold.
  return "effect";
}

}  // namespace

RuntimeEffect::Result RuntimeEffect::makeForProgram(uint32_t id) {
  // The effect keeps this pointer without copying the descriptor, so the descriptor has to outlive
  // the effect.
  const EffectDescriptor* d = findEffectDescriptor(id);
  if (!d) return {nullptr, "unknown effect program " + std::to_string(id)};
  return {Ref<RuntimeEffect>::adopt(new RuntimeEffect(d)), {}};
}

RuntimeEffect::Result RuntimeEffect::makeForSource(std::string_view) {
  return {nullptr, "effect source text cannot be compiled here; only the known programs run"};
}

bool RuntimeEffect::checkBlock(EffectKind kind, const std::vector<uint8_t>& uniforms, std::string* error) const {
  std::string why;
  // The kind is tested before the size, so a program of the wrong kind is reported as such even
  // when its block size is wrong too. The error pointer may be null.
  if (descriptor_->kind != kind)
    why = std::string(descriptor_->name) + " is a " + kindName(descriptor_->kind) + ", not a " + kindName(kind);
  else if (uniforms.size() != uniformSize())
    why = "uniform block of " + std::to_string(uniforms.size()) + " bytes; " + descriptor_->name + " takes " +
          std::to_string(uniformSize());
  if (why.empty()) return true;
  if (error) *error = why;
  return false;
}

bool RuntimeEffect::checkChildren(const std::vector<Ref<Shader>>& children, std::string* error) const {
  // A wrong count and a null child give the same message. An effect with no declared children
  // accepts just an empty list.
  bool childrenOk = children.size() == descriptor_->children.size();
  for (const auto& c : children) childrenOk = childrenOk && c;
  if (!childrenOk && error)
    *error =
        std::string(descriptor_->name) + " takes " + std::to_string(descriptor_->children.size()) + " child shaders";
  return childrenOk;
}

Ref<Shader> RuntimeEffect::makeShader(std::vector<uint8_t> uniforms, std::vector<Ref<Shader>> children,
                                      const Matrix* local, std::string* error) const {
  // The block check runs first and stops the chain when it fails, so *error describes the first
  // problem found and is not overwritten by the children's message.
  if (!checkBlock(EffectKind::kShader, uniforms, error) || !checkChildren(children, error)) return nullptr;
  // The inverse is computed purely as a test and thrown away. A null local is accepted and becomes
  // the default matrix below.
  if (local && !local->invert()) {
    if (error) *error = "local matrix cannot be inverted";
    return nullptr;
  }
  return Ref<Shader>::adopt(
      new RuntimeShader(descriptor_->id, std::move(uniforms), std::move(children), local ? *local : Matrix()));
}

Ref<Blender> RuntimeEffect::makeBlender(std::vector<uint8_t> uniforms, std::string* error) const {
  if (!checkBlock(EffectKind::kBlender, uniforms, error)) return nullptr;
  return Ref<Blender>::adopt(new RuntimeBlender(descriptor_->id, std::move(uniforms)));
}

Ref<ColorFilter> RuntimeEffect::makeColorFilter(std::vector<uint8_t> uniforms, std::vector<Ref<Shader>> children,
                                                std::string* error) const {
  if (!checkBlock(EffectKind::kColorFilter, uniforms, error) || !checkChildren(children, error)) return nullptr;
  return Ref<ColorFilter>::adopt(new RuntimeColorFilter(descriptor_->id, std::move(uniforms), std::move(children)));
}

}  // namespace tarvo::gfx
