/*
 * Walks a family's members once, holding the best so far and replacing it only when a candidate
 * wins. The tests run in a fixed order, from poster and small caps through slant and width to
 * weight, and a later test counts only when the earlier ones tie.
 */
#include "member_selection.h"

#include <cstdlib>

#include "weight_steps.h"

namespace tarvo::fonts {
namespace {

// +1 when the candidate wins, -1 when the best stays, 0 when this test does not tell them apart.
int preferWithout(std::uint32_t bit, const FamilyMember& candidate, const FamilyMember& best) {
  const bool candidateHas = candidate.traits & bit, bestHas = best.traits & bit;
  if (candidateHas == bestHas) return 0;
  return candidateHas ? -1 : 1;
}

bool candidateWins(const FamilyMember& candidate, const FamilyMember& best, int target, bool italic) {
  for (std::uint32_t bit : {kPosterTrait, kSmallCapsTrait}) {
    if (int verdict = preferWithout(bit, candidate, best)) return verdict > 0;
  }
  const bool candidateItalic = candidate.traits & kItalicTrait, bestItalic = best.traits & kItalicTrait;
  // chooseMember has already dropped upright members from an italic request, so this decides only
  // upright requests, where the upright member wins.
  if (candidateItalic != bestItalic) return candidateItalic == italic;
  for (std::uint32_t bit : {kCompressedTrait, kCondensedTrait, kExpandedTrait, kNarrowTrait}) {
    if (int verdict = preferWithout(bit, candidate, best)) return verdict > 0;
  }
  // For target 5, steps 4 and 6 are equally far; they lie 2 and 0 from step 6, so 4 wins. For
  // target 8, steps 7 and 9 lie 1 and 3 from it, so 9 wins. Equal steps give false and the best
  // stays.
  const int candidateDistance = std::abs(candidate.weightStep - target);
  const int bestDistance = std::abs(best.weightStep - target);
  if (candidateDistance != bestDistance) return candidateDistance < bestDistance;
  // Equally far: below the middle the lighter wins, above it the heavier.
  return std::abs(candidate.weightStep - 6) > std::abs(best.weightStep - 6);
}

bool isExact(const FamilyMember& member, int target, bool italic) {
  return member.weightStep == target && (member.traits & kPlainStyleMask) == (italic ? kItalicTrait : 0u);
}

}  // namespace

std::optional<std::size_t> chooseMember(const std::vector<FamilyMember>& members, int targetStep, bool italic) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const FamilyMember& member = members[i];
    if (italic && !(member.traits & kItalicTrait)) continue;
    if (best && !candidateWins(member, members[*best], targetStep, italic)) continue;
    best = i;
    // Later members are not looked at after an exact hit, so the order of the list matters.
    if (isExact(member, targetStep, italic)) break;
  }
  return best;
}

}  // namespace tarvo::fonts
