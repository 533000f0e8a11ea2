#pragma once
// Choosing the family member that best fits a requested weight and style.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::fonts {

// A face of a family as the font catalogue lists it.
struct FamilyMember {
  std::string postscriptName;
  std::string styleName;
  int weightStep = 5;
  std::uint32_t traits = 0;
  std::string file;  // where the face lives, and its index there
  long faceIndex = 0;
};

// The index of the best member for `targetStep` and `italic`, or nothing when no member passes
// the italic filter. Ties keep the earlier member.
std::optional<std::size_t> chooseMember(const std::vector<FamilyMember>& members, int targetStep, bool italic);

}  // namespace tarvo::fonts
