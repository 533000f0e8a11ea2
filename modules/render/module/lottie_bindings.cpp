// The Lottie names. Animations are played by the native player behind the gfx_lottie_* imports:
// the module runs the text-data and GIF demand walks over the document (and the assets of a
// managed build) itself, and a frame reaches the script's canvas as a device image drawn by its
// handle. Colour, opacity and transform properties by key and the markers come from the player;
// what it cannot do (text properties, slots, the text editor) answers as missing: null, false,
// or the absent record.
#include "module/lottie_bindings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "gfx/canvas.h"
#include "gfx/gfx_imports.h"
#include "gfx/image.h"
#include "media/codec_imports.h"
#include "media/lottie/lottie_demand.h"
#include "media/lottie/lottie_frame_draw.h"
#include "media/lottie/lottie_imports.h"
#include "media/media_state.h"
#include "media/side_modules.h"
#include "module/drawing_bindings.h"
#include "module/drawing_values.h"
#include "module/render_module.h"

extern "C" {
// These three take a text as a 32-bit module address and a byte length, not as a pointer.
// ModuleDemandServices below wraps them, so the document walks reach the text data only through
// that interface.
int32_t tarvo_text_data_ready();
int32_t tarvo_text_demand_utf8(uint32_t address, int32_t length);
int32_t tarvo_text_require_utf8(uint32_t address, int32_t length);
}

namespace tarvo::render {
namespace {

// The answers the demand functions give to scripts. 1 is given when the Lottie table is not
// installed or the raw asset arrays are not valid. A result from a document walk is passed on as
// it comes.
constexpr std::int32_t kNothingNeeded = 0;
constexpr std::int32_t kCannotAnswer = 1;
constexpr std::int32_t kLoadFirst = 2;

// These read the shared media state on each call and cache nothing, so a table installed after
// start-up counts from the next call on.
bool gifInstalled() { return media::mediaState().sideModules.gifReady(); }
bool skottieInstalled() { return media::mediaState().sideModules.skottieReady(); }
bool textDataRegistered() { return media::mediaState().textData.ready(); }

// Module addresses fit in 32 bits, so the narrowing loses nothing here. Imports get such plain
// numbers, so whatever an address names must stay alive until the import returns.
std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The demand checks a build makes, answered by the module's own text data and GIF table.
class ModuleDemandServices final : public media::lottie::DemandServices {
 public:
  bool textDataReady() override { return tarvo_text_data_ready() != 0; }
  std::int32_t textDemandUtf8(const std::uint8_t* text, std::int32_t length) override {
    return tarvo_text_demand_utf8(addressOf(text), length);
  }
  std::int32_t textRequireUtf8(const std::uint8_t* text, std::int32_t length) override {
    return tarvo_text_require_utf8(addressOf(text), length);
  }
  bool gifReady() override { return gifInstalled(); }
  // The table state is passed along with the bytes, and the length is narrowed to 32 bits to match
  // the module's address range.
  std::int32_t gifRequire(const std::uint8_t* bytes, std::size_t length) override {
    return media::gifRequire(media::moduleMemory(), addressOf(bytes), std::uint32_t(length), gifInstalled());
  }
};

// An animation the native player holds; the handle is released with the last reference.
class PlayedAnimation : public bind::RefCounted {
 public:
  // Takes over a handle that must not be 0; both makers check that before they construct. Timing
  // and size are fetched once here, in the order duration, fps, width, height, so the accessors
  // never call the player. The block starts zeroed, so a slot the import leaves unwritten reads as
  // 0.
  explicit PlayedAnimation(std::uint32_t handle) : handle_(handle) {
    alignas(8) double info[4] = {};
    gfx_lottie_info(handle_, addressOf(info));
    duration_ = info[0];
    fps_ = info[1];
    width_ = float(info[2]);
    height_ = float(info[3]);
  }
  // This runs after the members of a derived class are gone: a ManagedAnimation frees its asset
  // buffers first, and only then is the player's handle released.
  ~PlayedAnimation() override { gfx_lottie_release(handle_); }

  std::uint32_t handle() const { return handle_; }
  double duration() const { return duration_; }
  double fps() const { return fps_; }
  float width() const { return width_; }
  float height() const { return height_; }

 private:
  std::uint32_t handle_;
  double duration_ = 0, fps_ = 0;
  float width_ = 0, height_ = 0;
};

// The asset buffers a managed build adopts (they come from the module's allocator): freed with
// the animation, or at once when nothing is built. The names are copied; the arrays stay the
// caller's.
class AdoptedAssets {
 public:
  AdoptedAssets() = default;
  explicit AdoptedAssets(std::span<const media::lottie::LottieAsset> assets) {
    // All names are copied before the first view is made. names_ has stopped growing by then, so
    // no later insertion can move a string that a view was built from.
    names_.reserve(assets.size());
    for (const auto& asset : assets) names_.emplace_back(asset.name);
    for (size_t i = 0; i < assets.size(); ++i) views_.push_back({names_[i], assets[i].data, assets[i].size});
  }
  // A copy would hold the same data pointers, and both destructors would free them. The object is
  // passed on by unique_ptr instead.
  AdoptedAssets(const AdoptedAssets&) = delete;
  AdoptedAssets& operator=(const AdoptedAssets&) = delete;
  ~AdoptedAssets() {
    // Two assets may name the same buffer. The set lets each address through once: for data
    // pointers A, A, B it frees A and B, and the second A is skipped because the insertion fails.
    // Null pointers are passed over.
    std::unordered_set<const std::uint8_t*> freed;
    for (const auto& asset : views_)
      if (asset.data && freed.insert(asset.data).second) std::free(const_cast<std::uint8_t*>(asset.data));
  }
  std::span<const media::lottie::LottieAsset> views() const { return views_; }

 private:
  std::vector<std::string> names_;
  std::vector<media::lottie::LottieAsset> views_;
};

// The kind of animation that keeps its assets. assets() follows assets_ without a check, so the
// constructor must be given a non-null pointer, as makeManagedAnimation does.
class ManagedAnimation final : public PlayedAnimation {
 public:
  ManagedAnimation(std::uint32_t handle, std::unique_ptr<AdoptedAssets> assets)
      : PlayedAnimation(handle), assets_(std::move(assets)) {}
  std::span<const media::lottie::LottieAsset> assets() const { return assets_->views(); }

 private:
  std::unique_ptr<AdoptedAssets> assets_;
};
// A type of its own, with nothing added, so that it can be registered as a separate script class
// whose seeks take no rectangle.
class Animation final : public PlayedAnimation {
  using PlayedAnimation::PlayedAnimation;
};

// Builds through the native player: null while the text needs absent text data and for
// documents the player refuses. The assets were read from valid arrays by the caller.
std::uint32_t buildAnimation(const std::string& json, std::span<const media::lottie::LottieAsset> assets,
                             std::uint32_t count, std::uint32_t names, std::uint32_t datas, std::uint32_t sizes,
                             const std::string& prefix, std::int32_t mode) {
  // Without an installed table nothing is built, and the text walk is not run either. Callers read
  // the 0 as "no animation".
  if (!skottieInstalled()) return 0;
  ModuleDemandServices services;
  // Any non-zero answer from the walk stops the build, be it text data to load first or a document
  // that could not be answered for.
  if (media::lottie::skottieTextData(json, assets, services) != 0) return 0;
  // Nine 32-bit words whose order is the contract with the player: document address and length,
  // asset count, the three array addresses, prefix address and length, then the mode. A plain
  // build sends count 0. The words only point at json and prefix, so both strings must outlive the
  // call below.
  alignas(4) const std::uint32_t request[9] = {addressOf(json.data()), std::uint32_t(json.size()),
                                               mode == media::lottie::kBuildPlain ? 0 : count, names, datas, sizes,
                                               addressOf(prefix.data()), std::uint32_t(prefix.size()),
                                               std::uint32_t(mode)};
  return gfx_lottie_make(addressOf(request));
}

// Bytes the provider keeps as codec bytes of the given length, taken into the module.
std::vector<std::uint8_t> takeCodecBytes(std::uint32_t bytes, std::uint32_t length) {
  // A 0 handle means there is nothing to take or release.
  if (bytes == 0) return {};
  std::vector<std::uint8_t> out(length);
  // With no bytes to copy, the handle is released directly instead of being taken, so that it is
  // not left held.
  if (length == 0) {
    gfx_codec_release(bytes);
    return out;
  }
  // A failed take gives an empty vector rather than one full of zeros, so callers see the same
  // result as for a missing value.
  if (gfx_codec_take(bytes, addressOf(out.data()), length) == 0) out.clear();
  return out;
}

template <class A>
std::string version(A& animation) {
  alignas(4) std::uint32_t length = 0;
  const std::vector<std::uint8_t> bytes = takeCodecBytes(gfx_lottie_version(animation.handle(), addressOf(&length)), length);
  return std::string(bytes.begin(), bytes.end());
}
template <class A>
double duration(A& animation) { return animation.duration(); }
template <class A>
double fps(A& animation) { return animation.fps(); }
template <class A>
void size(A& animation, std::uint32_t out) {
  // The caller must provide room for two floats, 8 bytes: width first, then height.
  float* at = drawing::memoryAt<float>(out, "Animation._size: no size address");
  at[0] = animation.width();
  at[1] = animation.height();
}
template <class A>
void render(A& animation, gfx::Canvas& canvas, std::uint32_t rect) {
  // The rectangle is copied to a local, and its address is handed on. Both lambdas below capture
  // by reference, so they have to run before this function returns.
  const gfx::Rect destination = drawing::rectAt(rect, "Animation._render: no rectangle");
  drawOnLiveCanvas(canvas, [&](gfx::Canvas& live) {
    // The player makes the frame as a device image, drawn by its handle: no copy through module memory.
    media::lottie::drawFrameFitted(live, animation.width(), animation.height(), &destination,
                                   [&](int w, int h) -> gfx::Ref<gfx::Image> {
                                     // The image handle belongs to this lambda until
                                     // adoptNativeHandle. Every way out before that must release a
                                     // non-zero handle or have none to release.
                                     const std::uint32_t image =
                                         gfx_lottie_frame(animation.handle(), std::uint32_t(w), std::uint32_t(h));
                                     if (image == 0) return nullptr;
                                     gfx::Ref<gfx::Image> frame = gfx::Image::makeNative(w, h, image);
                                     // No image object exists to take the handle over, so it is
                                     // released here; otherwise the device image would be left
                                     // behind.
                                     if (!frame) {
                                       gfx_release(image);
                                       return nullptr;
                                     }
                                     // The handle passes to the image object together with the
                                     // backend it belongs to. It must not be released here any
                                     // more.
                                     frame->adoptNativeHandle(image, &rasterBackend());
                                     return frame;
                                   });
  });
}
// The third argument of gfx_lottie_seek selects how the position is read: 0 for t, 1 for a frame
// number. The last is the address for the damaged bounds, and 0 asks for none.
void seek(Animation& animation, float t) { gfx_lottie_seek(animation.handle(), double(t), 0, 0); }
void seekFrame(Animation& animation, double frame) { gfx_lottie_seek(animation.handle(), frame, 1, 0); }
// The rectangle address goes to the player as it came, so 0 makes this the same call as the plain
// seek.
void managedSeek(ManagedAnimation& animation, float t, std::uint32_t rect) {
  gfx_lottie_seek(animation.handle(), double(t), 0, rect);
}
void managedSeekFrame(ManagedAnimation& animation, double frame, std::uint32_t rect) {
  gfx_lottie_seek(animation.handle(), frame, 1, rect);
}

enum class InputState : std::int32_t { Down = 0, Up = 1, Move = 2, Right = 3, Left = 4 };
// Apart from None, each value is a single bit, so keys can be combined in one number: Shift with
// Command is 1 + 8 = 9. A new key needs the next free bit, 32.
enum class ModifierKey : std::int32_t { None = 0, Shift = 1, Control = 2, Option = 4, Command = 8, FirstPress = 16 };
// The numbers jump from 1 to 5. They are set explicitly, so a value added in between must not
// shift the ones after it.
enum class VerticalTextAlign : std::uint8_t { Top = 0, TopBaseline = 1, VisualTop = 5, VisualCenter = 6, VisualBottom = 7 };
enum class ResizePolicy : std::uint8_t { None = 0, ScaleToFit = 1, DownscaleToFit = 2 };

// The script record for slot text. Each field is also listed by name in registerLottieList, so a
// field added here reaches scripts only when it is added there too. The three address fields are
// registered with a leading underscore and start as 0.
struct SlottableTextProperty {
  bind::Value typeface;
  std::string text;
  float textSize = 0, minTextSize = 0, maxTextSize = 0, strokeWidth = 0, lineHeight = 0, lineShift = 0, ascent = 0;
  std::int32_t maxLines = 0, horizAlign = 0;
  VerticalTextAlign vertAlign = VerticalTextAlign::Top;
  std::int32_t strokeJoin = 0, direction = 0, linebreak = 0;
  ResizePolicy resize = ResizePolicy::None;
  std::uint32_t fillColorPtr = 0, strokeColorPtr = 0, boundingBoxPtr = 0;
};

// "_tarvoGifEncodedDemand": 2 for bytes beginning "GIF8" while no GIF table is installed.
std::int32_t gifEncodedDemand(bind::Value value) {
  // At most four bytes are fetched, so a large value is not copied into the module just to look at
  // its start. A shorter value leaves zeros in the rest of head. Bytes starting "GIF89a" give 2
  // without a GIF table and 0 with one.
  std::uint8_t head[4] = {};
  const std::uint32_t length = tarvo_bind_value_bytes(value.handle(), head, 4);
  return !gifInstalled() && media::looksLikeGif(head, length) ? kLoadFirst : kNothingNeeded;
}

// The property kinds of the script lists, as the provider numbers them.
constexpr std::uint32_t kColorProps = 0, kOpacityProps = 1, kTransformProps = 3, kMarkers = 4;

// Reads the provider's packed property records: a u32 byte count and the key, then the value.
class RecordReader {
 public:
  // The reader owns its bytes. Views returned by key() point into them and are valid only as long
  // as the reader lives.
  explicit RecordReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool more() const { return at_ < bytes_.size(); }
  std::string_view key() {
    const std::uint32_t length = read<std::uint32_t>();
    // The length is compared with what remains, not added to at_, so a huge length cannot wrap
    // round. With 10 bytes and at_ at 4, 6 remain: a key of 6 is accepted and one of 7 fails.
    if (length > bytes_.size() - at_) return fail();
    const std::string_view out(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return out;
  }
  template <class T>
  T read() {
    T value{};
    // A value that does not fit reads as zero and moves the reader to the end. Reads after that
    // give zero as well, so a record cut short is completed with zeros instead of running past the
    // buffer.
    if (sizeof(T) > bytes_.size() - at_) {
      fail();
      return value;
    }
    // The records are packed, so a value can start at any offset: after a three-byte key it starts
    // at 7. Copying the bytes avoids an unaligned read.
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

 private:
  std::string_view fail() {
    // Jumping to the end makes more() false, which is what ends the counting loop on damaged data.
    at_ = bytes_.size();
    return {};
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// One list of properties (or the markers) as script objects; each record is written by
// `each` into the block after the list is counted.
template <class Each>
bind::Value propertyList(ManagedAnimation& animation, std::uint32_t kind, Each&& each) {
  alignas(4) std::uint32_t length = 0;
  std::vector<std::uint8_t> bytes = takeCodecBytes(gfx_lottie_properties(animation.handle(), kind, addressOf(&length)), length);
  // The array needs its length before its first element, so the records are walked twice. The
  // first walk passes a null block and only counts. For colours with three-byte keys a record
  // takes 4 + 3 + 4 = 11 bytes, so 22 bytes count as 2.
  std::uint32_t count = 0;
  for (RecordReader counting(bytes); counting.more(); ++count) each(counting, nullptr);
  bind::ValueBlock block;
  block.array(count);
  // A fresh reader starts again at the first record. The counting reader worked on a copy, so the
  // bytes can be moved now. `each` must consume the same bytes with a block as without one, or the
  // two walks disagree.
  RecordReader reader(std::move(bytes));
  for (std::uint32_t i = 0; i < count; ++i) each(reader, &block);
  return block.take();
}

// Writes a point as an ordinary two-number array. The block must be waiting for a value, as it is
// right after key().
void pair(bind::ValueBlock& block, float x, float y) { block.array(2).number(x).number(y); }

bind::Value colorProps(ManagedAnimation& animation) {
  return propertyList(animation, kColorProps, [](RecordReader& r, bind::ValueBlock* block) {
    // Key and value are read in separate statements because their order is the record's layout.
    // Both are read even when block is null, so that the counting walk moves on.
    const std::string_view key = r.key();
    const auto argb = r.read<std::uint32_t>();
    if (block) block->object(2).key("key").string(key).key("value").number(argb);
  });
}
bind::Value opacityProps(ManagedAnimation& animation) {
  return propertyList(animation, kOpacityProps, [](RecordReader& r, bind::ValueBlock* block) {
    const std::string_view key = r.key();
    const auto opacity = r.read<float>();
    if (block) block->object(2).key("key").string(key).key("value").number(opacity);
  });
}
bind::Value transformProps(ManagedAnimation& animation) {
  return propertyList(animation, kTransformProps, [](RecordReader& r, bind::ValueBlock* block) {
    const std::string_view key = r.key();
    // The nine floats are anchor x and y, position x and y, scale x and y, rotation, skew and skew
    // axis. They are read before the null check; a counting walk that skipped these 36 bytes would
    // take them for the next record.
    float v[9];
    for (float& value : v) value = r.read<float>();
    if (!block) return;
    // The 6 has to match the keys written below: three points and three single numbers.
    block->object(2).key("key").string(key).key("value").object(6);
    pair(block->key("anchor"), v[0], v[1]);
    pair(block->key("position"), v[2], v[3]);
    pair(block->key("scale"), v[4], v[5]);
    block->key("rotation").number(v[6]).key("skew").number(v[7]).key("skew_axis").number(v[8]);
  });
}
bind::Value markers(ManagedAnimation& animation) {
  return propertyList(animation, kMarkers, [](RecordReader& r, bind::ValueBlock* block) {
    const std::string_view name = r.key();
    // The two reads happen from left to right, since each declarator is complete before the next.
    // So t0 gets the first 8 bytes after the name and t1 the next 8.
    const auto t0 = r.read<double>(), t1 = r.read<double>();
    if (block) block->object(3).key("name").string(name).key("t0").number(t0).key("t1").number(t1);
  });
}

// The key is sent as an address and a length, with no need for a terminator. True means the player
// answered non-zero; the values must stay readable until the call returns.
bool setProperty(ManagedAnimation& animation, std::uint32_t kind, const std::string& key, std::uint32_t values) {
  return gfx_lottie_set(animation.handle(), kind, addressOf(key.data()), std::uint32_t(key.size()), values) != 0;
}
bool setColor(ManagedAnimation& animation, std::string key, std::uint32_t color) {
  // Called only for its check of the address; the pointer is not used, because the player reads
  // the colour by address itself.
  drawing::memoryAt<float>(color, "ManagedAnimation._setColor: no colour address");
  return setProperty(animation, kColorProps, key, color);
}
bool setOpacity(ManagedAnimation& animation, std::string key, float opacity) {
  // The script passes a number, but the player reads values by address, so the number gets a place
  // on the stack for the length of the call.
  alignas(4) float value = opacity;
  return setProperty(animation, kOpacityProps, key, addressOf(&value));
}
bool setTransform(ManagedAnimation& animation, std::string key, std::uint32_t values) {
  drawing::memoryAt<float>(values, "ManagedAnimation._setTransform: no transform address");
  return setProperty(animation, kTransformProps, key, values);
}

// What the player cannot do: it has no text layers, no slots and no text editor. Each answers
// as the missing case does: null lists and values, false from setters, the absent records.
bind::Value null() { return bind::ValueBlock().undefined().take(); }
bind::Value noTextProps(ManagedAnimation&) { return null(); }
bind::Value noSlotInfo(ManagedAnimation&) { return null(); }
bool noText(ManagedAnimation&, std::string, std::string, float) { return false; }
// All four floats are set to -1, the record that stands for an absent colour. The output is always
// written, so a script never reads stale memory as a colour.
void absentColorSlot(ManagedAnimation&, std::string, std::uint32_t out) {
  float* at = drawing::memoryAt<float>(out, "ManagedAnimation._getColorSlot: no colour address");
  for (int i = 0; i < 4; ++i) at[i] = -1;
}
// Needs room for three floats. The point is 0, 0 and the third float, -1, marks it as absent,
// which tells it from a real slot at the origin.
void absentVec2Slot(ManagedAnimation&, std::string, std::uint32_t out) {
  float* at = drawing::memoryAt<float>(out, "ManagedAnimation._getVec2Slot: no vector address");
  at[0] = 0;
  at[1] = 0;
  at[2] = -1;
}
// Bound to both the colour and the vector slot setter, which take the same arguments.
bool noSlotSet(ManagedAnimation&, std::string, std::uint32_t) { return false; }
bind::Value noScalarSlot(ManagedAnimation&, std::string) { return null(); }
bool noScalarSet(ManagedAnimation&, std::string, float) { return false; }
bind::Value noTextSlot(ManagedAnimation&, std::string) { return null(); }
bool noTextSlotSet(ManagedAnimation&, std::string, bind::Value) { return false; }
bool noImageSlotSet(ManagedAnimation&, std::string, std::string) { return false; }
// An empty layer id leaves no editor attached, which succeeds; no text layer can be named.
bool attachEditor(ManagedAnimation&, std::string id, std::int32_t) { return id.empty(); }
void enableEditor(ManagedAnimation&, bool) {}
bool noEditorKey(ManagedAnimation&, std::string) { return false; }
bool noEditorPointer(ManagedAnimation&, float, float, std::int32_t, std::int32_t) { return false; }
void setEditorCursorWeight(ManagedAnimation&, float) {}

// A demand walk (text data or GIF) over a document and borrowed assets.
std::int32_t runDemand(std::string_view json, std::span<const media::lottie::LottieAsset> assets, std::int32_t mode) {
  // The services object lives only for this walk. Any mode other than the text data one is handled
  // as the GIF walk, and that one is skipped when a GIF table is already installed.
  ModuleDemandServices services;
  if (mode == media::lottie::kTextDataDemandMode) return media::lottie::skottieTextData(json, assets, services);
  return services.gifReady() ? kNothingNeeded : media::lottie::gifDemand(json, assets, services);
}

// A value handle held once, taken over.
bind::Value held(std::uint32_t handle) {
  // The new value takes its own reference before the incoming one is dropped. A handle held once
  // goes from 1 to 2 and back to 1; in the other order it could reach 0 and be gone before it was
  // shared.
  bind::Value value = bind::Value::share(handle);
  if (handle) tarvo_bind_value_decref(handle);
  return value;
}

// The text of a script string value, or nothing.
std::optional<std::string> stringOf(const bind::Value& value) {
  // The encoded block is a u32 size, a tag byte (2 for a string), a u32 length and the text. The
  // size counts what follows it: "abc" has size 1 + 4 + 3 = 8.
  std::uint8_t* block = tarvo_bind_value_encode(value.handle());
  if (!block) return std::nullopt;
  std::uint32_t size = 0, length = 0;
  std::memcpy(&size, block, 4);
  std::optional<std::string> out;
  // At least 5 bytes are required first, for the tag and the length, so size - 5 below cannot
  // wrap. The text must then fit in the rest; for "abc" that is 3 <= 3.
  if (size >= 5 && block[4] == 2) {
    std::memcpy(&length, block + 5, 4);
    if (length <= size - 5) out.emplace(reinterpret_cast<const char*>(block + 9), length);
  }
  // The block is the caller's to free, and every path that received one comes through here.
  std::free(block);
  return out;
}

// The assets of a script object: its keys (as the global Object's `keys` lists them) name byte
// values, copied into the module. Undefined and null have none.
std::int32_t runAssetObjectDemand(const std::string& json, const bind::Value& assets, std::int32_t mode) {
  if (!skottieInstalled()) return kCannotAnswer;
  const bind::Value keys = held(tarvo_bind_value_keys(assets.handle()));
  const std::uint32_t count = tarvo_bind_value_length(keys.handle());
  std::vector<std::string> names;
  std::vector<std::vector<std::uint8_t>> datas;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A key that is not a string is skipped whole. Name and bytes are pushed together at the end
    // of the loop, so index i means the same asset in both vectors.
    std::optional<std::string> name = stringOf(held(tarvo_bind_value_element(keys.handle(), i)));
    if (!name) continue;
    const bind::Value member = held(tarvo_bind_value_member(assets.handle(), name->c_str()));
    // The first call has no buffer and only returns the length; the second copies the bytes into a
    // vector of that size.
    std::vector<std::uint8_t> bytes(tarvo_bind_value_bytes(member.handle(), nullptr, 0));
    tarvo_bind_value_bytes(member.handle(), bytes.data(), std::uint32_t(bytes.size()));
    names.push_back(std::move(*name));
    datas.push_back(std::move(bytes));
  }
  // The views borrow from names and datas, so they are made only when neither vector will grow
  // again. Both stay alive until the walk below returns.
  std::vector<media::lottie::LottieAsset> views;
  for (std::size_t i = 0; i < names.size(); ++i) views.push_back({names[i], datas[i].data(), datas[i].size()});
  return runDemand(json, views, mode);
}

// The raw-array passes: asset arrays that are not valid cannot be answered for.
std::int32_t runRawDemand(const std::string& json, std::uint32_t count, std::uint32_t names, std::uint32_t datas,
                          std::uint32_t sizes, std::int32_t mode) {
  std::vector<media::lottie::LottieAsset> assets;
  // The buffers are only borrowed for this walk and stay the caller's, unlike in
  // makeManagedAnimation, which adopts them.
  if (media::lottie::readAssetArrays(media::moduleMemory(), count, names, datas, sizes, assets) != 0)
    return kCannotAnswer;
  return runDemand(json, assets, mode);
}

std::int32_t skottieGifDemand(std::string json, bind::Value assets) {
  // Tested first, so an installed GIF table gives 0 even when there is no Lottie table; the other
  // order would give 1.
  if (gifInstalled()) return kNothingNeeded;
  return runAssetObjectDemand(json, assets, media::lottie::kGifDemandMode);
}
std::int32_t skottieRawGifDemand(std::string json, std::uint32_t count, std::uint32_t names, std::uint32_t datas,
                                 std::uint32_t sizes) {
  if (gifInstalled()) return kNothingNeeded;
  // runRawDemand does not look at the Lottie table itself, so it has to be checked here.
  if (!skottieInstalled()) return kCannotAnswer;
  return runRawDemand(json, count, names, datas, sizes, media::lottie::kGifDemandMode);
}
// A first pass over the document alone; when it needs nothing and the document names external
// animations or escapes characters, a second pass with the assets.
std::int32_t skottieTextDemand(std::string json, bind::Value assets) {
  // Here a missing Lottie table gives 0, not the 1 of the GIF demands. Registered text data also
  // ends the matter without a walk.
  if (!skottieInstalled() || textDataRegistered()) return kNothingNeeded;
  const std::int32_t first = runDemand(json, {}, media::lottie::kTextDataDemandMode);
  if (first != kNothingNeeded) return first;
  // The second search looks for a backslash followed by u. A document with neither mark is settled
  // by the first pass, and its assets are not copied into the module at all.
  if (json.find("__") == std::string::npos && json.find("\\u") == std::string::npos) return first;
  return runAssetObjectDemand(json, assets, media::lottie::kTextDataDemandMode);
}
std::int32_t skottieRawTextDemand(std::string json, std::uint32_t count, std::uint32_t names, std::uint32_t datas,
                                  std::uint32_t sizes) {
  if (!skottieInstalled() || textDataRegistered()) return kNothingNeeded;
  return runRawDemand(json, count, names, datas, sizes, media::lottie::kTextDataDemandMode);
}
// An image slot value: a GIF data URI, or the name of one of the animation's assets.
std::int32_t gifSlotDemand(ManagedAnimation& animation, std::string value) {
  // Reads the assets the animation has kept since it was built, so the script passes only the slot
  // value.
  ModuleDemandServices services;
  return media::lottie::gifSlotDemand(value, animation.assets(), services);
}

// The sound map and the logger are taken over and released: the player has no audio and no
// log hook. The asset buffers are adopted: kept with the animation, freed when nothing is built.
bind::Ref<ManagedAnimation> makeManagedAnimation(std::string json, std::uint32_t count, std::uint32_t names,
                                                std::uint32_t datas, std::uint32_t sizes, std::string prefix,
                                                bind::Value, bind::Value) {
  if (!skottieInstalled()) return {};
  std::vector<media::lottie::LottieAsset> assets;
  if (media::lottie::readAssetArrays(media::moduleMemory(), count, names, datas, sizes, assets) != 0) return {};
  // From here the buffers belong to `adopted`. When the build gives 0 they are freed as this
  // function returns; otherwise they move into the animation and live as long as it does.
  auto adopted = std::make_unique<AdoptedAssets>(assets);
  const std::uint32_t handle =
      buildAnimation(json, adopted->views(), count, names, datas, sizes, prefix, media::lottie::kBuildManaged);
  // adopt takes over the reference the new object starts with, so none is added. A failed build
  // gives an empty reference.
  return handle ? bind::Ref<ManagedAnimation>::adopt(new ManagedAnimation(handle, std::move(adopted)))
                : bind::Ref<ManagedAnimation>();
}
bind::Ref<Animation> makeAnimation(std::string json) {
  // A plain build has no assets and no prefix, so every array argument is 0.
  const std::uint32_t handle = buildAnimation(json, {}, 0, 0, 0, 0, {}, media::lottie::kBuildPlain);
  return handle ? bind::Ref<Animation>::adopt(new Animation(handle)) : bind::Ref<Animation>();
}

}  // namespace

void registerGifEncodedDemand() { bind::function<&gifEncodedDemand>("_tarvoGifEncodedDemand"); }
void registerSkottieGifDemand() { bind::function<&skottieGifDemand>("_tarvoSkottieGifDemand"); }
void registerSkottieRawGifDemand() { bind::function<&skottieRawGifDemand>("_tarvoSkottieRawGifDemand"); }
void registerSkottieTextDemand() { bind::function<&skottieTextDemand>("_tarvoSkottieTextDemand"); }
void registerSkottieRawTextDemand() { bind::function<&skottieRawTextDemand>("_tarvoSkottieRawTextDemand"); }

void registerLottieList() {
  bind::Class<ManagedAnimation>("ManagedAnimation")
      .method<&version<ManagedAnimation>>("version")
      .method<&duration<ManagedAnimation>>("duration")
      .method<&fps<ManagedAnimation>>("fps")
      .method<&size<ManagedAnimation>>("_size")
      .method<&render<ManagedAnimation>>("_render")
      .method<&managedSeek>("_seek")
      .method<&managedSeekFrame>("_seekFrame")
      .method<&colorProps>("getColorProps")
      .method<&opacityProps>("getOpacityProps")
      .method<&noTextProps>("getTextProps")
      .method<&transformProps>("getTransformProps")
      .method<&markers>("getMarkers")
      .method<&noSlotInfo>("getSlotInfo")
      .method<&setColor>("_setColor")
      .method<&setOpacity>("setOpacity")
      .method<&noText>("setText")
      .method<&setTransform>("_setTransform")
      .method<&absentColorSlot>("_getColorSlot")
      .method<&noSlotSet>("_setColorSlot")
      .method<&absentVec2Slot>("_getVec2Slot")
      .method<&noSlotSet>("_setVec2Slot")
      .method<&noScalarSlot>("getScalarSlot")
      .method<&noScalarSet>("setScalarSlot")
      .method<&noTextSlot>("getTextSlot")
      .method<&noTextSlotSet>("_setTextSlot")
      .method<&noImageSlotSet>("setImageSlot")
      .method<&attachEditor>("attachEditor")
      .method<&enableEditor>("enableEditor")
      .method<&noEditorKey>("dispatchEditorKey")
      .method<&noEditorPointer>("dispatchEditorPointer")
      .method<&setEditorCursorWeight>("setEditorCursorWeight");
  // Shares its first five methods with the managed class. Its seeks have no underscore, and they
  // take no rectangle address.
  bind::Class<Animation>("Animation")
      .method<&version<Animation>>("version")
      .method<&duration<Animation>>("duration")
      .method<&fps<Animation>>("fps")
      .method<&size<Animation>>("_size")
      .method<&render<Animation>>("_render")
      .method<&seek>("seek")
      .method<&seekFrame>("seekFrame");
  // Takes a ManagedAnimation, so it is registered after that class and not with the separate
  // demand functions above.
  bind::function<&gifSlotDemand>("_tarvoSkottieGifSlotDemand");
  bind::function<&makeManagedAnimation>("_MakeManagedAnimation");
  bind::function<&makeAnimation>("MakeAnimation");
  // Both constants are true whatever skottieInstalled() answers at this moment. Until a table is
  // installed the makers return an empty reference.
  bind::constant("skottie", true);
  bind::constant("managed_skottie", true);
  bind::Enum<InputState>("InputState")
      .value("Down", InputState::Down)
      .value("Up", InputState::Up)
      .value("Move", InputState::Move)
      .value("Right", InputState::Right)
      .value("Left", InputState::Left);
  bind::Enum<ModifierKey>("ModifierKey")
      .value("None", ModifierKey::None)
      .value("Shift", ModifierKey::Shift)
      .value("Control", ModifierKey::Control)
      .value("Option", ModifierKey::Option)
      .value("Command", ModifierKey::Command)
      .value("FirstPress", ModifierKey::FirstPress);
  bind::Enum<VerticalTextAlign>("VerticalTextAlign")
      .value("Top", VerticalTextAlign::Top)
      .value("TopBaseline", VerticalTextAlign::TopBaseline)
      .value("VisualTop", VerticalTextAlign::VisualTop)
      .value("VisualCenter", VerticalTextAlign::VisualCenter)
      .value("VisualBottom", VerticalTextAlign::VisualBottom);
  bind::Enum<ResizePolicy>("ResizePolicy")
      .value("None", ResizePolicy::None)
      .value("ScaleToFit", ResizePolicy::ScaleToFit)
      .value("DownscaleToFit", ResizePolicy::DownscaleToFit);
  // Each name is tied to its member by hand, so renaming a member leaves the script name as it is.
  bind::Record<SlottableTextProperty>("SlottableTextProperty")
      .field<&SlottableTextProperty::typeface>("typeface")
      .field<&SlottableTextProperty::text>("text")
      .field<&SlottableTextProperty::textSize>("textSize")
      .field<&SlottableTextProperty::minTextSize>("minTextSize")
      .field<&SlottableTextProperty::maxTextSize>("maxTextSize")
      .field<&SlottableTextProperty::strokeWidth>("strokeWidth")
      .field<&SlottableTextProperty::lineHeight>("lineHeight")
      .field<&SlottableTextProperty::lineShift>("lineShift")
      .field<&SlottableTextProperty::ascent>("ascent")
      .field<&SlottableTextProperty::maxLines>("maxLines")
      .field<&SlottableTextProperty::horizAlign>("horizAlign")
      .field<&SlottableTextProperty::vertAlign>("vertAlign")
      .field<&SlottableTextProperty::strokeJoin>("strokeJoin")
      .field<&SlottableTextProperty::direction>("direction")
      .field<&SlottableTextProperty::linebreak>("linebreak")
      .field<&SlottableTextProperty::resize>("resize")
      .field<&SlottableTextProperty::fillColorPtr>("_fillColorPtr")
      .field<&SlottableTextProperty::strokeColorPtr>("_strokeColorPtr")
      .field<&SlottableTextProperty::boundingBoxPtr>("_boundingBoxPtr");
}

}  // namespace tarvo::render
