// The byte form a paragraph crosses from the module to the native engine in: the paragraph
// style, then the builder's calls in order (push a text style, pop, add text, add a
// placeholder), ended by a zero byte. Little-endian, as module memory is. Built into the module
// (which writes it) and the engine (which reads it); reading checks every length.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text_style.h"

namespace tarvo::render::text::wire {

// kClientBreaks: u8 1 when word boundaries follow (u32 count, u32 positions), the same for
// grapheme boundaries, u8 1 when line breaks follow (u32 count, per break u32 position and u8
// 1 for a hard one); UTF-16 positions.
enum Op : uint8_t { kEnd = 0, kPushStyle = 1, kPop = 2, kAddText = 3, kAddPlaceholder = 4, kClientBreaks = 5 };

class Writer {
 public:
  template <typename T>
  void put(T value) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
  }
  void putString(const std::string& text);
  void putUnits(const std::u16string& text);
  std::vector<uint8_t> bytes;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  bool get(T* value) {
    if (size_ - at_ < sizeof(T)) return fail("the paragraph data ends early");
    std::memcpy(value, data_ + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool getString(std::string* text);
  bool getUnits(std::u16string* text);
  bool fail(const char* why) {
    if (error.empty()) error = why;
    return false;
  }
  bool atEnd() const { return at_ == size_; }
  size_t remaining() const { return size_ - at_; }
  std::string error;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void putTextStyle(Writer& out, const TextStyle& style);
void putParagraphStyle(Writer& out, const ParagraphStyle& style);
void putPlaceholder(Writer& out, const PlaceholderStyle& placeholder);
bool getTextStyle(Reader& in, TextStyle* style);
bool getParagraphStyle(Reader& in, ParagraphStyle* style);
bool getPlaceholder(Reader& in, PlaceholderStyle* placeholder);
void putClientBreaks(Writer& out, const ClientBreaks& breaks);
bool getClientBreaks(Reader& in, ClientBreaks* breaks);

// The builder's calls as they are read, in order.
class BuilderCalls {
 public:
  virtual ~BuilderCalls() = default;
  virtual void pushStyle(const TextStyle& style) = 0;
  virtual void pop() = 0;
  virtual void addText(const std::u16string& units) = 0;
  virtual void addPlaceholder(const PlaceholderStyle& placeholder) = 0;
  virtual void setClientBreaks(ClientBreaks breaks) = 0;
};
// Reads the calls that follow the paragraph style up to kEnd, which must end the data.
bool readBuilderCalls(Reader& in, BuilderCalls& calls);

}  // namespace tarvo::render::text::wire
