/*
 * Parses JSON text into a value while counting the open arrays and objects, and gives up at the
 * first one past the limit. readJSON drives the library's event parser with a BoundedBuilder,
 * which forwards events to the library's document builder. An event that returns false stops the
 * parse, and the builder's flags then decide which error is reported. jsonDepthWithin is a
 * separate scan that builds nothing.
 */
#include "json/BoundedJSON.h"

#include <nlohmann/detail/input/json_sax.hpp>

namespace tarvo {
namespace {

using Json = nlohmann::json;

// nlohmann's own document builder, refusing at the first container past the limit (the parse
// then stops there, so nothing deeper is ever built).
class BoundedBuilder {
 public:
  // With false, the library's builder marks the root as discarded on a parse error instead of
  // throwing. It writes straight into `root`, which must outlive it.
  BoundedBuilder(Json& root, std::size_t limit) : builder_(root, false), limit_(limit) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool key(Json::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() {
    // Lowered on closing, so siblings do not add up: [[1],[2]] never counts past 2.
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // The parser reports syntax errors here, but not a stop caused by enter(), so the two causes
    // stay apart.
    malformed_ = true;
    return builder_.parse_error(position, token, error);
  }

  bool tooDeep() const { return tooDeep_; }
  bool malformed() const { return malformed_; }

 private:
  bool enter() {
    // With a limit of 2, the third open container is refused. A limit of 0 leaves only bare
    // scalars.
    if (++depth_ > limit_) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t limit_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
  bool malformed_ = false;
};

}  // namespace

std::string jsonTooDeepError(std::size_t depthLimit) {
  return "nested deeper than " + std::to_string(depthLimit) + " levels";
}

JSONRead readJSON(std::string_view text, std::size_t depthLimit) {
  JSONRead read;
  // The parser takes a NUL for the end of the text and would read "{}\0rest" as "{}"; a NUL is
  // nowhere valid JSON (in a string it must be escaped), so the text is malformed.
  if (text.find('\0') != std::string_view::npos) {
    read.error = "not valid JSON";
    read.value = Json(Json::value_t::discarded);
    return read;
  }
  BoundedBuilder builder(read.value, depthLimit);
  bool parsed = false;
  try {
    // The final true makes the parser insist on the end of the text, so "{} x" fails.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const Json::exception&) {
    parsed = false;
  }
  // A stop for depth leaves the containers built so far in the value, so it is replaced and no
  // partial document gets out.
  if (!parsed || builder.malformed() || read.value.is_discarded()) {
    read.error = builder.tooDeep() ? jsonTooDeepError(depthLimit) : std::string("not valid JSON");
    read.value = Json(Json::value_t::discarded);
  }
  return read;
}

Json parseJSON(std::string_view text, std::size_t depthLimit) { return readJSON(text, depthLimit).value; }

bool jsonDepthWithin(std::string_view text, std::size_t depthLimit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > depthLimit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The count is unsigned, so a stray closing bracket must not take it below zero, where it
      // would wrap.
      --depth;
    }
  }
  return true;
}

}  // namespace tarvo
