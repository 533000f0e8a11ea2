#pragma once
// Lenient reads of JSON values, the way the state files are read: numbers and numeric text
// convert, anything else reads as zero or false.

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvo {

// The member `key` of an object (null when absent or when `object` is not an object).
const nlohmann::json& jsonMember(const nlohmann::json& object, std::string_view key);

long long jsonInteger(const nlohmann::json& value);
double jsonNumber(const nlohmann::json& value);
bool jsonBool(const nlohmann::json& value);

// Leading decimal integer of a text (optional blanks and sign); 0 when there is none.
// Values beyond the range clamp to its ends.
long long leadingInteger(std::string_view text);
// Leading floating-point number of a text; 0 when there is none.
double leadingNumber(std::string_view text);

}  // namespace tarvo
