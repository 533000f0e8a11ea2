#include "tarvo/desktop/harness/snapshot_paths.h"

#include <algorithm>

namespace tarvo::harness {
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& folder, const fs::path& candidate) {
  auto [end, at] = std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end());
  return end == folder.end();
}

// The path with its folder's links and "." and ".." resolved; the folder need not exist.
std::optional<fs::path> resolvedFolder(const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  // weakly_canonical keeps a trailing separator of an existing folder as an empty component.
  if (!resolved.empty() && !resolved.has_filename()) resolved = resolved.parent_path();
  return resolved;
}

}  // namespace

std::optional<fs::path> allowedSnapshotPath(const nlohmann::json& requested, const SnapshotFolders& folders) {
  fs::path path;
  if (requested.is_null()) path = folders.defaultPath;
  else if (requested.is_string()) path = requested.get<std::string>();
  else return std::nullopt;
  if (path.empty() || !path.is_absolute() || path.string().find('\0') != std::string::npos) return std::nullopt;
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto folder = resolvedFolder(path.parent_path());
  if (!folder) return std::nullopt;
  for (const auto& allowed : folders.allowed) {
    if (allowed.empty() || !allowed.is_absolute()) continue;
    auto root = resolvedFolder(allowed);
    if (root && inside(*root, *folder)) return *folder / name;
  }
  return std::nullopt;
}

}  // namespace tarvo::harness
