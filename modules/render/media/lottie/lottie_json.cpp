/*
 * Checks a JSON text in one left-to-right pass and reports what it reads to an optional visitor.
 * The value step reads a scalar or opens containers down to the first scalar or empty container;
 * the main loop then takes the commas and closing brackets that follow. Both share the read
 * position and the stack of open containers. Failures travel up as false, and a flag tells a
 * visitor's refusal from a malformed text.
 */
#include "media/lottie/lottie_json.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarvo/unicode/utf.h"

namespace tarvo::render::media::lottie {
namespace {

class Reader {
 public:
  Reader(std::string_view text, JsonVisitor* visitor) : s_(text), v_(visitor) {}

  JsonWalk run() {
    // After a value: close containers or expect ',' — one loop, no recursion.
    skipSpace();
    if (!value()) return result();
    for (;;) {
      skipSpace();
      // The outermost value is finished, so anything left after the white space makes the text
      // invalid.
      if (stack_.empty()) return at_ == s_.size() ? JsonWalk::Complete : JsonWalk::Invalid;
      const bool inObject = stack_.back();
      if (at_ >= s_.size()) return JsonWalk::Invalid;
      const char c = s_[at_];
      if (c == ',') {
        ++at_;
        skipSpace();
        // A comma commits to another entry: "{"a":1,}" fails here because a quote must follow, and
        // "[1,]" fails in value() at the bracket.
        if (inObject && !member()) return result();
        if (!value()) return result();
        continue;
      }
      if (c != (inObject ? '}' : ']')) return JsonWalk::Invalid;
      ++at_;
      stack_.pop_back();
      if (!emit(inObject ? (v_ ? v_->endObject() : true) : (v_ ? v_->endArray() : true))) return JsonWalk::Stopped;
    }
  }

 private:
  // False from a helper has two causes; only emit() sets the flag, so a false without it means a
  // syntax error.
  JsonWalk result() const { return stopped_ ? JsonWalk::Stopped : JsonWalk::Invalid; }
  bool emit(bool go) {
    if (!go) stopped_ = true;
    return go;
  }

  void skipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }

  // A key and its colon; the value follows.
  bool member() {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    std::string_view k;
    if (!readString(k)) return false;
    if (v_ && !emit(v_->key(k))) return false;
    skipSpace();
    if (at_ >= s_.size() || s_[at_] != ':') return false;
    ++at_;
    skipSpace();
    return true;
  }

  // One value; a container is opened (and its first member or element read when it is not empty).
  bool value() {
    for (;;) {
      if (at_ >= s_.size()) return false;
      const char c = s_[at_];
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        // Tested before opening, so 1024 containers may be open at once and the next one fails
        // even if it is empty.
        if (stack_.size() >= kMaxJsonDepth) return false;
        ++at_;
        if (v_ && !emit(object ? v_->beginObject() : v_->beginArray())) return false;
        skipSpace();
        // An empty container counts as a finished value and is never pushed, so run() sees only
        // containers that already hold an entry. After this point a closing bracket is accepted
        // only behind a value.
        if (at_ < s_.size() && s_[at_] == (object ? '}' : ']')) {
          ++at_;
          return emit(object ? (v_ ? v_->endObject() : true) : (v_ ? v_->endArray() : true));
        }
        stack_.push_back(object);
        if (object && !member()) return false;
        continue;  // the first member's value or first element
      }
      if (c == '"') {
        std::string_view text;
        if (!readString(text)) return false;
        return !v_ || emit(v_->string(text));
      }
      if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
      // Only the prefix is matched: in "truex" the word is taken here and run() then rejects the
      // "x".
      for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")})
        if (s_.substr(at_, word.size()) == word) {
          at_ += word.size();
          return !v_ || emit(v_->literal());
        }
      return false;
    }
  }

  bool digits() {
    const size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool readNumber() {
    const size_t from = at_;
    if (s_[at_] == '-') ++at_;
    // A leading zero stands alone: "01" reads as 0, and the "1" left behind is rejected by run()
    // as neither a comma nor a closing bracket.
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    if (!v_) return true;
    // Copied because strtod needs a terminating null, which a view into the text does not have.
    scratch_.assign(s_.data() + from, at_ - from);
    return emit(v_->number(std::strtod(scratch_.c_str(), nullptr)));
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool readHex4(uint32_t& unit) {
    // Subtracting cannot wrap, since the position never passes the end of the text.
    if (s_.size() - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(s_[at_ + i]);
      if (h < 0) return false;
      unit = unit << 4 | uint32_t(h);
    }
    at_ += 4;
    return true;
  }

  void appendUtf8(uint32_t cp) { unicode::appendUtf8(scratch_, cp); }

  // At the opening quote. A string without escapes is handed out as a view of the text itself.
  bool readString(std::string_view& out) {
    const size_t from = ++at_;
    bool escaped = false;
    while (at_ < s_.size() && s_[at_] != '"') {
      // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and fail the
      // control character test.
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        // Steps over the escaped character, so an escaped quote does not end the string. It also
        // ensures that decode() finds a character after each backslash before the closing quote.
        if (++at_ >= s_.size()) return false;
      }
      ++at_;
    }
    if (at_ >= s_.size()) return false;
    const size_t end = at_++;
    if (!escaped) {
      out = s_.substr(from, end - from);
      return true;
    }
    // Without a visitor nobody reads the text, so the escapes are only checked and the output view
    // stays unset.
    if (!v_) return decode(from, end, /*check only*/ true);
    if (!decode(from, end, false)) return false;
    out = scratch_;
    return true;
  }

  bool decode(size_t from, size_t end, bool checkOnly) {
    // The caller has already moved past the closing quote; decode() rereads the body with the same
    // position and puts it back at the end.
    const size_t resume = at_;
    scratch_.clear();
    at_ = from;
    bool ok = true;
    while (ok && at_ < end) {
      const char c = s_[at_++];
      if (c != '\\') {
        if (!checkOnly) scratch_ += c;
        continue;
      }
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          if (!checkOnly) scratch_ += e;
          break;
        case 'b':
          if (!checkOnly) scratch_ += '\b';
          break;
        case 'f':
          if (!checkOnly) scratch_ += '\f';
          break;
        case 'n':
          if (!checkOnly) scratch_ += '\n';
          break;
        case 'r':
          if (!checkOnly) scratch_ += '\r';
          break;
        case 't':
          if (!checkOnly) scratch_ += '\t';
          break;
        case 'u': {
          uint32_t unit = 0;
          // The distance to the closing quote is tested here, as readHex4() itself knows only the
          // end of the whole text.
          if (end - at_ < 4 || !readHex4(unit)) {
            ok = false;
            break;
          }
          // A high surrogate followed by an escaped low one is one code point; a lone
          // surrogate becomes the replacement character.
          if (unit >= 0xD800 && unit < 0xDC00 && end - at_ >= 6 && s_[at_] == '\\' && s_[at_ + 1] == 'u') {
            const size_t mark = at_;
            at_ += 2;
            uint32_t low = 0;
            if (readHex4(low) && low >= 0xDC00 && low < 0xE000) {
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // Goes back to the second backslash, so that escape is decoded by itself on the next
              // turn, or fails there if its digits are bad.
              at_ = mark;
            }
          }
          if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
          if (!checkOnly) appendUtf8(unit);
          break;
        }
        default: ok = false;
      }
    }
    at_ = resume;
    return ok;
  }

  std::string_view s_;
  JsonVisitor* v_;
  size_t at_ = 0;
  bool stopped_ = false;
  std::vector<bool> stack_;  // open containers: true an object, false an array
  // Shared by decoded strings and number texts, and overwritten by the next of either; a view
  // handed to the visitor must not be kept past its event.
  std::string scratch_;
};

}  // namespace

JsonWalk walkJson(std::string_view text, JsonVisitor* visitor) { return Reader(text, visitor).run(); }

}  // namespace tarvo::render::media::lottie
