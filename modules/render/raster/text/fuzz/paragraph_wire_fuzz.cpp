// libFuzzer entry: the paragraph bytes the engine reads from module memory (the paragraph style,
// then the builder's calls up to the end mark). What reads whole writes out again to bytes that
// read back to the same calls; no read, whole or not, holds more memory at once than a small
// multiple of the bytes it was given.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/fuzzing/allocation_peak.h"
#include "text/paragraph_wire.h"

using namespace tarvo::render::text;

namespace {

// Writes every call back in the wire form.
class Rewriter final : public wire::BuilderCalls {
 public:
  explicit Rewriter(wire::Writer& out) : out_(out) {}
  void pushStyle(const TextStyle& style) override {
    out_.put(uint8_t(wire::kPushStyle));
    wire::putTextStyle(out_, style);
  }
  void pop() override { out_.put(uint8_t(wire::kPop)); }
  void addText(const std::u16string& units) override {
    out_.put(uint8_t(wire::kAddText));
    out_.putUnits(units);
  }
  void addPlaceholder(const PlaceholderStyle& placeholder) override {
    out_.put(uint8_t(wire::kAddPlaceholder));
    wire::putPlaceholder(out_, placeholder);
  }
  void setClientBreaks(ClientBreaks breaks) override {
    out_.put(uint8_t(wire::kClientBreaks));
    wire::putClientBreaks(out_, breaks);
  }

 private:
  wire::Writer& out_;
};

// The paragraph read and written again, or nothing when it does not read.
std::optional<std::vector<uint8_t>> rewrite(const uint8_t* data, size_t size) {
  wire::Reader in(data, size);
  wire::Writer out;
  ParagraphStyle style;
  if (!wire::getParagraphStyle(in, &style)) {
    if (in.error.empty()) std::abort();  // every refusal says why
    return std::nullopt;
  }
  wire::putParagraphStyle(out, style);
  Rewriter calls(out);
  if (!wire::readBuilderCalls(in, calls)) {
    if (in.error.empty()) std::abort();
    return std::nullopt;
  }
  out.put(uint8_t(wire::kEnd));
  return std::move(out.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::vector<uint8_t>> first;
  {
    // The rewrite holds about as much again as it read, in its own vector; the reader's
    // own records (strings, lists) come to a few times the bytes.
    tarvo::fuzzing::AllocationPeak::Measure measure;
    first = rewrite(data, size);
    if (measure.peak() > 64 * size + 65536) std::abort();
  }
  if (!first) return 0;
  // One pass makes the form canonical (any nonzero flag byte reads as true and writes as 1).
  const auto second = rewrite(first->data(), first->size());
  if (!second || *second != *first) std::abort();
  return 0;
}
