#pragma once
// The page's surface-layout message: where the native surfaces go for one revision of the web
// content. Checked here before anything is queued.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

inline constexpr std::uint64_t maxSurfaceRevision = (std::uint64_t{1} << 48) - 1;
inline constexpr std::string_view surfaceCommitMarkerPrefix = "tarvo-surface-commit-";
inline constexpr std::size_t maxSurfaceCommitMarkerLength = 100;  // UTF-16 code units

struct SurfaceLayoutCommit {
  std::string surfacesJSON;  // compact JSON of the "surfaces" array
  std::string marker;
  std::uint64_t revision = 0;
  double at = 0;
  double viewportWidth = 0;
  double viewportHeight = 0;
};

// A checked commit, or why the body was refused. `problem` is empty for refusals that are not
// worth a diagnostic line (a body of the wrong shape altogether).
struct SurfaceLayoutCommitCheck {
  std::optional<SurfaceLayoutCommit> commit;
  std::string problem;
};

SurfaceLayoutCommitCheck checkSurfaceLayoutCommit(const nlohmann::json& body);

// The length of UTF-8 text counted in UTF-16 code units (the page's string length).
std::size_t utf16Length(std::string_view utf8);

}  // namespace tarvo
