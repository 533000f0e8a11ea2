#pragma once
// The files of a page download: a private temporary file beside the destination, renamed onto
// the destination once the transfer is complete.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::page {

inline constexpr const char* downloadTemporaryPrefix = ".tarvo-download-";

struct TemporaryDownloadFile {
  std::optional<std::filesystem::path> path;  // set when the file was made
  std::string error;                          // why not, otherwise
};

// Creates ".tarvo-download-<UUID in upper case>" in the destination's folder, new (never an existing
// file or a symbolic link) with mode 0600, and leaves it empty for the transfer to fill.
TemporaryDownloadFile createDownloadTemporary(const std::filesystem::path& destination);

// Moves the finished temporary file onto the destination with one rename in the same folder,
// replacing any file there. Answers the system's error text when the rename failed.
std::optional<std::string> saveDownload(const std::filesystem::path& temporary,
                                        const std::filesystem::path& destination);

}  // namespace tarvo::page
