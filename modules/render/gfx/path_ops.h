// Boolean operations on filled paths: the area two paths cover combined by an operation, the
// area one path covers as non-overlapping contours, and a path's area under the winding rule.
//
// Curves are flattened to lines within a small tolerance (a fiftieth of a unit, finer for small
// paths) before the areas are combined, so results are made of lines only. Results are closed
// contours that never cross one another, turned so that the covered area lies on their left;
// they fill alike under either rule and carry the even-odd rule (inverse when the area reaches
// out to infinity, as combining inverse-filled paths can).
#pragma once

#include "path.h"

#include <cstdint>

namespace tarvo::gfx {

enum class PathOp : uint8_t { kDifference, kIntersect, kUnion, kXor, kReverseDifference };

// Paths of more lines than this (after flattening) are refused rather than combined: splitting
// compares lines pairwise where their spans overlap, which must stay bounded.
inline constexpr std::size_t kPathOpMaxLines = 20000;

// one op two into *result. False (result untouched) when a path holds a point that is not a
// finite number or is too large to combine.
bool opPaths(const Path& one, const Path& two, PathOp op, Path* result);
// The area the path covers, as non-overlapping contours. False as for opPaths.
bool simplifyPath(const Path& path, Path* result);
// The same area filled by the winding rule: winding paths are copied, even-odd ones are
// simplified and then take the winding rule. False as for opPaths.
bool pathAsWinding(const Path& path, Path* result);

}  // namespace tarvo::gfx
