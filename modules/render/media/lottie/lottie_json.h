// A strict JSON reader that walks a text without building a tree. It is iterative (an explicit
// stack of open containers), takes time in proportion to the text and memory in proportion to
// its nesting, which is bounded: a text nested deeper than kMaxJsonDepth does not parse.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvo::render::media::lottie {

// Deeper than any animation document; the players behind it parse recursively, so a deeper
// text is refused before it reaches them.
constexpr size_t kMaxJsonDepth = 1024;

// Events of one walk, in text order. Strings and keys arrive decoded (escapes resolved, UTF-8);
// the view lives until the next event. Returning false from an event stops the walk.
class JsonVisitor {
 public:
  virtual ~JsonVisitor() = default;
  virtual bool beginObject() { return true; }
  virtual bool endObject() { return true; }
  virtual bool beginArray() { return true; }
  virtual bool endArray() { return true; }
  virtual bool key(std::string_view) { return true; }
  virtual bool string(std::string_view) { return true; }
  virtual bool number(double) { return true; }
  virtual bool literal() { return true; }  // true, false or null
};

enum class JsonWalk { Complete, Stopped, Invalid };

// Walks one JSON value (with white space around it and nothing else). With no visitor it only
// checks the text. Invalid may come after some events were delivered: callers that must act
// only on valid texts check first.
JsonWalk walkJson(std::string_view text, JsonVisitor* visitor);

inline bool isJson(std::string_view text) { return walkJson(text, nullptr) == JsonWalk::Complete; }

}  // namespace tarvo::render::media::lottie
