#pragma once
// Reading the script arguments of the buffer functions through Node-API.

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo::vision {

// The bytes of a Uint8Array or Uint8ClampedArray (Node-API typed-array kinds 1 and 2); any other
// kind, a DataView or a plain ArrayBuffer is refused.
bool readPixelArray(napi_env env, napi_value value, const std::uint8_t*& bytes, std::size_t& length);

// A number by Node-API's unsigned 32-bit conversion.
bool readUint32(napi_env env, napi_value value, std::uint32_t& out);

// A boolean; values of any other type are refused.
bool readBool(napi_env env, napi_value value, bool& out);

// A whole string as UTF-8.
bool readUtf8(napi_env env, napi_value value, std::string& out);

// Width and height are non-zero, width × height × 4 fits in 64 bits and equals `length`.
bool pixelCountMatches(std::uint32_t width, std::uint32_t height, std::size_t length);

}  // namespace tarvo::vision
