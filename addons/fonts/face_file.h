#pragma once
// faceFile: the path of a file that holds one face of a font file alone.

#include <string>
#include <variant>

namespace tarvo::fonts {

enum class FaceFileError {
  kMissingFace,        // no such face (or the name is not a single file-name component)
  kWriteFailed,        // the cache directory or the file could not be written
  kUnsupportedFormat,  // the face is there, but its outlines are not in an sfnt (a Type 1 font, say)
};

// `path` itself when it already is a single-face file; otherwise the cached face file, written
// on first need.
std::variant<std::string, FaceFileError> faceFile(const std::string& path, const std::string& postscriptName);

}  // namespace tarvo::fonts
