// The table of the Lottie player this system ships: the native player (librlottie) behind the
// gfx_lottie_* imports, reshaped into the eleven entries. An animation object is a module-side
// record of the player's handle, its timing and size, and (for a managed build) the asset
// buffers it adopted. The text-data and GIF demand passes are the module's own walks over the
// document and the assets. What the player cannot do (text properties, slots, the editor)
// answers as missing: null, 0 or the absent record.
#include "module/lottie/lottie_player_table.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bind/value_block.h"
#include "gfx/canvas.h"
#include "gfx/gfx_imports.h"
#include "gfx/image.h"
#include "media/images/codec_imports.h"
#include "media/lottie/lottie_demand.h"
#include "media/lottie/lottie_frame_draw.h"
#include "media/lottie/lottie_imports.h"
#include "media/media_state.h"
#include "media/data/side_modules.h"
#include "module/render_module.h"

extern "C" {
int32_t tarvo_text_data_ready();
int32_t tarvo_text_demand_utf8(uint32_t address, int32_t length);
int32_t tarvo_text_require_utf8(uint32_t address, int32_t length);
}

namespace tarvo::render::lottie_abi {

const SkottieAbiTable* installedTable() {
  const std::uint32_t address = media::mediaState().sideModules.skottieTable();
  // The install looks only at the header: a table whose entries run past the end of memory, or
  // that has no build entry, can make nothing and is treated as none rather than read or called
  // at index 0.
  if (address == 0 || !media::moduleMemory().holds(address, sizeof(SkottieAbiTable))) return nullptr;
  const auto* table = reinterpret_cast<const SkottieAbiTable*>(static_cast<std::uintptr_t>(address));
  return table->buildManagedAnimation != 0 ? table : nullptr;
}

namespace {

namespace lottie = media::lottie;
using media::addressOf;

// The demand checks, answered by the module's own text data and GIF table.
class ModuleDemandServices final : public lottie::DemandServices {
 public:
  bool textDataReady() override { return tarvo_text_data_ready() != 0; }
  std::int32_t textDemandUtf8(const std::uint8_t* text, std::int32_t length) override {
    return tarvo_text_demand_utf8(addressOf(text), length);
  }
  std::int32_t textRequireUtf8(const std::uint8_t* text, std::int32_t length) override {
    return tarvo_text_require_utf8(addressOf(text), length);
  }
  bool gifReady() override { return media::mediaState().sideModules.gifReady(); }
  std::int32_t gifRequire(const std::uint8_t* bytes, std::size_t length) override {
    return media::gifRequire(media::moduleMemory(), addressOf(bytes), std::uint32_t(length), gifReady());
  }
};

// The asset buffers a managed build adopts (they come from the module's allocator), freed with
// the animation or at once when nothing is built. The names are copied; the arrays stay the
// caller's.
class AdoptedAssets {
 public:
  explicit AdoptedAssets(std::span<const lottie::LottieAsset> assets) {
    names_.reserve(assets.size());
    for (const auto& asset : assets) names_.emplace_back(asset.name);
    for (std::size_t i = 0; i < assets.size(); ++i) views_.push_back({names_[i], assets[i].data, assets[i].size});
  }
  AdoptedAssets(const AdoptedAssets&) = delete;
  AdoptedAssets& operator=(const AdoptedAssets&) = delete;
  ~AdoptedAssets() {
    std::unordered_set<const std::uint8_t*> freed;
    for (const auto& asset : views_)
      if (asset.data && freed.insert(asset.data).second) std::free(const_cast<std::uint8_t*>(asset.data));
  }
  std::span<const lottie::LottieAsset> views() const { return views_; }

 private:
  std::vector<std::string> names_;
  std::vector<lottie::LottieAsset> views_;
};

// An animation object of this table.
struct PlayerAnimation {
  PlayerAnimation(std::uint32_t h, std::unique_ptr<AdoptedAssets> a) : handle(h), assets(std::move(a)) {
    alignas(8) double info[4] = {};
    gfx_lottie_info(handle, addressOf(info));
    duration = info[0];
    fps = info[1];
    width = float(info[2]);
    height = float(info[3]);
  }
  ~PlayerAnimation() { gfx_lottie_release(handle); }
  std::uint32_t handle;
  std::unique_ptr<AdoptedAssets> assets;
  double duration = 0, fps = 0;
  float width = 0, height = 0;
};

PlayerAnimation& animationAt(std::uint32_t obj) {
  return *reinterpret_cast<PlayerAnimation*>(static_cast<std::uintptr_t>(obj));
}

std::string_view textAt(std::uint32_t address, std::uint32_t length) {
  return length ? std::string_view(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address)), length)
                : std::string_view();
}

// Bytes the provider keeps as codec bytes of the given length, taken into the module.
std::vector<std::uint8_t> takeCodecBytes(std::uint32_t bytes, std::uint32_t length) {
  if (bytes == 0) return {};
  std::vector<std::uint8_t> out(length);
  if (length == 0) {
    gfx_codec_release(bytes);
    return out;
  }
  if (gfx_codec_take(bytes, addressOf(out.data()), length) == 0) out.clear();
  return out;
}

std::uint32_t nullValue() { return bind::ValueBlock().undefined().take().release(); }

// 1 ----------------------------------------------------------------------------------------------
std::int32_t buildManagedAnimation(std::uint32_t json, std::uint32_t jsonLength, std::uint32_t count,
                                   std::uint32_t names, std::uint32_t datas, std::uint32_t sizes, std::uint32_t prefix,
                                   std::uint32_t prefixLength, std::uint32_t soundMap, std::uint32_t logger,
                                   std::int32_t mode) {
  // The player has no audio and no log hook: both handles are released.
  if (soundMap) tarvo_bind_value_decref(soundMap);
  if (logger) tarvo_bind_value_decref(logger);
  const media::LinearMemory memory = media::moduleMemory();
  ModuleDemandServices services;
  if (mode == lottie::kTextDataDemandMode || mode == lottie::kGifDemandMode)
    return lottie::demandPass(memory, mode, json, jsonLength, count, names, datas, sizes, services);
  // Text outside memory, or bad asset arrays for a managed build: nothing is built.
  if ((json == 0 && jsonLength != 0) || !memory.holds(json, jsonLength) || !memory.holds(prefix, prefixLength))
    return 0;
  const std::string_view text = textAt(json, jsonLength);
  std::vector<lottie::LottieAsset> assets;
  if (mode != lottie::kBuildPlain && lottie::readAssetArrays(memory, count, names, datas, sizes, assets) != 0) return 0;
  std::unique_ptr<AdoptedAssets> adopted;
  if (mode != lottie::kBuildPlain) adopted = std::make_unique<AdoptedAssets>(assets);
  if (lottie::skottieTextData(text, adopted ? adopted->views() : std::span<const lottie::LottieAsset>(), services))
    return 0;
  const bool plain = mode == lottie::kBuildPlain;
  alignas(4) const std::uint32_t request[9] = {
      json,   jsonLength,   plain ? 0 : count,
      names,  datas,        sizes,
      prefix, prefixLength, std::uint32_t(plain ? lottie::kBuildPlain : lottie::kBuildManaged)};
  const std::uint32_t handle = gfx_lottie_make(addressOf(request));
  if (handle == 0) return 0;
  return std::int32_t(addressOf(new PlayerAnimation(handle, std::move(adopted))));
}

// 2 ----------------------------------------------------------------------------------------------
void releaseAnimation(std::uint32_t obj, std::int32_t) { delete &animationAt(obj); }

// 3: the player makes the frame as a device image, drawn by its handle (no copy through module
// memory).
void renderAnimation(std::uint32_t obj, std::int32_t, std::uint32_t canvas, std::uint32_t rect) {
  PlayerAnimation& a = animationAt(obj);
  const gfx::Rect* destination = rect ? reinterpret_cast<const gfx::Rect*>(static_cast<std::uintptr_t>(rect)) : nullptr;
  auto& target = *reinterpret_cast<gfx::Canvas*>(static_cast<std::uintptr_t>(canvas));
  lottie::drawFrameFitted(target, a.width, a.height, destination, [&](int w, int h) -> gfx::Ref<gfx::Image> {
    const std::uint32_t image = gfx_lottie_frame(a.handle, std::uint32_t(w), std::uint32_t(h));
    if (image == 0) return nullptr;
    gfx::Ref<gfx::Image> frame = gfx::Image::makeNative(w, h, image);
    if (!frame) {
      gfx_release(image);
      return nullptr;
    }
    frame->adoptNativeHandle(image, &rasterBackend());
    return frame;
  });
}

// 4 ----------------------------------------------------------------------------------------------
// Only a managed animation collects damaged bounds; a plain one given a rectangle writes zeros.
void seekAnimation(std::uint32_t obj, std::int32_t managed, double t, std::int32_t byFrame, std::uint32_t rectOut) {
  gfx_lottie_seek(animationAt(obj).handle, t, byFrame ? 1 : 0, managed ? rectOut : 0);
  if (rectOut && !managed) std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(rectOut)), 0, 16);
}

// 5, 6, 7 ----------------------------------------------------------------------------------------
double animationTiming(std::uint32_t obj, std::int32_t, std::int32_t which) {
  return which == 0 ? animationAt(obj).duration : animationAt(obj).fps;
}
void animationSize(std::uint32_t obj, std::int32_t, std::uint32_t sizeOut) {
  float* out = reinterpret_cast<float*>(static_cast<std::uintptr_t>(sizeOut));
  out[0] = animationAt(obj).width;
  out[1] = animationAt(obj).height;
}
std::uint32_t animationVersion(std::uint32_t obj, std::int32_t) {
  alignas(4) std::uint32_t length = 0;
  const std::vector<std::uint8_t> bytes =
      takeCodecBytes(gfx_lottie_version(animationAt(obj).handle, addressOf(&length)), length);
  auto* out = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return addressOf(out);
}

// 8: the provider's packed records (a u32 byte count and the key, then the value) as script
// lists. The player has no text properties and no slots: those answer null.
class RecordReader {
 public:
  explicit RecordReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool more() const { return at_ < bytes_.size(); }
  std::string_view key() {
    const auto length = read<std::uint32_t>();
    if (length > bytes_.size() - at_) {
      at_ = bytes_.size();
      return {};
    }
    const std::string_view out(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return out;
  }
  template <class T>
  T read() {
    T value{};
    if (sizeof(T) > bytes_.size() - at_) {
      at_ = bytes_.size();
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// Writes one record into the block (or only reads past it when block is null).
void propertyRecord(std::int32_t kind, RecordReader& r, bind::ValueBlock* block) {
  const std::string_view key = r.key();
  switch (kind) {
    case kColor: {
      const auto argb = r.read<std::uint32_t>();
      if (block) block->object(2).key("key").string(key).key("value").number(argb);
      return;
    }
    case kOpacity: {
      const auto opacity = r.read<float>();
      if (block) block->object(2).key("key").string(key).key("value").number(opacity);
      return;
    }
    case kTransform: {
      float v[9];
      for (float& value : v) value = r.read<float>();
      if (!block) return;
      block->object(2).key("key").string(key).key("value").object(6);
      block->key("anchor").float32Array({v[0], v[1]});
      block->key("position").float32Array({v[2], v[3]});
      block->key("scale").float32Array({v[4], v[5]});
      block->key("rotation").number(v[6]).key("skew").number(v[7]).key("skew_axis").number(v[8]);
      return;
    }
    default: {
      const auto t0 = r.read<double>(), t1 = r.read<double>();
      if (block) block->object(3).key("name").string(key).key("t0").number(t0).key("t1").number(t1);
    }
  }
}

std::uint32_t animationProperties(std::uint32_t obj, std::int32_t kind) {
  if (kind == kText || kind == kSlotInfo) return nullValue();
  if (kind < kColor || kind > kSlotInfo) __builtin_trap();
  alignas(4) std::uint32_t length = 0;
  const std::vector<std::uint8_t> bytes =
      takeCodecBytes(gfx_lottie_properties(animationAt(obj).handle, std::uint32_t(kind), addressOf(&length)), length);
  std::uint32_t count = 0;
  for (RecordReader counting(bytes); counting.more(); ++count) propertyRecord(kind, counting, nullptr);
  bind::ValueBlock block;
  block.array(count);
  RecordReader reader(bytes);
  for (std::uint32_t i = 0; i < count; ++i) propertyRecord(kind, reader, &block);
  return block.take().release();
}

// 9: colour, opacity and transform by key; the player has no text properties (0).
std::int32_t setAnimationProperty(std::uint32_t obj, std::int32_t kind, std::uint32_t key, std::uint32_t keyLength,
                                  std::uint32_t values, std::uint32_t, std::uint32_t) {
  if (kind == kText) return 0;
  if (kind < kColor || kind > kTransform) __builtin_trap();
  return gfx_lottie_set(animationAt(obj).handle, std::uint32_t(kind), key, keyLength, values) != 0 ? 1 : 0;
}

// 10: the player has no slots; every getter answers the absent record or null, every setter
// 0. The GIF demand of an image slot value looks at a data URI or the animation's assets.
std::uint32_t animationSlot(std::uint32_t obj, std::int32_t op, std::uint32_t, std::uint32_t, std::uint32_t values,
                            std::uint32_t stringObject) {
  float* out = reinterpret_cast<float*>(static_cast<std::uintptr_t>(values));
  switch (op) {
    case kGetColorSlot:
      for (int i = 0; i < 4; ++i) out[i] = -1;
      return 0;
    case kGetVec2Slot:
      out[0] = 0;
      out[1] = 0;
      out[2] = -1;
      return 0;
    case kGetScalarSlot:
    case kGetTextSlot: return nullValue();
    case kSetColorSlot:
    case kSetVec2Slot:
    case kSetScalarSlot:
    case kSetTextSlot:
    case kSetImageSlot: return 0;
    case kImageSlotGifDemand: {
      const auto& value = *reinterpret_cast<const std::string*>(static_cast<std::uintptr_t>(stringObject));
      const PlayerAnimation& a = animationAt(obj);
      ModuleDemandServices services;
      return std::uint32_t(lottie::gifSlotDemand(
          value, a.assets ? a.assets->views() : std::span<const lottie::LottieAsset>(), services));
    }
    default: __builtin_trap();
  }
}

// 11: the player has no text editor. An empty layer id leaves none attached, which succeeds;
// no layer id names a text property.
std::int32_t animationEditor(std::uint32_t, std::int32_t op, std::uint32_t, std::uint32_t textLength, float, float,
                             std::int32_t, std::int32_t) {
  if (op < kAttach || op > kCursorWeight) __builtin_trap();
  return op == kAttach && textLength == 0 ? 1 : 0;
}

template <class F>
std::uint32_t tableIndex(F* function) {
  return addressOf(reinterpret_cast<const void*>(function));
}

}  // namespace
}  // namespace tarvo::render::lottie_abi

namespace abi = tarvo::render::lottie_abi;

// The player's table, as the loader would take it from the side module's own export: it is
// handed to _tarvo_skottie_install like any other.
extern "C" __attribute__((export_name("tarvo_skottie_abi"))) uint32_t tarvo_skottie_abi() {
  alignas(4) static const abi::SkottieAbiTable table = {1,
                                                        3,
                                                        abi::tableIndex(&abi::buildManagedAnimation),
                                                        abi::tableIndex(&abi::releaseAnimation),
                                                        abi::tableIndex(&abi::renderAnimation),
                                                        abi::tableIndex(&abi::seekAnimation),
                                                        abi::tableIndex(&abi::animationTiming),
                                                        abi::tableIndex(&abi::animationSize),
                                                        abi::tableIndex(&abi::animationVersion),
                                                        abi::tableIndex(&abi::animationProperties),
                                                        abi::tableIndex(&abi::setAnimationProperty),
                                                        abi::tableIndex(&abi::animationSlot),
                                                        abi::tableIndex(&abi::animationEditor)};
  return tarvo::render::media::addressOf(&table);
}
