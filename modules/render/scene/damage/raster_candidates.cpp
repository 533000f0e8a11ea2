/*
 * Decides whether any watched node below a root is now rasterised under a different transform. For
 * each candidate, revalidate reuses the cached answer or asks the script, then compares the matrix
 * with the one kept from the last comparison. Candidates that need no comparison and hold no
 * earlier matrix are dropped unless their node has kKeep, so the set shrinks as it is visited.
 */
#include "scene/damage/raster_candidates.h"

#include <cmath>
#include <limits>
#include <vector>

#include "scene/damage/subtree_raster.h"

namespace tarvo::render::scene {
namespace {

constexpr std::uint32_t kProjective = 0x10, kAlternative = 0x20, kKeep = 0x100;
constexpr double kIdentityTolerance = 0.0001;

bool pureTranslation(const Matrix3& t) {
  return t[0] == 1 && t[4] == 1 && t[1] == 0 && t[3] == 0 && t[6] == 0 && t[7] == 0 && t[8] == 1;
}

bool hasPerspective(const Matrix3& t) { return t[6] != 0 || t[7] != 0; }

bool near(double value, double target) { return std::fabs(value - target) <= kIdentityTolerance; }

// Translation matters only with perspective. An offset of 300 in t[2] passes when t[6] and t[7]
// are 0, but fails when t[6] is 0.00005, although that value alone is within tolerance.
bool nearIdentity(const Matrix3& t) {
  const bool linear = near(t[0], 1) && near(t[4], 1) && near(t[1], 0) && near(t[3], 0) && near(t[6], 0) &&
                      near(t[7], 0) && near(t[8], 1);
  return linear && (!hasPerspective(t) || (near(t[2], 0) && near(t[5], 0)));
}

// NaN matches NaN, so a matrix that stays NaN is not reported as a change on every pass.
bool sameElement(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool transformChanged(const Matrix3& previous, const Matrix3& t) {
  // Testing the new matrix is enough: if perspective has just vanished, element 6 or 7 differs and
  // is reported anyway.
  const bool translations = hasPerspective(t);
  for (int i = 0; i < 9; ++i) {
    if ((i == 2 || i == 5) && !translations) continue;
    if (!sameElement(previous[static_cast<std::size_t>(i)], t[static_cast<std::size_t>(i)])) return true;
  }
  return false;
}

Matrix3 matrixAt(const double* values) {
  Matrix3 m;
  for (int i = 0; i < 9; ++i) m[static_cast<std::size_t>(i)] = values[i];
  return m;
}

}  // namespace

void RasterCandidates::add(std::int32_t slot) {
  if (slot < 0) return;
  candidates_.try_emplace(slot);
}

const RasterCandidate* RasterCandidates::find(std::int32_t slot) const {
  const auto it = candidates_.find(slot);
  return it == candidates_.end() ? nullptr : &it->second;
}

bool RasterCandidates::revalidate(const DamageScope& scope, std::int32_t root, double key) {
  bool changed = false;
  // The script may register or drop candidates while it answers: visit a copy of the slots
  // and find each record again after every call out.
  std::vector<std::int32_t> slots;
  slots.reserve(candidates_.size());
  for (const auto& [slot, candidate] : candidates_) slots.push_back(slot);

  for (const std::int32_t slot : slots) {
    auto it = candidates_.find(slot);
    if (it == candidates_.end()) continue;
    const SceneArrays& scene = scope.scene;
    if (scene.node(slot).identity < 0) {
      candidates_.erase(it);
      continue;
    }

    bool underRoot = slot == root;
    double ancestorMaximum = 0;
    if (!underRoot) {
      // Collects the largest subtree stamp from the parent up to and including root. When the slot
      // is root itself the value stays 0.
      ancestorMaximum = -std::numeric_limits<double>::infinity();
      for (std::int32_t at = scene.node(slot).parent; at >= 0; at = scene.node(at).parent) {
        const double stamp = scene.geometryOf(at)[geometry::kSubtreeStamp];
        if (stamp > ancestorMaximum) ancestorMaximum = stamp;
        if (at == root) {
          underRoot = true;
          break;
        }
      }
    }
    // Candidates elsewhere keep their record untouched for a pass over their own root.
    if (!underRoot) continue;

    enum class Next { kAsk, kCompare, kCached };
    Next next = Next::kAsk;
    Matrix3 transform{};
    std::int32_t answer = it->second.answer;
    {
      RasterCandidate& c = it->second;
      const double* geo = scene.geometryOf(slot);
      const std::uint32_t flags = scene.node(slot).flags;
      const std::uint8_t alternative = (flags & kAlternative) ? 1 : 0;
      // With no current surface, an answer without a transform stands while both stamps, the key
      // and the alternative flag match. An answer with a transform is asked again.
      if (scope.frame.currentSurface() < 0 && c.answer >= 0 && !(c.answer & raster_answer::kHasTransform)) {
        if (geo[geometry::kOwnStamp] == c.ownStamp && ancestorMaximum == c.ancestorMaximum && key == c.key &&
            alternative == c.alternativeFrame)
          next = Next::kCached;
      } else if (scope.frame.currentSurface() >= 0 && c.answer >= 0) {
        if (!(c.answer & raster_answer::kHasTransform)) {
          next = Next::kCached;
        } else if (c.answer & raster_answer::kStable) {
          // A stable answer needs no call: 3 is kHasTransform with kCompare, using the node's
          // present matrix, and 1 is kHasTransform alone. Neither is written to the record, so its
          // kStable bit survives.
          if (flags & kProjective) {
            transform = matrixAt(geo + geometry::kMatrix);
            answer = 3;
          } else {
            answer = 1;
          }
          next = Next::kCompare;
        } else if (geo[geometry::kWidth] == c.width && geo[geometry::kHeight] == c.height) {
          transform = c.answerTransform;
          answer = c.answer;
          next = Next::kCompare;
        }
      }
    }

    if (next == Next::kAsk) {
      answer = scope.imports.rasterTransformParameters(slot, exchange_.data());
      // The call may have changed the map or installed new scene arrays, so both the iterator and
      // the geometry pointer are fetched again.
      it = candidates_.find(slot);
      if (it == candidates_.end()) continue;
      RasterCandidate& c = it->second;
      const double* geo = scope.scene.geometryOf(slot);
      c.answer = answer;
      c.width = geo[geometry::kWidth];
      c.height = geo[geometry::kHeight];
      c.ownStamp = geo[geometry::kOwnStamp];
      c.ancestorMaximum = ancestorMaximum;
      c.key = key;
      c.alternativeFrame = (scope.scene.node(slot).flags & kAlternative) ? 1 : 0;
      c.answerTransform = matrixAt(exchange_.data());
      transform = c.answerTransform;
      next = (answer & raster_answer::kHasTransform) ? Next::kCompare : Next::kCached;
    }

    if (next == Next::kCompare) {
      if ((answer & raster_answer::kCompare) && !pureTranslation(transform) &&
          subtreeRaster(scope.scene, scope.services, slot)) {
        it = candidates_.find(slot);
        if (it == candidates_.end()) continue;
        RasterCandidate& c = it->second;
        // A first matrix is measured against identity with tolerance, later ones exactly. A first
        // scale of 1.00005 is no change, but 1.0002 on the next pass is.
        if (c.hasPrevious ? transformChanged(c.previous, transform) : !nearIdentity(transform)) changed = true;
        c.previous = transform;
        c.hasPrevious = 1;
        continue;
      }
      it = candidates_.find(slot);
      if (it == candidates_.end()) continue;
      // Forgetting the old matrix makes the next comparison start from identity again, and lets
      // the candidate be dropped below.
      it->second.hasPrevious = 0;
    } else if (it->second.hasPrevious) {
      // A candidate with an earlier matrix stays even without kKeep, so a later transform can be
      // compared with it.
      continue;
    }
    if (!(scope.scene.node(slot).flags & kKeep)) candidates_.erase(it);
  }
  return changed;
}

}  // namespace tarvo::render::scene
