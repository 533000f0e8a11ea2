#include "effect_programs.h"

namespace tarvo::gfx {

uint32_t uniformTypeSize(UniformType type) {
    switch (type) {
        case UniformType::kFloat:
        case UniformType::kInt: return 4;
        case UniformType::kFloat2: return 8;
        case UniformType::kFloat3: return 12;
        case UniformType::kFloat4:
        case UniformType::kFloat2x2: return 16;
        case UniformType::kFloat3x3: return 36;
        case UniformType::kFloat4x4: return 64;
    }
    return 0;
}

std::vector<UniformSlot> uniformLayout(const EffectDescriptor& d) {
    std::vector<UniformSlot> out;
    uint32_t offset = 0;
    for (const UniformDescriptor& u : d.uniforms) {
        uint32_t size = uniformTypeSize(u.type) * u.count;
        out.push_back({u.name, u.type, offset, size});
        offset += size;
    }
    return out;
}

uint32_t uniformBlockSize(const EffectDescriptor& d) {
    uint32_t size = 0;
    for (const UniformDescriptor& u : d.uniforms) size += uniformTypeSize(u.type) * u.count;
    return size;
}

const std::vector<EffectDescriptor>& effectDescriptors() {
    static const std::vector<EffectDescriptor> table = [] {
    std::vector<EffectDescriptor> known = {
        {kEffectCheckerboard, "checkerboard", EffectKind::kShader,
         {{"cellSize", UniformType::kFloat}, {"tint", UniformType::kFloat4}}, {"content"}},
        {kEffectLightenMix, "lighten_mix", EffectKind::kBlender, {{"amount", UniformType::kFloat}}, {}},
        {kEffectContinuousShape, "continuous_shape", EffectKind::kShader,
         {{"center", UniformType::kFloat2},
          {"halfSize", UniformType::kFloat2},
          {"radius", UniformType::kFloat},
          {"px", UniformType::kFloat}},
         {"source"}},
    };
    appendGlassEffectDescriptors(known);
    return known;
    }();
    return table;
}

const EffectDescriptor* findEffectDescriptor(uint32_t id) {
    for (const EffectDescriptor& d : effectDescriptors())
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace tarvo::gfx
