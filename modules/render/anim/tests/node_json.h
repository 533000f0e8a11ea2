// Test helper: node graph values written as JSON text (true/false read as 1/0, null as
// undefined, like script values arriving through the class), and values printed back.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "anim/locale_numbers.h"
#include "anim/node_value.h"

namespace tarvo::render::anim::testing {

// One cursor moves through the text: each helper expects it at the start of its part and leaves it
// just past the end, so value() can call itself for nested arrays and objects.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}
  NodeValue read() {
    NodeValue v = value();
    skip();
    if (at_ != text_.size()) throw std::runtime_error("trailing text in " + text_);
    return v;
  }

 private:
  // The cast matters: std::isspace has undefined behaviour for a negative char, which a byte above
  // 127 can be.
  void skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // A failed match leaves the cursor in place, so value() can try one word after another.
  bool take(const char* word) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  std::string string() {
    ++at_;  // opening quote
    std::string out;
    while (text_.at(at_) != '"') out += text_[at_++];
    ++at_;
    return out;
  }
  NodeValue value() {
    skip();
    const char c = text_.at(at_);
    if (c == '{') {
      ++at_;
      NodeValue object = NodeValue::ofObject();
      skip();
      if (text_[at_] == '}') return ++at_, object;
      for (;;) {
        skip();
        const std::string key = string();
        skip();
        ++at_;  // colon
        // Keys keep their written order, and a repeated key adds a second entry.
        object.object.emplace_back(key, value());
        skip();
        if (text_[at_++] == '}') return object;
      }
    }
    if (c == '[') {
      ++at_;
      NodeValue array = NodeValue::ofArray();
      skip();
      if (text_[at_] == ']') return ++at_, array;
      for (;;) {
        array.array.push_back(value());
        skip();
        if (text_[at_++] == ']') return array;
      }
    }
    if (c == '"') return NodeValue::ofString(string());
    if (take("null")) return {};
    if (take("true")) return NodeValue::ofNumber(1);
    if (take("false")) return NodeValue::ofNumber(0);
    if (take("NaN")) return NodeValue::ofNumber(NAN);
    if (take("Infinity")) return NodeValue::ofNumber(INFINITY);
    if (take("-Infinity")) return NodeValue::ofNumber(-INFINITY);
    char* end = nullptr;
    const double n = parseNumber(text_.c_str() + at_, &end);
    at_ = static_cast<std::size_t>(end - text_.c_str());
    return NodeValue::ofNumber(n);
  }
  // Not a copy, so the text must outlive the reader; in json() it lasts until read() has returned.
  const std::string& text_;
  std::size_t at_ = 0;
};

inline NodeValue json(const std::string& text) { return JsonReader(text).read(); }

inline std::string print(const NodeValue& v) {
  switch (v.kind) {
    case value_kind::kNumber: {
      char buffer[40];
      // Sixteen significant digits with sign, point and exponent take at most 23 characters, so 40
      // bytes are enough.
      formatNumber(buffer, sizeof buffer, "%.16g", v.number);
      return buffer;
    }
    case value_kind::kString: return "\"" + v.string + "\"";
    case value_kind::kArray: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.array.size(); ++i) out += (i ? "," : "") + print(v.array[i]);
      return out + "]";
    }
    case value_kind::kObject: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.object.size(); ++i)
        out += (i ? "," : "") + ("\"" + v.object[i].first + "\":") + print(v.object[i].second);
      return out + "}";
    }
    default: return "null";
  }
}

}  // namespace tarvo::render::anim::testing
