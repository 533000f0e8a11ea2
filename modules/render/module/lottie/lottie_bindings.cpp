// The Lottie names. Every animation entry is reached through the installed Lottie table: the
// makers build through its build entry, the classes hold the object it answers and call its
// entries, and the demand functions run its demand passes. Without an installed table nothing
// is made, text questions need nothing and GIF questions cannot be answered (1).
#include "module/lottie/lottie_bindings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "gfx/canvas.h"
#include "media/lottie/lottie_demand.h"
#include "media/media_state.h"
#include "media/data/side_modules.h"
#include "media/data/text_guard.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_values.h"
#include "module/lottie/lottie_player_table.h"

namespace tarvo::render {
namespace {

using lottie_abi::entry;
using lottie_abi::installedTable;
using lottie_abi::SkottieAbiTable;

// The answers of the demand functions. The build entry uses the same numbers in its demand modes,
// so its result can be returned to the script unchanged.
constexpr std::int32_t kNothingNeeded = 0;
constexpr std::int32_t kCannotAnswer = 1;
constexpr std::int32_t kLoadFirst = 2;

// Asked afresh on each call and not cached here, so a GIF table installed between two demand
// questions changes the second answer.
bool gifInstalled() { return media::mediaState().sideModules.gifReady(); }
bool textDataRegistered() { return media::mediaState().textData.ready(); }

// Table entries take addresses as 32-bit numbers. Such a number keeps nothing alive, so whatever
// it points to has to outlive the call it is passed to.
std::uint32_t addressOf(const void* p) { return media::addressOf(p); }

// The table's object for one script object; released through the table with the last reference.
class Played : public bind::RefCounted {
 public:
  // Takes over obj: the destructor releases it, so the same number must not be wrapped in a second
  // object, or it would be released twice.
  Played(const SkottieAbiTable& table, std::uint32_t obj, std::int32_t managed)
      : table_(table), obj_(obj), managed_(managed) {}
  // The managed flag goes along because one release entry serves both kinds of animation, and the
  // number alone does not say which kind it is.
  ~Played() override { entry<lottie_abi::ReleaseEntry>(table_.releaseAnimation)(obj_, managed_); }
  const SkottieAbiTable& table() const { return table_; }
  std::uint32_t obj() const { return obj_; }
  std::int32_t managed() const { return managed_; }

 private:
  // This is a reference and not a copy. The table has to stay in place for as long as an animation
  // lives, since even the destructor calls through it.
  const SkottieAbiTable& table_;
  std::uint32_t obj_;
  // 1 for ManagedAnimation and 0 for Animation, fixed by their constructors and passed to the
  // entries that the two kinds share.
  std::int32_t managed_;
};

// A type of its own lets the compiler keep managed-only calls away from plain animations. The
// property, slot and editor entries take no managed flag, so their wrappers accept only this
// class.
class ManagedAnimation final : public Played {
 public:
  ManagedAnimation(const SkottieAbiTable& table, std::uint32_t obj) : Played(table, obj, 1) {}
};
class Animation final : public Played {
 public:
  Animation(const SkottieAbiTable& table, std::uint32_t obj) : Played(table, obj, 0) {}
};

// The build entry over a document and raw asset arrays; the demand modes answer 0, 1 or 2.
std::int32_t build(const SkottieAbiTable& table, const std::string& json, std::uint32_t count, std::uint32_t names,
                   std::uint32_t datas, std::uint32_t sizes, const std::string& prefix, std::uint32_t soundMap,
                   std::uint32_t logger, std::int32_t mode) {
  // The strings travel as address and length, so the caller must keep json and prefix alive until
  // this returns. What comes back depends on mode: an object number or 0 for the two build modes,
  // and a demand answer for the others.
  return entry<lottie_abi::BuildEntry>(table.buildManagedAnimation)(
      addressOf(json.data()), std::uint32_t(json.size()), count, names, datas, sizes, addressOf(prefix.data()),
      std::uint32_t(prefix.size()), soundMap, logger, mode);
}

std::string version(Played& a) {
  // The entry hands over a character buffer that the caller must free. A result of 0 means there
  // is no text and becomes an empty string.
  const std::uint32_t text = entry<lottie_abi::VersionEntry>(a.table().animationVersion)(a.obj(), a.managed());
  if (text == 0) return {};
  char* chars = reinterpret_cast<char*>(static_cast<std::uintptr_t>(text));
  std::string out(chars);
  // The characters were copied into out just above, so the buffer can go. It is released with
  // free, which means the table has to allocate it with the matching malloc.
  std::free(chars);
  return out;
}
// which selects the quantity: 0 asks for the duration and 1 for the frame rate, as the two callers
// below show.
double timing(Played& a, std::int32_t which) {
  return entry<lottie_abi::TimingEntry>(a.table().animationTiming)(a.obj(), a.managed(), which);
}
double duration(Played& a) { return timing(a, 0); }
double fps(Played& a) { return timing(a, 1); }
void size(Played& a, std::uint32_t out) {
  // Called only for its check of the address, and the result is dropped. It has to come first
  // because the size entry writes through out.
  drawing::memoryAt<float>(out, "Animation._size: no size address");
  entry<lottie_abi::SizeEntry>(a.table().animationSize)(a.obj(), a.managed(), out);
}
void render(Played& a, gfx::Canvas& canvas, std::uint32_t rect) {
  // The rectangle is read into a local before drawing starts, and the entry receives the address
  // of that local, not the script's address.
  const gfx::Rect destination = drawing::rectAt(rect, "Animation._render: no rectangle");
  // The entry must be given the canvas that the callback receives, not the one passed in. The
  // callback holds destination by reference, so it has to run before render returns.
  drawOnLiveCanvas(canvas, [&](gfx::Canvas& live) {
    entry<lottie_abi::RenderEntry>(a.table().renderAnimation)(a.obj(), a.managed(), addressOf(&live),
                                                              addressOf(&destination));
  });
}
// Shared by the four seek methods. byFrame says how t is read: 0 for the seek methods and 1 for
// the frame methods. A rect of 0 means the caller wants no rectangle back, so only a nonzero
// address is checked.
void seekTo(Played& a, double t, std::int32_t byFrame, std::uint32_t rect) {
  if (rect) drawing::memoryAt<float>(rect, "ManagedAnimation._seek: rectangle outside memory");
  entry<lottie_abi::SeekEntry>(a.table().seekAnimation)(a.obj(), a.managed(), t, byFrame, rect);
}
// Plain animations have no rectangle to report through, so both of their seek methods pass 0 for
// it.
void seek(Animation& a, float t) { seekTo(a, double(t), 0, 0); }
void seekFrame(Animation& a, double frame) { seekTo(a, frame, 1, 0); }
void managedSeek(ManagedAnimation& a, float t, std::uint32_t rect) { seekTo(a, double(t), 0, rect); }
void managedSeekFrame(ManagedAnimation& a, double frame, std::uint32_t rect) { seekTo(a, frame, 1, rect); }

// A script value handle held once, taken over.
bind::Value held(std::uint32_t handle) {
  // Sharing first and releasing second matters. A handle arriving with a count of 1 goes to 2 and
  // back to 1, now owned by value; in the other order the count would reach 0 and the value could
  // be gone before it was shared. A handle of 0 has no count to drop.
  bind::Value value = bind::Value::share(handle);
  if (handle) tarvo_bind_value_decref(handle);
  return value;
}

// The entry answers a handle that the caller owns, hence held. kind picks the list, and the six
// functions below differ only in that number.
bind::Value properties(ManagedAnimation& a, std::int32_t kind) {
  return held(entry<lottie_abi::PropertiesEntry>(a.table().animationProperties)(a.obj(), kind));
}
bind::Value colorProps(ManagedAnimation& a) { return properties(a, lottie_abi::kColor); }
bind::Value opacityProps(ManagedAnimation& a) { return properties(a, lottie_abi::kOpacity); }
bind::Value textProps(ManagedAnimation& a) { return properties(a, lottie_abi::kText); }
bind::Value transformProps(ManagedAnimation& a) { return properties(a, lottie_abi::kTransform); }
bind::Value markers(ManagedAnimation& a) { return properties(a, lottie_abi::kMarkers); }
bind::Value slotInfo(ManagedAnimation& a) { return properties(a, lottie_abi::kSlotInfo); }

// values is the address of the floats that belong to kind, and text is used by setText alone. The
// result is true when the entry answers nonzero.
bool setProperty(ManagedAnimation& a, std::int32_t kind, const std::string& key, std::uint32_t values,
                 std::string_view text = {}) {
  return entry<lottie_abi::SetPropertyEntry>(a.table().setAnimationProperty)(
             a.obj(), kind, addressOf(key.data()), std::uint32_t(key.size()), values, addressOf(text.data()),
             std::uint32_t(text.size())) != 0;
}
// The colour stays in module memory and only its address is passed on, so it is checked before the
// entry reads through it.
bool setColor(ManagedAnimation& a, std::string key, std::uint32_t color) {
  drawing::memoryAt<float>(color, "ManagedAnimation._setColor: no colour address");
  return setProperty(a, lottie_abi::kColor, key, color);
}
bool setOpacity(ManagedAnimation& a, std::string key, float opacity) {
  // The entry reads its value through an address, so the number needs a place in memory. This
  // local lives until the call returns, which is long enough.
  alignas(4) float value = opacity;
  return setProperty(a, lottie_abi::kOpacity, key, addressOf(&value));
}
// Refused while the text needs text data that is not registered.
bool needsTextData(std::string_view text) {
  // The length is counted in bytes, not characters. A nonzero answer means that text data has to
  // be registered before this text can be laid out.
  return media::textLayoutRequire(reinterpret_cast<const std::uint8_t*>(text.data()), std::int32_t(text.size())) != 0;
}
bool setText(ManagedAnimation& a, std::string key, std::string text, float size) {
  // Tested before the table is called, so a refused text leaves the animation unchanged. The
  // script sees the same false as when the entry itself refuses the property.
  if (needsTextData(text)) return false;
  alignas(4) float value = size;
  return setProperty(a, lottie_abi::kText, key, addressOf(&value), text);
}
bool setTransform(ManagedAnimation& a, std::string key, std::uint32_t values) {
  drawing::memoryAt<float>(values, "ManagedAnimation._setTransform: no transform address");
  return setProperty(a, lottie_abi::kTransform, key, values);
}

// The meaning of the result depends on op: a success flag for the setters, an owned value handle
// for getScalarSlot and getTextSlot, and a demand answer for gifSlotDemand. Unlike id, text is
// passed as the address of the std::string object itself, without a length, so both sides must
// agree on the layout of std::string. It is null when an op has no text.
std::uint32_t slot(ManagedAnimation& a, std::int32_t op, const std::string& id, std::uint32_t values,
                   const std::string* text = nullptr) {
  return entry<lottie_abi::SlotEntry>(a.table().animationSlot)(a.obj(), op, addressOf(id.data()),
                                                               std::uint32_t(id.size()), values, addressOf(text));
}
// A slot op over a record at an address that must lie in module memory.
std::uint32_t slotRecord(ManagedAnimation& a, std::int32_t op, const std::string& id, std::uint32_t address,
                         const char* missing) {
  drawing::memoryAt<float>(address, missing);
  return slot(a, op, id, address);
}
// The colour is written through out and the entry's own answer is dropped, so the script gets no
// return value from this call.
void getColorSlot(ManagedAnimation& a, std::string id, std::uint32_t out) {
  slotRecord(a, lottie_abi::kGetColorSlot, id, out, "ManagedAnimation._getColorSlot: no colour address");
}
bool setColorSlot(ManagedAnimation& a, std::string id, std::uint32_t color) {
  return slotRecord(a, lottie_abi::kSetColorSlot, id, color, "ManagedAnimation._setColorSlot: no colour address") != 0;
}
void getVec2Slot(ManagedAnimation& a, std::string id, std::uint32_t out) {
  slotRecord(a, lottie_abi::kGetVec2Slot, id, out, "ManagedAnimation._getVec2Slot: no vector address");
}
bool setVec2Slot(ManagedAnimation& a, std::string id, std::uint32_t vec) {
  return slotRecord(a, lottie_abi::kSetVec2Slot, id, vec, "ManagedAnimation._setVec2Slot: no vector address") != 0;
}
// The result is a value handle and not an address, so it goes through held to be released with the
// last holder. No record is involved, hence the 0 for values.
bind::Value getScalarSlot(ManagedAnimation& a, std::string id) {
  return held(slot(a, lottie_abi::kGetScalarSlot, id, 0));
}
bool setScalarSlot(ManagedAnimation& a, std::string id, float value) {
  // Given a place in memory for the length of the call, because the slot entry takes values by
  // address.
  alignas(4) float v = value;
  return slot(a, lottie_abi::kSetScalarSlot, id, addressOf(&v)) != 0;
}
bind::Value getTextSlot(ManagedAnimation& a, std::string id) { return held(slot(a, lottie_abi::kGetTextSlot, id, 0)); }
// The text property record is read by the table only where it keeps slots; this player keeps none.
bool setTextSlot(ManagedAnimation& a, std::string id, bind::Value) {
  return slot(a, lottie_abi::kSetTextSlot, id, 0) != 0;
}
bool setImageSlot(ManagedAnimation& a, std::string id, std::string name) {
  // name is this function's own copy, so the address of the string object stays valid until the
  // entry returns.
  return slot(a, lottie_abi::kSetImageSlot, id, 0, &name) != 0;
}

// One entry serves all editor operations with a common set of arguments. Each wrapper below fills
// the ones its op needs and passes empty text or zeros for the rest, so a new op has to choose its
// places here and in the table alike.
std::int32_t editor(ManagedAnimation& a, std::int32_t op, std::string_view text, float x, float y, std::int32_t i,
                    std::int32_t j) {
  return entry<lottie_abi::EditorEntry>(a.table().animationEditor)(a.obj(), op, addressOf(text.data()),
                                                                   std::uint32_t(text.size()), x, y, i, j);
}
bool attachEditor(ManagedAnimation& a, std::string id, std::int32_t index) {
  // The index travels in i, and the id takes the place of the text.
  return editor(a, lottie_abi::kAttach, id, 0, 0, index, 0) != 0;
}
void enableEditor(ManagedAnimation& a, bool on) { editor(a, lottie_abi::kEnable, {}, 0, 0, on ? 1 : 0, 0); }
bool dispatchEditorKey(ManagedAnimation& a, std::string key) {
  // The same guard as in setText: a key whose text needs unregistered text data never reaches the
  // editor, and the script gets false.
  if (needsTextData(key)) return false;
  return editor(a, lottie_abi::kKey, key, 0, 0, 0, 0) != 0;
}
bool dispatchEditorPointer(ManagedAnimation& a, float x, float y, std::int32_t state, std::int32_t modifier) {
  // state and modifier go through as plain integers in i and j, with no check here against the
  // enumerations below.
  return editor(a, lottie_abi::kPointer, {}, x, y, state, modifier) != 0;
}
void setEditorCursorWeight(ManagedAnimation& a, float weight) {
  // The weight travels in x, the first of the two float arguments.
  editor(a, lottie_abi::kCursorWeight, {}, weight, 0, 0, 0);
}

// Methods by class (the bindings take the class's own object).
std::string managedVersion(ManagedAnimation& a) { return version(a); }
double managedDuration(ManagedAnimation& a) { return duration(a); }
double managedFps(ManagedAnimation& a) { return fps(a); }
void managedSize(ManagedAnimation& a, std::uint32_t out) { size(a, out); }
void managedRender(ManagedAnimation& a, gfx::Canvas& canvas, std::uint32_t rect) { render(a, canvas, rect); }
std::string plainVersion(Animation& a) { return version(a); }
double plainDuration(Animation& a) { return duration(a); }
double plainFps(Animation& a) { return fps(a); }
void plainSize(Animation& a, std::uint32_t out) { size(a, out); }
void plainRender(Animation& a, gfx::Canvas& canvas, std::uint32_t rect) { render(a, canvas, rect); }

enum class InputState : std::int32_t { Down = 0, Up = 1, Move = 2, Right = 3, Left = 4 };
// Each nonzero value is a bit of its own, so several keys fit in one number: Shift with Command is
// 1 + 8 = 9.
enum class ModifierKey : std::int32_t { None = 0, Shift = 1, Control = 2, Option = 4, Command = 8, FirstPress = 16 };
// The values jump from 1 to 5, so they cannot serve as an index into the list of names. The
// underlying type is one byte, unlike the two enumerations above.
enum class VerticalTextAlign : std::uint8_t {
  Top = 0,
  TopBaseline = 1,
  VisualTop = 5,
  VisualCenter = 6,
  VisualBottom = 7
};
enum class ResizePolicy : std::uint8_t { None = 0, ScaleToFit = 1, DownscaleToFit = 2 };

struct SlottableTextProperty {
  // The typeface is held as a script value, so the record keeps it alive, while the three
  // addresses at its end are bare numbers that keep nothing alive.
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
  // The array starts zeroed, so a value with fewer than four bytes is compared against zeros and
  // not against whatever the stack held.
  std::uint8_t head[4] = {};
  const std::uint32_t length = tarvo_bind_value_bytes(value.handle(), head, 4);
  // With a GIF table installed the bytes do not matter, and the test stops before looking at them.
  return !gifInstalled() && media::looksLikeGif(head, length) ? kLoadFirst : kNothingNeeded;
}

// The text of a script string value, or nothing.
std::optional<std::string> stringOf(const bind::Value& value) {
  // The encoded block is a 4-byte size, then a tag byte, a 4-byte length and the characters. The
  // size counts what follows it: "abc" gives size 1 + 4 + 3 = 8, tag 2 and length 3, with the
  // characters starting at byte 9.
  std::uint8_t* block = tarvo_bind_value_encode(value.handle());
  if (!block) return std::nullopt;
  std::uint32_t size = 0, length = 0;
  std::memcpy(&size, block, 4);
  std::optional<std::string> out;
  // At least 5 bytes are needed for the tag and the length. The test also keeps size - 5 below
  // from wrapping round. Tag 2 is the one accepted as a string; others leave the result empty.
  if (size >= 5 && block[4] == 2) {
    // Copied with memcpy because the length starts at offset 5, which is not aligned for a 32-bit
    // read.
    std::memcpy(&length, block + 5, 4);
    // The claimed length must fit in what remains of the block. With size 8 a length of 3 passes
    // and 4 is refused, so nothing past the end is read.
    if (length <= size - 5) out.emplace(reinterpret_cast<const char*>(block + 9), length);
  }
  // The block belongs to the caller and is freed on both the string and the non-string path; out
  // already holds its own copy.
  std::free(block);
  return out;
}

// The demand passes over an assets object: its keys (as the global Object's `keys` lists them)
// name byte values, copied into module buffers behind the three arrays. Undefined and null have
// no assets.
std::int32_t runAssetObjectDemand(const std::string& json, const bind::Value& assets, std::int32_t mode) {
  const SkottieAbiTable* table = installedTable();
  if (!table) return kCannotAnswer;
  const bind::Value keys = held(tarvo_bind_value_keys(assets.handle()));
  const std::uint32_t count = tarvo_bind_value_length(keys.handle());
  std::vector<std::string> names;
  std::vector<std::vector<std::uint8_t>> datas;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::optional<std::string> name = stringOf(held(tarvo_bind_value_element(keys.handle(), i)));
    // A key that does not decode as a string is left out of names and datas together, so the two
    // stay matched by index.
    if (!name) continue;
    const bind::Value member = held(tarvo_bind_value_member(assets.handle(), name->c_str()));
    // Bytes are fetched in two steps: a call with no buffer answers the length, and the next one
    // fills a vector of that size.
    std::vector<std::uint8_t> bytes(tarvo_bind_value_bytes(member.handle(), nullptr, 0));
    tarvo_bind_value_bytes(member.handle(), bytes.data(), std::uint32_t(bytes.size()));
    names.push_back(std::move(*name));
    datas.push_back(std::move(bytes));
  }
  // Addresses are gathered only after names and datas have stopped growing. A push_back can move
  // the strings, and short ones keep their characters inside the string object, so an address
  // taken in the loop above could go stale.
  std::vector<std::uint32_t> nameArray, dataArray, sizeArray;
  for (std::size_t i = 0; i < names.size(); ++i) {
    nameArray.push_back(addressOf(names[i].c_str()));
    // An empty asset is passed as address 0 with size 0, so the result does not depend on what
    // data() answers for an empty vector.
    dataArray.push_back(datas[i].empty() ? 0 : addressOf(datas[i].data()));
    sizeArray.push_back(std::uint32_t(datas[i].size()));
  }
  // The count is that of the names kept, not of the keys: three keys with one skipped give 2. The
  // vectors live until build returns, which keeps the addresses good for the whole pass.
  return build(*table, json, std::uint32_t(names.size()), addressOf(nameArray.data()), addressOf(dataArray.data()),
               addressOf(sizeArray.data()), {}, 0, 0, mode);
}

std::int32_t skottieGifDemand(std::string json, bind::Value assets) {
  // Asked before the table is looked up, so with GIF support present the answer is 0 even when no
  // Lottie table is installed. Only without both does the question end in 1.
  if (gifInstalled()) return kNothingNeeded;
  return runAssetObjectDemand(json, assets, media::lottie::kGifDemandMode);
}
// The variant for assets already in module memory: the three array addresses go straight to the
// build entry, with no script values to copy.
std::int32_t skottieRawGifDemand(std::string json, std::uint32_t count, std::uint32_t names, std::uint32_t datas,
                                 std::uint32_t sizes) {
  if (gifInstalled()) return kNothingNeeded;
  const SkottieAbiTable* table = installedTable();
  if (!table) return kCannotAnswer;
  return build(*table, json, count, names, datas, sizes, {}, 0, 0, media::lottie::kGifDemandMode);
}
// A first pass over the document alone; when it needs nothing and the document names external
// animations or escapes characters, a second pass with the assets.
std::int32_t skottieTextDemand(std::string json, bind::Value assets) {
  const SkottieAbiTable* table = installedTable();
  // A missing table answers 0 here, where the GIF questions answer 1. Registered text data also
  // settles the question without a pass.
  if (!table || textDataRegistered()) return kNothingNeeded;
  // This pass carries no assets, which spares copying them out of script values when the document
  // alone already gives the answer.
  const std::int32_t first = build(*table, json, 0, 0, 0, 0, {}, 0, 0, media::lottie::kTextDataDemandMode);
  if (first != kNothingNeeded) return first;
  if (json.find("__") == std::string::npos && json.find("\\u") == std::string::npos) return first;
  return runAssetObjectDemand(json, assets, media::lottie::kTextDataDemandMode);
}
std::int32_t skottieRawTextDemand(std::string json, std::uint32_t count, std::uint32_t names, std::uint32_t datas,
                                  std::uint32_t sizes) {
  // The assets are already in memory here, so a single pass takes the document and the assets
  // together.
  const SkottieAbiTable* table = installedTable();
  if (!table || textDataRegistered()) return kNothingNeeded;
  return build(*table, json, count, names, datas, sizes, {}, 0, 0, media::lottie::kTextDataDemandMode);
}
// An image slot value: a GIF data URI, or the name of one of the animation's assets.
std::int32_t gifSlotDemand(ManagedAnimation& a, std::string value) {
  // Goes through the animation's own table, so installedTable is not consulted. The slot id is
  // empty because the question concerns the value and not a particular slot.
  return std::int32_t(slot(a, lottie_abi::kImageSlotGifDemand, {}, 0, &value));
}

// The two script values' handles are moved out of their holders and handed to the build entry,
// which keeps or releases them.
bind::Ref<ManagedAnimation> makeManagedAnimation(std::string json, std::uint32_t count, std::uint32_t names,
                                                 std::uint32_t datas, std::uint32_t sizes, std::string prefix,
                                                 bind::Value soundMap, bind::Value logger) {
  const SkottieAbiTable* table = installedTable();
  // Returning here leaves both script values in their holders, which release them on the way out.
  // Only the call below lets go of them.
  if (!table) return {};
  const std::int32_t obj = build(*table, json, count, names, datas, sizes, prefix, soundMap.release(), logger.release(),
                                 media::lottie::kBuildManaged);
  // obj is compared with 0 and not tested for being positive, because a number of 2147483648 or
  // more looks negative as a signed integer. adopt takes over the reference the new object starts
  // with, so no extra count is left behind. A failed build gives an empty reference.
  return obj ? bind::Ref<ManagedAnimation>::adopt(new ManagedAnimation(*table, std::uint32_t(obj)))
             : bind::Ref<ManagedAnimation>();
}
bind::Ref<Animation> makeAnimation(std::string json) {
  const SkottieAbiTable* table = installedTable();
  if (!table) return {};
  // A plain animation is built from the document alone: no assets, prefix, sound map or logger.
  // The object it answers must be wrapped as Animation, so that it is later released with the flag
  // 0.
  const std::int32_t obj = build(*table, json, 0, 0, 0, 0, {}, 0, 0, media::lottie::kBuildPlain);
  return obj ? bind::Ref<Animation>::adopt(new Animation(*table, std::uint32_t(obj))) : bind::Ref<Animation>();
}

}  // namespace

// Each of these five functions registers one name, and registerLottieList covers none of them. A
// caller has to run all six for scripts to see the complete set.
void registerGifEncodedDemand() { bind::function<&gifEncodedDemand>("_tarvoGifEncodedDemand"); }
void registerSkottieGifDemand() { bind::function<&skottieGifDemand>("_tarvoSkottieGifDemand"); }
void registerSkottieRawGifDemand() { bind::function<&skottieRawGifDemand>("_tarvoSkottieRawGifDemand"); }
void registerSkottieTextDemand() { bind::function<&skottieTextDemand>("_tarvoSkottieTextDemand"); }
void registerSkottieRawTextDemand() { bind::function<&skottieRawTextDemand>("_tarvoSkottieRawTextDemand"); }

// Method names with a leading underscore take raw memory addresses, apart from _setTextSlot, which
// takes a record value. The strings are what scripts call, so they must not change along with a
// C++ rename.
void registerLottieList() {
  bind::Class<ManagedAnimation>("ManagedAnimation")
      .method<&managedVersion>("version")
      .method<&managedDuration>("duration")
      .method<&managedFps>("fps")
      .method<&managedSize>("_size")
      .method<&managedRender>("_render")
      .method<&managedSeek>("_seek")
      .method<&managedSeekFrame>("_seekFrame")
      .method<&colorProps>("getColorProps")
      .method<&opacityProps>("getOpacityProps")
      .method<&textProps>("getTextProps")
      .method<&transformProps>("getTransformProps")
      .method<&markers>("getMarkers")
      .method<&slotInfo>("getSlotInfo")
      .method<&setColor>("_setColor")
      .method<&setOpacity>("setOpacity")
      .method<&setText>("setText")
      .method<&setTransform>("_setTransform")
      .method<&getColorSlot>("_getColorSlot")
      .method<&setColorSlot>("_setColorSlot")
      .method<&getVec2Slot>("_getVec2Slot")
      .method<&setVec2Slot>("_setVec2Slot")
      .method<&getScalarSlot>("getScalarSlot")
      .method<&setScalarSlot>("setScalarSlot")
      .method<&getTextSlot>("getTextSlot")
      .method<&setTextSlot>("_setTextSlot")
      .method<&setImageSlot>("setImageSlot")
      .method<&attachEditor>("attachEditor")
      .method<&enableEditor>("enableEditor")
      .method<&dispatchEditorKey>("dispatchEditorKey")
      .method<&dispatchEditorPointer>("dispatchEditorPointer")
      .method<&setEditorCursorWeight>("setEditorCursorWeight");
  // Plain animations offer only playback: no properties, slots or editor. Their seek methods go
  // without the underscore because they take no rectangle address.
  bind::Class<Animation>("Animation")
      .method<&plainVersion>("version")
      .method<&plainDuration>("duration")
      .method<&plainFps>("fps")
      .method<&plainSize>("_size")
      .method<&plainRender>("_render")
      .method<&seek>("seek")
      .method<&seekFrame>("seekFrame");
  bind::function<&gifSlotDemand>("_tarvoSkottieGifSlotDemand");
  bind::function<&makeManagedAnimation>("_MakeManagedAnimation");
  bind::function<&makeAnimation>("MakeAnimation");
  // Both constants are true whether or not a table is installed, so they do not tell a script that
  // the makers will succeed. Without a table the makers still answer null.
  bind::constant("skottie", true);
  bind::constant("managed_skottie", true);
  bind::Enum<InputState>("InputState")
      .value("Down", InputState::Down)
      .value("Up", InputState::Up)
      .value("Move", InputState::Move)
      .value("Right", InputState::Right)
      .value("Left", InputState::Left);
  // Scripts combine these values as bits, so the registered numbers must stay separate powers of
  // two, with None as 0.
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
  // The last three fields are published with a leading underscore because they hold addresses, not
  // values. Each string has to match the key scripts use for that field.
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
