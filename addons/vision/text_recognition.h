#pragma once
// Text recognition over an RGBA buffer with the settings scripts pass as JSON.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "text_request.h"

namespace tarvo::vision {

// Recognises text in the buffer (read in place, alpha premultiplied) shown upright through
// the EXIF `orientation`. Returns the text result object, or an object with one `error` member.
nlohmann::ordered_json recognizeTextInImage(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t orientation, const nlohmann::json& settings);

}  // namespace tarvo::vision
