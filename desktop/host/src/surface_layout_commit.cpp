/*
 * Checks a JSON surface layout message and turns it into a typed commit. Tests run from shape to
 * value, so that later reads can rely on a type already established, and the first failure ends
 * the check. Some failures return a reason, others an empty result with no text. The commit is
 * filled in only after the tests have passed.
 */
#include "tarvo/desktop/host/surface_layout_commit.h"

#include <cmath>

namespace tarvo {
namespace {

bool isText(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string();
}

bool isNumber(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_number();
}

// Whole, finite and in 1 ... 2^48 - 1; the revision as an integer when it is.
std::optional<std::uint64_t> validRevision(const nlohmann::json& value) {
  // is_number_integer() is also true for unsigned values, so these are taken first and read at
  // their full range.
  if (value.is_number_unsigned()) {
    auto revision = value.get<std::uint64_t>();
    return revision >= 1 && revision <= maxSurfaceRevision ? std::optional(revision) : std::nullopt;
  }
  if (value.is_number_integer()) {
    auto revision = value.get<std::int64_t>();
    return revision >= 1 && static_cast<std::uint64_t>(revision) <= maxSurfaceRevision
               ? std::optional(static_cast<std::uint64_t>(revision))
               : std::nullopt;
  }
  // The caller has made sure this is a number. 3.0 passes as 3 and 3.5 is refused; the range test
  // comes before the cast, which is undefined for values too large for the type.
  double revision = value.get<double>();
  if (!std::isfinite(revision) || std::trunc(revision) != revision || revision < 1 ||
      revision > static_cast<double>(maxSurfaceRevision))
    return std::nullopt;
  return static_cast<std::uint64_t>(revision);
}

}  // namespace

// Expects valid UTF-8. "aé😀" is 7 bytes and counts 1 + 1 + 2 = 4 units.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

SurfaceLayoutCommitCheck checkSurfaceLayoutCommit(const nlohmann::json& body) {
  if (!body.is_object()) return {};
  auto surfaces = body.find("surfaces");
  if (surfaces == body.end() || !surfaces->is_array()) return {};
  if (!isNumber(body, "revision")) return {std::nullopt, "surface layout without a numeric revision"};
  if (!isText(body, "marker")) return {std::nullopt, "surface layout without a marker"};
  if (!isNumber(body, "at")) return {};
  auto viewport = body.find("viewport");
  // The size is tested before indexing, because reading past the end of a const json array is
  // undefined.
  if (viewport == body.end() || !viewport->is_array() || viewport->size() != 2 || !(*viewport)[0].is_number() ||
      !(*viewport)[1].is_number())
    return {std::nullopt, "surface layout viewport is not two numbers"};

  auto revision = validRevision(body["revision"]);
  if (!revision) return {std::nullopt, "surface layout revision out of range: " + body["revision"].dump()};
  double at = body["at"].get<double>();
  if (!std::isfinite(at)) return {};
  const auto& marker = body["marker"].get_ref<const std::string&>();
  if (!marker.starts_with(surfaceCommitMarkerPrefix) || utf16Length(marker) > maxSurfaceCommitMarkerLength)
    return {std::nullopt, "surface layout marker refused: " + marker.substr(0, 120)};

  std::string surfacesJSON;
  try {
    // The strict handler throws on text that is not valid UTF-8, which ends as an empty result.
    surfacesJSON = surfaces->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  SurfaceLayoutCommit commit;
  commit.surfacesJSON = std::move(surfacesJSON);
  commit.marker = marker;
  commit.revision = *revision;
  commit.at = at;
  commit.viewportWidth = (*viewport)[0].get<double>();
  commit.viewportHeight = (*viewport)[1].get<double>();
  return {std::move(commit), {}};
}

}  // namespace tarvo
