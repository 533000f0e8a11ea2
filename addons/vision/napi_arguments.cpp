/*
 * Turns script values into C++ ones, with false for a value that does not fit. Pixel bytes are
 * borrowed from the script's array, not copied. Their count is tested against the image dimensions
 * at four bytes a pixel.
 */
#include "napi_arguments.h"

#include <limits>

namespace tarvo::vision {

bool readPixelArray(napi_env env, napi_value value, const std::uint8_t*& bytes, std::size_t& length) {
  bool isTypedArray = false;
  if (napi_is_typedarray(env, value, &isTypedArray) != napi_ok || !isTypedArray) return false;
  napi_typedarray_type type;
  void* data = nullptr;
  napi_value arrayBuffer;
  std::size_t byteOffset = 0;
  if (napi_get_typedarray_info(env, value, &type, &length, &data, &arrayBuffer, &byteOffset) != napi_ok) {
    return false;
  }
  // Both types have one-byte elements, so the element count in `length` is also the byte count.
  if (type != napi_uint8_array && type != napi_uint8_clamped_array) return false;
  bytes = static_cast<const std::uint8_t*>(data);  // already advanced by the view's offset
  return true;
}

bool readUint32(napi_env env, napi_value value, std::uint32_t& out) {
  return napi_get_value_uint32(env, value, &out) == napi_ok;
}

bool readBool(napi_env env, napi_value value, bool& out) { return napi_get_value_bool(env, value, &out) == napi_ok; }

bool readUtf8(napi_env env, napi_value value, std::string& out) {
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  // The measured length excludes the terminator that the second call writes, hence the extra byte,
  // trimmed afterwards.
  std::string buffer(length + 1, '\0');
  std::size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &copied) != napi_ok) return false;
  buffer.resize(copied);
  out = std::move(buffer);
  return true;
}

bool pixelCountMatches(std::uint32_t width, std::uint32_t height, std::size_t length) {
  if (width == 0 || height == 0) return false;
  // Dividing avoids overflow: 2^31 by 2^31 pixels would need 2^64 bytes, wrap to 0 and match an
  // empty array.
  if (width > std::numeric_limits<std::uint64_t>::max() / height / 4) return false;
  return std::uint64_t(width) * height * 4 == std::uint64_t(length);
}

}  // namespace tarvo::vision
