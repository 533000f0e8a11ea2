/*
 * Searches Lottie documents for text and images and hands what it finds to the demand services,
 * whose answers decide the result. demandPass checks the document's range in module memory, builds
 * asset views and picks the text or the GIF search. Both searches keep a stack of documents,
 * starting with the given one and adding the external animations found among the assets. walkJson
 * drives a walker over each document, and the walker keeps one frame per open container. Texts and
 * assets are views, so their memory must stay in place until the search returns.
 */
#include "media/lottie/lottie_demand.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "media/lottie/lottie_json.h"

namespace tarvo::render::media::lottie {
namespace {

constexpr std::string_view kExternalPrefix = "__";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An empty view may have a null pointer; the static byte gives the services a valid address to go
// with length 0.
const uint8_t* bytesOf(std::string_view text) {
  static const uint8_t kEmpty = 0;
  return text.data() ? reinterpret_cast<const uint8_t*>(text.data()) : &kEmpty;
}

// A larger size would not fit the services' int32_t length, so only the first INT32_MAX bytes are
// offered.
int32_t clampedLength(std::string_view text) {
  return text.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(text.size());
}

// Per open object: the member being read and what the layer tests need of its members
// (a later duplicate member replaces an earlier one).
struct ObjectFrame {
  // False for an array, whose frame only keeps the nesting right and records no members.
  bool object = false;
  std::string key;
  double ty = -1;
  // Needed beside ty because a string or null member stores 0 there, which would otherwise pass
  // for layer type 0.
  bool tyNumber = false;
  bool refIdString = false;
  std::string refId;
  bool nmString = false;
  std::string nm;
  bool pString = false;
  std::string p;
  bool idString = false;
  std::string id;
  bool hasLayers = false;
};

// Tracks the open containers and the members of open objects; subclasses look at finished
// objects and at string members.
class LayerWalker : public JsonVisitor {
 public:
  bool beginObject() override { return open(true); }
  bool beginArray() override { return open(false); }
  bool endObject() override {
    // The frame is examined before it is popped, when all its members have been read, so their
    // order in the JSON does not matter.
    const bool go = finished(frames_.back());
    frames_.pop_back();
    return go;
  }
  bool endArray() override {
    frames_.pop_back();
    return true;
  }
  bool key(std::string_view k) override {
    frames_.back().key.assign(k);
    return true;
  }
  bool string(std::string_view text) override {
    // A string directly inside an array has no key and is passed over.
    if (ObjectFrame* f = member()) {
      const std::string& k = f->key;
      set(f, k, /*isString*/ true, text, 0);
      return stringMember(k, text);
    }
    return true;
  }
  bool number(double value) override {
    if (ObjectFrame* f = member()) set(f, f->key, false, {}, value, /*isNumber*/ true);
    return true;
  }
  bool literal() override {
    // Recorded so that a later null or boolean clears the flag of an earlier string or number with
    // the same key.
    if (ObjectFrame* f = member()) set(f, f->key, false, {}, 0);
    return true;
  }

 protected:
  virtual bool finished(const ObjectFrame&) { return true; }
  virtual bool stringMember(const std::string&, std::string_view) { return true; }

  static bool isLayerOfType(const ObjectFrame& f, int type) {
    // The fraction is dropped, so 2.7 counts as type 2.
    return f.tyNumber && std::trunc(f.ty) == type && f.refIdString;
  }
  // The asset name of an external-animation precomposition layer, or nothing.
  static std::optional<std::string_view> externalName(const ObjectFrame& f) {
    if (!isLayerOfType(f, 0) || !f.nmString || f.nm.size() <= 1 || f.nm.compare(0, 2, kExternalPrefix) != 0)
      return std::nullopt;
    // "__intro" gives "intro". The view points into the frame's own string, so callers must copy
    // it before the frame is popped.
    return std::string_view(f.nm).substr(kExternalPrefix.size());
  }

 private:
  bool open(bool object) {
    // The parent notes the member before the new frame is added, because growing the vector could
    // invalidate the pointer.
    if (ObjectFrame* f = member()) set(f, f->key, false, {}, 0);
    frames_.emplace_back().object = object;
    return true;
  }
  ObjectFrame* member() { return !frames_.empty() && frames_.back().object ? &frames_.back() : nullptr; }

  static void set(ObjectFrame* f, const std::string& k, bool isString, std::string_view text, double value,
                  bool isNumber = false) {
    if (k == "ty") {
      f->tyNumber = isNumber;
      f->ty = value;
    } else if (k == "refId") {
      f->refIdString = isString;
      f->refId.assign(isString ? text : std::string_view());
    } else if (k == "nm") {
      f->nmString = isString;
      f->nm.assign(isString ? text : std::string_view());
    } else if (k == "p") {
      f->pString = isString;
      f->p.assign(isString ? text : std::string_view());
    } else if (k == "id") {
      f->idString = isString;
      f->id.assign(isString ? text : std::string_view());
    } else if (k == "layers") {
      f->hasLayers = true;
    }
  }

  std::vector<ObjectFrame> frames_;
};

// Works during the walk: a finished object may queue an external animation, and a string member
// named "t" goes to the service at once.
class TextWalker final : public LayerWalker {
 public:
  TextWalker(bool followAssets, std::span<const LottieAsset> assets, std::unordered_set<std::string>& visited,
             std::vector<std::string_view>& work, DemandServices& services)
      : follow_(followAssets), assets_(assets), visited_(visited), work_(work), services_(services) {}
  int32_t answer = 0;

 private:
  bool finished(const ObjectFrame& f) override {
    if (!follow_) return true;
    // The name is marked before the lookup, so animations that refer to each other are queued once
    // and the search ends.
    if (auto name = externalName(f); name && visited_.emplace(*name).second)
      if (const LottieAsset* asset = findAsset(assets_, *name)) work_.push_back(asset->text());
    return true;
  }
  bool stringMember(const std::string& k, std::string_view text) override {
    if (k != "t") return true;
    answer = services_.textRequireUtf8(bytesOf(text), clampedLength(text));
    // A non-zero answer stops the walk and stays in answer for skottieTextData to return.
    return answer == 0;
  }

  bool follow_;
  std::span<const LottieAsset> assets_;
  std::unordered_set<std::string>& visited_;
  std::vector<std::string_view>& work_;
  DemandServices& services_;
};

// Image assets by id, the assets that image layers show in order, and the external animations.
class ImageWalker final : public LayerWalker {
 public:
  struct ImageAsset {
    std::string id, path;
  };
  // Images and the ids shown are only collected here; gifDemand matches them after the walk, since
  // layers may come before the assets they use.
  std::vector<ImageAsset> images;
  std::vector<std::string> shown;
  std::vector<std::string> externals;

 private:
  bool finished(const ObjectFrame& f) override {
    if (f.idString && f.pString && !f.hasLayers) images.push_back({f.id, f.p});
    if (isLayerOfType(f, 2)) shown.push_back(f.refId);
    if (auto name = externalName(f)) externals.emplace_back(*name);
    return true;
  }
};

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::vector<uint8_t>> base64(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  // One character left over carries just 6 bits, too few for a byte. Padding is optional, but when
  // present it must complete a group of four: "TWE" and "TWE=" pass, "TQ=" does not.
  if (text.size() % 4 == 1 || (end != text.size() && text.size() % 4 != 0)) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(end / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < end; ++i) {
    const int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;
    // Four characters of 6 bits fill 24 bits, or three bytes: "TWFu" gives "Man".
    bits = bits << 6 | uint32_t(v);
    if (++count == 4) {
      out.push_back(uint8_t(bits >> 16));
      out.push_back(uint8_t(bits >> 8));
      out.push_back(uint8_t(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  // Two characters hold 12 bits, of which the low 4 are dropped: "TQ" gives 1232, and 1232 >> 4 is
  // 77, "M".
  if (count == 2) out.push_back(uint8_t(bits >> 4));
  if (count == 3) {
    out.push_back(uint8_t(bits >> 10));
    out.push_back(uint8_t(bits >> 2));
  }
  return out;
}

// The GIF answer for one image's bytes: the decoded data URI or the asset so named.
int32_t imageGifDemand(std::string_view name, std::span<const LottieAsset> assets, DemandServices& services) {
  // An image data URI that fails to decode answers 0 and is not looked up as an asset name.
  if (name.substr(0, 11) == "data:image/" && contains(name, ";base64,")) {
    auto bytes = base64DataUri(name);
    return bytes ? services.gifRequire(bytes->data(), bytes->size()) : 0;
  }
  const LottieAsset* asset = findAsset(assets, name);
  return asset && asset->data ? services.gifRequire(asset->data, asset->size) : 0;
}

}  // namespace

// The first asset with the name wins; the pointer refers into the caller's span.
const LottieAsset* findAsset(std::span<const LottieAsset> assets, std::string_view name) {
  for (const LottieAsset& asset : assets)
    if (asset.name == name) return &asset;
  return nullptr;
}

std::optional<std::vector<uint8_t>> base64DataUri(std::string_view uri, std::string_view prefix) {
  constexpr std::string_view kMarker = ";base64,";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  const size_t marker = uri.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  return base64(uri.substr(marker + kMarker.size()));
}

int32_t skottieTextData(std::string_view json, std::span<const LottieAsset> assets, DemandServices& services) {
  if (services.textDataReady()) return 0;
  std::vector<std::string_view> work{json};
  std::unordered_set<std::string> visited;
  while (!work.empty()) {
    const std::string_view text = work.back();
    work.pop_back();
    const bool escapes = contains(text, "\\u");
    bool follow = !assets.empty() && text.size() >= 2 && (contains(text, kExternalPrefix) || escapes);
    // Skips the parse when there is nothing to follow, no escape, and the service finds no demand
    // in the raw text.
    if (!follow && services.textDemandUtf8(bytesOf(text), clampedLength(text)) == 0 && !escapes) continue;
    // A text that does not parse contributes nothing.
    if (!isJson(text)) continue;
    TextWalker walker(follow, assets, visited, work, services);
    walkJson(text, &walker);
    if (walker.answer != 0) return walker.answer;
  }
  return 0;
}

int32_t gifDemand(std::string_view json, std::span<const LottieAsset> assets, DemandServices& services) {
  std::vector<std::string_view> work{json};
  std::unordered_set<std::string> visited;
  while (!work.empty()) {
    const std::string_view text = work.back();
    work.pop_back();
    if (!isJson(text)) continue;
    ImageWalker walker;
    walkJson(text, &walker);
    // Each image asset is loaded once, however many layers show it.
    std::unordered_set<std::string> loaded;
    for (const std::string& refId : walker.shown) {
      if (!loaded.insert(refId).second) continue;
      for (const auto& image : walker.images) {
        if (image.id != refId) continue;
        // Only 2 ends the search; after another answer the remaining images are still tried.
        if (const int32_t answer = imageGifDemand(image.path, assets, services); answer == 2) return answer;
        // The first image with this id decides, even when a later one repeats the id.
        break;
      }
    }
    for (const std::string& name : walker.externals)
      if (visited.insert(name).second)
        if (const LottieAsset* asset = findAsset(assets, name)) work.push_back(asset->text());
  }
  return 0;
}

int32_t gifSlotDemand(std::string_view value, std::span<const LottieAsset> assets, DemandServices& services) {
  return imageGifDemand(value, assets, services);
}

int32_t readAssetArrays(const LinearMemory& memory, uint32_t count, uint32_t names, uint32_t datas, uint32_t sizes,
                        std::vector<LottieAsset>& out) {
  out.clear();
  // Must come first, since the loop below reads the arrays and measures the names without checks
  // of its own. On failure out stays empty.
  if (gifAssetsStatus(memory, count, names, datas, sizes) != 0) return 1;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 4 bytes wide: with names at 0x100, entry 3 is read from 0x10C.
    const uint32_t name = memory.u32(names + 4 * i), data = memory.u32(datas + 4 * i);
    const char* text = reinterpret_cast<const char*>(memory.base + name);
    // A data address of 0 gives null and size 0, whatever the sizes array holds.
    out.push_back({std::string_view(text, std::strlen(text)), data ? memory.base + data : nullptr,
                   data ? size_t(memory.u32(sizes + 4 * i)) : 0});
  }
  return 0;
}

int32_t gifDemandPass(const LinearMemory& memory, std::string_view json, uint32_t count, uint32_t names, uint32_t datas,
                      uint32_t sizes, DemandServices& services) {
  // Asked before the arrays are read, so a ready decoder answers 0 even when they are invalid.
  if (services.gifReady()) return 0;
  std::vector<LottieAsset> assets;
  if (readAssetArrays(memory, count, names, datas, sizes, assets) != 0) return 1;
  return gifDemand(json, assets, services);
}

int32_t demandPass(const LinearMemory& memory, int32_t mode, uint32_t json, uint32_t jsonLength, uint32_t count,
                   uint32_t names, uint32_t datas, uint32_t sizes, DemandServices& services) {
  // Address 0 is accepted only with length 0; a bad range answers 1.
  if ((json == 0 && jsonLength != 0) || !memory.holds(json, jsonLength)) return 1;
  const std::string_view text(reinterpret_cast<const char*>(memory.base + json), jsonLength);
  // Any other mode value takes the text-data path.
  if (mode == kGifDemandMode) return gifDemandPass(memory, text, count, names, datas, sizes, services);
  if (services.textDataReady()) return 0;
  std::vector<LottieAsset> assets;
  if (readAssetArrays(memory, count, names, datas, sizes, assets) != 0) return 1;
  return skottieTextData(text, assets, services);
}

}  // namespace tarvo::render::media::lottie
