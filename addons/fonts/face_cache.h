#pragma once
// The on-disk cache of single-face files: "tarvo-fonts" in the user's private temporary directory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::fonts {

// The cache directory's path (nothing is created): "tarvo-fonts" inside $TMPDIR, or /tmp, or,
// when that directory is shared with other users (world-writable), inside a "tarvo-<uid>"
// directory of ours there.
std::string faceCacheDirectory();

// Creates the cache directory and any missing parents, each 0700; true when it exists, is a
// directory (not a link) owned by this user and closed to others.
bool ensurePrivateDirectory(const std::string& directory);

// "<postscript name>-<size>-<seconds>.otf", the seconds rounded to the nearest whole.
std::string faceCacheFileName(const std::string& postscriptName, std::uint64_t size, double modifiedSeconds);

// The cached file at `path` when it is a regular file of ours that is a sound single-face file.
bool cachedFaceFileIsSound(const std::string& path);

// Writes `bytes` to `path` through a 0600 temporary file in the same directory and a rename.
bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tarvo::fonts
