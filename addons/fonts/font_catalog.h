#pragma once
// The installed fonts, as the system font configuration lists them.

#include <string>
#include <vector>

#include "member_selection.h"

namespace tarvo::fonts {

// One installed face (a variable font's named instances are faces of their own).
struct InstalledFace {
  std::vector<std::string> familyNames;
  std::string postscriptName;
  std::string styleName;
  std::string file;
  long faceIndex = 0;
  double weightClass = 400;  // OpenType scale
  int width = 100;           // percent of normal
  bool italic = false;
  bool variable = false;  // the whole variable font rather than one of its instances
};

// The sfnt faces (TrueType, OpenType/CFF, collections of them) whose family name is `family`
// (matched as the configuration matches names), sorted by file and index. Empty when there are none.
std::vector<InstalledFace> facesOfFamily(const std::string& family);

// The family name of `face` in its own spelling: the one of its names that `requested` matches,
// else its first. Empty when it has none.
std::string ownFamilyName(const InstalledFace& face, const std::string& requested);

// The members of a family: its faces other than whole variable fonts, with weight steps and
// trait bits, lightest first.
std::vector<FamilyMember> familyMembers(const std::string& familyName);

// Weight step and trait bits of one face.
FamilyMember memberFor(const InstalledFace& face);

}  // namespace tarvo::fonts
