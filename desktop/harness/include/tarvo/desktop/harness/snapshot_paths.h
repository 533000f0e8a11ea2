#pragma once
// Where the control server's "/snapshot" may write: only inside folders the user chose (the
// per-user captures folder and one the command line named), so a caller cannot have the
// program overwrite any file the user can write.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <vector>

namespace tarvo::harness {

struct SnapshotFolders {
  std::vector<std::filesystem::path> allowed;
  std::filesystem::path defaultPath;  // written when a request names no path
};

// The file to write for a request's "path" value (absent or null: the default): an absolute
// path whose folder, with links followed, is one of the allowed folders or inside one. None
// for anything else, including a path that is not text.
std::optional<std::filesystem::path> allowedSnapshotPath(const nlohmann::json& requested,
                                                         const SnapshotFolders& folders);

}  // namespace tarvo::harness
