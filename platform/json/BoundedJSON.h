#pragma once
// Reading JSON from outside the program: files, pages, sockets, other processes. Every reader
// goes through here, so that a document nests at most `maxJSONDepth` arrays and objects deep.
// Deeper documents are refused like malformed ones: parsing them is safe, but every later walk
// over the value (copying, comparing, serialising, handing it to a script engine) recurses once
// per level and would overflow the stack of the thread doing it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// Deepest nesting of arrays and objects accepted; far beyond any document the program writes.
inline constexpr std::size_t maxJSONDepth = 256;

// What reading one document came to: the value, or why there is none.
struct JSONRead {
  nlohmann::json value;              // discarded when `error` is set
  std::optional<std::string> error;  // "not valid JSON", or "nested deeper than N levels"
};
JSONRead readJSON(std::string_view text, std::size_t depthLimit = maxJSONDepth);

// The parsed value, or a discarded value (is_discarded()) when the text is not JSON or nests
// too deep: a drop-in for nlohmann::json::parse(text, nullptr, false).
nlohmann::json parseJSON(std::string_view text, std::size_t depthLimit = maxJSONDepth);

// Whether JSON text nests at most `depthLimit` deep, found without parsing: for text handed to
// another parser (the script engine's), which would otherwise build a value that deep. Text that
// is not JSON passes when its brackets do; the other parser then refuses it.
bool jsonDepthWithin(std::string_view text, std::size_t depthLimit = maxJSONDepth);

// The error text of a document that nests too deep.
std::string jsonTooDeepError(std::size_t depthLimit = maxJSONDepth);

}  // namespace tarvo
