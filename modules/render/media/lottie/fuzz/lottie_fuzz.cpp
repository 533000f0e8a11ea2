// libFuzzer entry: what a script's Lottie document meets before the player: the JSON walker,
// the text-data and GIF demand walks over the document and the assets it names, and the demand
// pass that reads the asset arrays from module memory. The first byte picks the reader; the rest
// is the document, then asset names and datas, each after a NUL (for the memory pass, the whole
// input is the memory and its first 24 bytes the pass's arguments).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "media/lottie/lottie_demand.h"
#include "media/lottie/lottie_json.h"

using namespace tarvo::render::media;
using namespace tarvo::render::media::lottie;

namespace {

// Checks what the walker promises: containers balance, nesting stays within kMaxJsonDepth and
// every view it hands over has at most as many bytes as the text.
class CheckingVisitor final : public JsonVisitor {
 public:
  explicit CheckingVisitor(size_t textSize) : textSize_(textSize) {}
  bool beginObject() override { return open(true); }
  bool beginArray() override { return open(false); }
  bool endObject() override { return close(true); }
  bool endArray() override { return close(false); }
  bool key(std::string_view k) override {
    if (open_.empty() || !open_.back() || k.size() > textSize_) std::abort();
    return true;
  }
  bool string(std::string_view s) override {
    if (s.size() > textSize_) std::abort();
    return true;
  }
  bool balanced() const { return open_.empty(); }

 private:
  bool open(bool object) {
    open_.push_back(object);
    if (open_.size() > kMaxJsonDepth) std::abort();
    return true;
  }
  bool close(bool object) {
    if (open_.empty() || open_.back() != object) std::abort();
    open_.pop_back();
    return true;
  }
  size_t textSize_;
  std::vector<bool> open_;
};

// Answers as a module would, and checks that every text and byte range it is handed lies inside
// the input it was given (the document and assets are views of it; decoded data URIs are fresh
// but never longer than the input).
class CheckingServices final : public DemandServices {
 public:
  CheckingServices(const uint8_t* data, size_t size, uint8_t answers) : data_(data), size_(size), answers_(answers) {}
  bool textDataReady() override { return answers_ & 1; }
  int32_t textDemandUtf8(const uint8_t* text, int32_t length) override {
    inside(text, length);
    return answers_ & 2 ? 1 : 0;
  }
  int32_t textRequireUtf8(const uint8_t* text, int32_t length) override {
    if (length < 0 || size_t(length) > size_) std::abort();
    (void)text;  // a decoded string: a view the walker owns
    return answers_ & 4 ? 2 : 0;
  }
  bool gifReady() override { return answers_ & 8; }
  int32_t gifRequire(const uint8_t* bytes, size_t length) override {
    if (length > size_ || (length > 0 && bytes == nullptr)) std::abort();
    return looksLikeGif(bytes, length) ? 2 : 0;
  }

 private:
  void inside(const uint8_t* text, int32_t length) const {
    if (length < 0 || size_t(length) > size_) std::abort();
    if (length > 0 && (text < data_ || text + length > data_ + size_)) std::abort();
  }
  const uint8_t* data_;
  size_t size_;
  uint8_t answers_;
};

void walk(std::string_view text) {
  CheckingVisitor visitor(text.size());
  const JsonWalk result = walkJson(text, &visitor);
  // A complete walk closed all it opened, and the checking walk agrees with it.
  if (result == JsonWalk::Complete && !visitor.balanced()) std::abort();
  if ((result == JsonWalk::Complete) != isJson(text)) std::abort();
  if (result == JsonWalk::Stopped) std::abort();  // the visitor never stops
}

void dataUri(std::string_view text) {
  if (auto bytes = base64DataUri(text, "")) {
    if (bytes->size() > text.size() / 4 * 3 + 3) std::abort();
  }
}

uint32_t word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  CheckingServices services(body, length, mode >> 3);

  if ((mode & 7) == 7) {
    // The demand pass over module memory: the input is the memory.
    if (length < 24) return 0;
    const LinearMemory memory{body, length};
    const uint32_t json = word(body) % (length + 1), jsonLength = word(body + 4) % (length + 1);
    const int32_t pass = mode & 8 ? kGifDemandMode : kTextDataDemandMode;
    const int32_t answer = demandPass(memory, pass, json, jsonLength, word(body + 8) % 64, word(body + 12),
                                      word(body + 16), word(body + 20), services);
    if (answer < 0 || answer > 2) std::abort();
    return 0;
  }

  // The document, then name and data of each asset, NUL-separated.
  std::vector<std::string_view> parts;
  const std::string_view all(reinterpret_cast<const char*>(body), length);
  for (size_t start = 0;;) {
    const size_t end = all.find('\0', start);
    parts.push_back(all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<LottieAsset> assets;
  for (size_t i = 1; i + 1 < parts.size(); i += 2)
    assets.push_back({parts[i], reinterpret_cast<const uint8_t*>(parts[i + 1].data()), parts[i + 1].size()});
  const std::string_view document = parts[0];

  switch (mode & 7) {
    case 0:
    case 1: walk(document); break;
    case 2:
    case 3: {
      const int32_t answer = skottieTextData(document, assets, services);
      if (answer < 0 || answer > 2) std::abort();
      break;
    }
    case 4:
    case 5: {
      const int32_t answer = gifDemand(document, assets, services);
      if (answer != 0 && answer != 2) std::abort();
      break;
    }
    default:
      dataUri(document);
      (void)gifSlotDemand(document, assets, services);
      break;
  }
  return 0;
}
