#pragma once
// The font manager's 0-15 weight scale (5 regular, 9 bold) and how requested weights map onto it.

#include <array>
#include <cstdint>

namespace tarvo::fonts {

// The steps that the weights 100 to 900 map onto; 7 and 11 are never targets.
inline constexpr std::array<int, 9> kWeightSteps = {2, 3, 4, 5, 6, 8, 9, 10, 12};

// The step a script's requested weight aims at: 5 at or below 50 and at or above 950, else the
// weight rounded to hundreds (halves away from zero, in single precision) and clamped to 100-900.
int targetWeightStep(double weight);

// The step of an installed face from its OpenType weight class (1 to 1000).
int weightStepForWeightClass(double weightClass);

// Trait bits of a family member.
inline constexpr std::uint32_t kItalicTrait = 0x1;
inline constexpr std::uint32_t kNarrowTrait = 0x10;
inline constexpr std::uint32_t kExpandedTrait = 0x20;
inline constexpr std::uint32_t kCondensedTrait = 0x40;
inline constexpr std::uint32_t kSmallCapsTrait = 0x80;
inline constexpr std::uint32_t kPosterTrait = 0x100;
inline constexpr std::uint32_t kCompressedTrait = 0x200;
inline constexpr std::uint32_t kPlainStyleMask = 0x3f1;

}  // namespace tarvo::fonts
