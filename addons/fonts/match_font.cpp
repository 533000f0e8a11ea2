/*
 * Turns a family name, weight and slant into one installed face. The faces found for the request
 * give the family's own spelling, which is used to list the members; chooseMember picks one, and
 * readFaceDetails supplies the PostScript name and variations from its file. A step that yields
 * nothing ends the search without a match.
 */
#include "match_font.h"

#include <algorithm>

#include "face_reader.h"
#include "font_catalog.h"
#include "member_selection.h"
#include "weight_steps.h"

namespace tarvo::fonts {

std::optional<FontMatch> matchFont(const std::string& family, double weight, bool italic) {
  const std::vector<InstalledFace> faces = facesOfFamily(family);
  if (faces.empty()) return std::nullopt;
  const std::string familyName = ownFamilyName(faces.front(), family);
  if (familyName.empty()) return std::nullopt;

  const int target = targetWeightStep(weight);
  const std::vector<FamilyMember> members = familyMembers(familyName);
  if (members.empty()) return std::nullopt;
  const std::optional<std::size_t> chosen = chooseMember(members, target, italic);
  if (!chosen) return std::nullopt;

  const FamilyMember& member = members[*chosen];
  if (member.file.empty()) return std::nullopt;
  std::optional<FaceDetails> details = readFaceDetails(member.file, member.faceIndex);
  if (!details) return std::nullopt;

  FontMatch match;
  match.postscriptName = details->postscriptName;
  match.path = member.file;
  match.variations = std::move(details->variations);
  // The chosen file goes in before the loop, whose search then skips it. A collection with several
  // faces also adds its path just once.
  match.familyPaths.push_back(member.file);
  for (const auto& face : faces) {
    if (face.file.empty()) continue;
    if (std::find(match.familyPaths.begin(), match.familyPaths.end(), face.file) == match.familyPaths.end()) {
      match.familyPaths.push_back(face.file);
    }
  }
  return match;
}

}  // namespace tarvo::fonts
