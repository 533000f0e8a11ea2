#pragma once

#include "ref_counted.h"

#include <vector>

namespace tarvo::gfx {

// The paint's effect slots. The concrete shaders, filters, blenders and effect programs
// derive from these; the dash path effect is the one defined with the canvas because
// strokes need it.
class Shader : public RefCounted {};
class ColorFilter : public RefCounted {};
class ImageFilter : public RefCounted {};
class MaskFilter : public RefCounted {};
class Blender : public RefCounted {};

class PathEffect : public RefCounted {
public:
    // Dash intervals (on, off, …) and phase when this effect is a dash; false otherwise.
    virtual bool asDash(std::vector<float>* intervals, float* phase) const = 0;
};

class DashPathEffect final : public PathEffect {
public:
    // Null unless the interval count is even and at least 2, every interval is
    // non-negative and finite, and their sum is positive.
    static Ref<PathEffect> make(const std::vector<float>& intervals, float phase);
    bool asDash(std::vector<float>* intervals, float* phase) const override;

private:
    DashPathEffect(std::vector<float> intervals, float phase) : intervals_(std::move(intervals)), phase_(phase) {}
    std::vector<float> intervals_;
    float phase_;
};

}  // namespace tarvo::gfx
