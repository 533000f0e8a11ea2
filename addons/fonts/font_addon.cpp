// The font addon's Node-API surface: matchFont and faceFile.

#include <node_api.h>

#include <cstddef>
#include <exception>
#include <string>
#include <variant>

#include "face_file.h"
#include "match_font.h"

namespace tarvo::fonts {
namespace {

constexpr char kMatchFontArgumentsError[] =
    "matchFont(family, weight, italic) requires a family name, a weight and a style.";
constexpr char kFaceFileArgumentsError[] = "faceFile(path, postscriptName) requires a font file and a PostScript name.";
constexpr char kMissingFaceError[] = "faceFile: that file holds no face with that PostScript name.";
constexpr char kWriteError[] = "faceFile: could not write the face's file.";
constexpr char kUnsupportedFormatError[] = "faceFile: that font file's format is not supported.";

// kWriteFailed leaves the switch for the final return, which also guarantees a message for a value
// that matches no case.
const char* faceFileErrorText(FaceFileError error) {
  switch (error) {
    case FaceFileError::kMissingFace: return kMissingFaceError;
    case FaceFileError::kUnsupportedFormat: return kUnsupportedFormatError;
    case FaceFileError::kWriteFailed: break;
  }
  return kWriteError;
}

// The first call, without a buffer, yields the length in bytes, not counting the terminator. The
// second writes a terminator too, hence the extra byte that resize then drops: "é" has length 2
// and needs a buffer of 3. A value that is not a string gives false and leaves out untouched.
bool readUtf8(napi_env env, napi_value value, std::string& out) {
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  std::string buffer(length + 1, '\0');
  std::size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &copied) != napi_ok) return false;
  buffer.resize(copied);
  out = std::move(buffer);
  return true;
}

// The length is passed explicitly, so the text doesn't end at an embedded zero byte.
napi_value stringValue(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &value);
  return value;
}

napi_value nullValue(napi_env env) {
  napi_value value = nullptr;
  napi_get_null(env, &value);
  return value;
}

// Builds the array JavaScript receives: PostScript name, path, variations, family paths. Callers
// read it by position, so the order is part of the interface.
napi_value matchResult(napi_env env, const FontMatch& match) {
  // Stays null when the match has no variations; otherwise it is replaced by an array of pairs
  // such as [["wght", 400]].
  napi_value variations = nullValue(env);
  if (match.variations) {
    napi_create_array_with_length(env, match.variations->size(), &variations);
    std::uint32_t i = 0;
    for (const auto& [tag, coordinate] : *match.variations) {
      napi_value pair = nullptr, value = nullptr;
      napi_create_array_with_length(env, 2, &pair);
      napi_set_element(env, pair, 0, stringValue(env, tag));
      napi_create_double(env, coordinate, &value);
      napi_set_element(env, pair, 1, value);
      napi_set_element(env, variations, i++, pair);
    }
  }
  napi_value paths = nullptr;
  napi_create_array_with_length(env, match.familyPaths.size(), &paths);
  for (std::uint32_t i = 0; i < match.familyPaths.size(); ++i) {
    napi_set_element(env, paths, i, stringValue(env, match.familyPaths[i]));
  }
  napi_value result = nullptr;
  napi_create_array_with_length(env, 4, &result);
  napi_set_element(env, result, 0, stringValue(env, match.postscriptName));
  napi_set_element(env, result, 1, stringValue(env, match.path));
  napi_set_element(env, result, 2, variations);
  napi_set_element(env, result, 3, paths);
  return result;
}

napi_value matchFontFunction(napi_env env, napi_callback_info info) {
  // On input argc is the room in argv; on return it is the number of arguments actually passed.
  // Comparing it with 3 therefore rejects extra arguments as well as missing ones.
  std::size_t argc = 3;
  napi_value argv[3] = {};
  std::string family;
  double weight = 0;
  bool italic = false;
  // argv is read only once the count is known to be right. Node-API's getters don't convert, so a
  // weight given as the string "400" is a type error.
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 3 ||
      !readUtf8(env, argv[0], family) || napi_get_value_double(env, argv[1], &weight) != napi_ok ||
      napi_get_value_bool(env, argv[2], &italic) != napi_ok) {
    // This leaves a JavaScript exception pending, which is raised once the callback returns; the
    // nullptr is only a placeholder.
    napi_throw_type_error(env, nullptr, kMatchFontArgumentsError);
    return nullptr;
  }
  // A C++ exception must not escape into Node's C callback, so it is stopped here. The caller then
  // sees null, the same answer as for no match.
  try {
    const std::optional<FontMatch> match = matchFont(family, weight, italic);
    return match ? matchResult(env, *match) : nullValue(env);
  } catch (const std::exception&) {
    return nullValue(env);
  }
}

napi_value faceFileFunction(napi_env env, napi_callback_info info) {
  std::size_t argc = 2;
  napi_value argv[2] = {};
  std::string path, postscriptName;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 2 ||
      !readUtf8(env, argv[0], path) || !readUtf8(env, argv[1], postscriptName)) {
    napi_throw_type_error(env, nullptr, kFaceFileArgumentsError);
    return nullptr;
  }
  // Without an initial value the variant would hold an empty string, its first alternative, which
  // the code below would take for a path.
  std::variant<std::string, FaceFileError> result = FaceFileError::kWriteFailed;
  try {
    result = faceFile(path, postscriptName);
  } catch (const std::exception&) {
    // An exception during extraction is reported to JavaScript as a write failure, whatever its
    // cause.
    result = FaceFileError::kWriteFailed;
  }
  // On success this is either the caller's own path, for a file that already holds a single face,
  // or the path of the cached copy.
  if (const auto* file = std::get_if<std::string>(&result)) return stringValue(env, *file);
  // Failures of the work itself raise a plain Error, while wrong arguments raised a TypeError
  // above. The string alternative is ruled out by now, so std::get finds the error.
  napi_throw_error(env, nullptr, faceFileErrorText(std::get<FaceFileError>(result)));
  return nullptr;
}

}  // namespace
}  // namespace tarvo::fonts

extern "C" {

// Node finds this function by its exact exported name when it loads the addon, which is why it has
// C linkage. It adds the functions to the exports object it is given and returns that same object.
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace tarvo::fonts;
  struct Entry {
    const char* name;
    napi_callback callback;
  };
  // The count 2 appears again in the descriptor array, the loop and the define call, so a further
  // function means changing all of them.
  const Entry entries[] = {{"matchFont", matchFontFunction}, {"faceFile", faceFileFunction}};
  napi_property_descriptor properties[2] = {};
  for (std::size_t i = 0; i < 2; ++i) {
    napi_value function = nullptr;
    napi_create_function(env, entries[i].name, NAPI_AUTO_LENGTH, entries[i].callback, nullptr, &function);
    // napi_default sets no attribute flags, so the properties are read-only and do not show up
    // when the exports are enumerated.
    properties[i] = {entries[i].name, nullptr, nullptr, nullptr, nullptr, function, napi_default, nullptr};
  }
  napi_define_properties(env, exports, 2, properties);
  return exports;
}

// Node reads this at load time to learn which Node-API version the addon expects.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return 8; }

}  // extern "C"
