/*
 * Checks which member chooseMember picks from a small hand-built family for a target weight step
 * and an italic flag. Each row of one table becomes a family through member, goes through choose,
 * and comes back as a name to compare with the expected one. Rows share no state, so one can be
 * added or moved freely, but the order of members inside a row matters because some ties fall to
 * the earlier member.
 */
#include "member_selection.h"

#include <gtest/gtest.h>

#include "weight_steps.h"

namespace tarvo::fonts {
namespace {

// Sets just the fields given here and leaves the rest of FamilyMember at its defaults; traits of 0
// make an upright, plain member.
FamilyMember member(const char* name, int step, std::uint32_t traits = 0) {
  FamilyMember m;
  m.postscriptName = name;
  m.weightStep = step;
  m.traits = traits;
  return m;
}

// The chosen member's name, or "none".
std::string choose(const std::vector<FamilyMember>& members, int target, bool italic) {
  // The result is tested before it is used as an index, so an empty family gives "none" instead of
  // a read past the vector's end.
  const auto index = chooseMember(members, target, italic);
  return index ? members[*index].postscriptName : "none";
}

// Names within a row must differ, and none may be "none", or the expected string could not tell
// which member won.
struct Case {
  const char* label;
  std::vector<FamilyMember> members;
  int target;
  bool italic;
  const char* expected;
};

TEST(ChooseMember, FollowsTheTieBreaksInOrder) {
  // Traits outrank distance: SC sits exactly on step 5 and P is 7 steps away, yet P wins. With
  // equal traits the smaller distance wins, so for target 5 step 6 beats step 9. Equal distances
  // go lighter for target 5 and heavier for target 9, while target 6 keeps whichever came first;
  // the swapped pairs prove that list order decides only there.
  const Case cases[] = {
      {"italic filter: no italic members", {member("R", 5), member("B", 9)}, 5, true, "none"},
      {"italic filter off", {member("R", 5), member("B", 9)}, 5, false, "R"},
      {"italic asked: only italic members count", {member("R", 5), member("BI", 9, kItalicTrait)}, 5, true, "BI"},
      {"regular before italic of the same weight", {member("I", 5, kItalicTrait), member("R", 5)}, 5, false, "R"},
      {"regular before italic, either order", {member("R", 5), member("I", 5, kItalicTrait)}, 5, false, "R"},
      {"small caps loses whatever the weight", {member("SC", 5, kSmallCapsTrait), member("P", 12)}, 5, false, "P"},
      {"poster loses whatever the weight", {member("PO", 5, kPosterTrait), member("P", 12)}, 5, false, "P"},
      {"compressed loses whatever the weight", {member("CO", 5, kCompressedTrait), member("P", 2)}, 5, false, "P"},
      {"condensed loses whatever the weight", {member("CD", 5, kCondensedTrait), member("P", 2)}, 5, false, "P"},
      {"expanded loses whatever the weight", {member("EX", 5, kExpandedTrait), member("P", 2)}, 5, false, "P"},
      {"narrow loses whatever the weight", {member("NA", 5, kNarrowTrait), member("P", 2)}, 5, false, "P"},
      {"poster is weighed before italic", {member("I", 5, kItalicTrait), member("PO", 5, kPosterTrait)}, 5, false, "I"},
      {"italic is weighed before width",
       {member("I", 5, kItalicTrait), member("CD", 5, kCondensedTrait)},
       5,
       false,
       "CD"},
      {"nearer weight wins", {member("B", 9), member("M", 6)}, 5, false, "M"},
      {"target 5 between 4 and 6: lighter", {member("6", 6), member("4", 4)}, 5, false, "4"},
      {"target 5 between 4 and 6: lighter, other order", {member("4", 4), member("6", 6)}, 5, false, "4"},
      {"target 9 between 8 and 10: heavier", {member("10", 10), member("8", 8)}, 9, false, "10"},
      {"target 9 between 8 and 10: heavier, other order", {member("8", 8), member("10", 10)}, 9, false, "10"},
      {"target 6 between 4 and 8: earlier", {member("8", 8), member("4", 4)}, 6, false, "8"},
      {"target 6 between 4 and 8: earlier, other order", {member("4", 4), member("8", 8)}, 6, false, "4"},
      {"full tie keeps the earlier", {member("A", 5), member("B", 5)}, 5, false, "A"},
      {"exact member stops the scan", {member("X", 5), member("Y", 5), member("Z", 4)}, 5, false, "X"},
      {"exact italic member",
       {member("R", 9), member("BI", 9, kItalicTrait), member("BI2", 9, kItalicTrait)},
       9,
       true,
       "BI"},
      {"empty family", {}, 5, false, "none"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the label identifies the row that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(choose(c.members, c.target, c.italic), c.expected) << c.label;
}

}  // namespace
}  // namespace tarvo::fonts
