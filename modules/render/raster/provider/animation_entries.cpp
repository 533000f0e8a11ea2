// The Lottie entries of the gfx_* imports: the module hands a document it has already checked
// for absent text data, and the player (librlottie) builds it, seeks it, answers its timing,
// size, version, markers and properties by key, and makes its frames as device images that the
// module draws into its canvas by handle. A stale handle or a span outside memory is a fault
// of the module and traps; a document the player refuses is an ordinary 0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "animation_objects.h"
#include "entry_memory.h"
#include "gfx_provider.h"
#include "media/lottie/lottie_frame_draw.h"
#include "media/lottie/player/lottie_entries.h"
#include "raster/module_memory.h"

namespace tarvo::render::raster {

uint32_t AnimationObjects::add(std::unique_ptr<media::lottie::LottieAnimation> animation) {
  counter_ = (counter_ + 1) & 0x0FFFFFFF;
  if (counter_ == 0) counter_ = 1;
  const uint32_t handle = 0xD0000000u | counter_;
  animations_[handle] = std::move(animation);
  return handle;
}

media::lottie::LottieAnimation* AnimationObjects::find(uint32_t handle) const {
  auto it = animations_.find(handle);
  return it == animations_.end() ? nullptr : it->second.get();
}

bool AnimationObjects::release(uint32_t handle) { return animations_.erase(handle) > 0; }

namespace {

using u32 = uint32_t;
using media::lottie::LottieAnimation;
using tarvo::raster::PixelFormat;

// The property kinds asked of the player (the script's colour, opacity, transform and marker lists).
constexpr u32 kColorProperty = 0, kOpacityProperty = 1, kTransformProperty = 3, kMarkers = 4;

// The module runs the text-data and GIF demand passes before it asks for a build, so the
// player's own checks find nothing missing.
class CheckedByTheModule final : public media::lottie::DemandServices {
 public:
  bool textDataReady() override { return true; }
  int32_t textDemandUtf8(const uint8_t*, int32_t) override { return 0; }
  int32_t textRequireUtf8(const uint8_t*, int32_t) override { return 0; }
  bool gifReady() override { return true; }
  int32_t gifRequire(const uint8_t*, size_t) override { return 0; }
};

// A span of module memory, or an empty one with the failure set.
tarvo::raster::ModuleSpan spanOrFail(GfxBinding& binding, std::string& failure, const char* entry, const char* what,
                                     u32 address, uint64_t length) {
  auto at = span(binding, address, length);
  if (!at) failure = outside(entry, what, address, length);
  return at;
}

// The animation a handle names, or null with the failure set.
LottieAnimation* animationOf(GfxBinding& binding, std::string& failure, const char* entry, u32 handle) {
  if (auto* animation = binding.animations.find(handle)) return animation;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", handle);
  failure = std::string(entry) + ": stale or foreign animation handle " + text;
  return nullptr;
}

// request: nine u32 — document address and length, asset count, names, datas and sizes
// arrays, key prefix address and length, and the mode (0 plain, 1 managed). A document the
// player refuses, or asset arrays that are not valid, give 0.
u32 lottieMake(void* b, u32 request) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto block = spanOrFail(binding, failure, "gfx_lottie_make", "request", request, 36);
    if (!block) return 0;
    u32 words[9];
    std::memcpy(words, block.data, sizeof words);
    if (words[8] != u32(media::lottie::kBuildPlain) && words[8] != u32(media::lottie::kBuildManaged)) {
      failure = "gfx_lottie_make: mode " + std::to_string(words[8]) + " is not a build";
      return 0;
    }
    const media::lottie::BuildRequest build{words[0], words[1], words[2], words[3],         words[4],
                                            words[5], words[6], words[7], int32_t(words[8])};
    CheckedByTheModule services;
    const media::LinearMemory memory{binding.memory->data, binding.memory->size};
    auto animation = media::lottie::buildAnimation(memory, build, services);
    return animation ? binding.animations.add(std::move(animation)) : 0;
  });
}

// Duration (seconds), frame rate, width and height, as four f64 at out.
u32 lottieInfo(void* b, u32 handle, u32 out) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_info", handle);
    if (!animation) return 0;
    auto at = spanOrFail(binding, failure, "gfx_lottie_info", "out block", out, 32);
    if (!at) return 0;
    const double values[4] = {animation->duration(), animation->fps(), animation->width(), animation->height()};
    std::memcpy(at.data, values, sizeof values);
    return 1;
  });
}

// The damaged bounds go to rectOut (four f32) unless it is 0; 1 when they are not empty.
u32 lottieSeek(void* b, u32 handle, double t, u32 byFrame, u32 rectOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_seek", handle);
    if (!animation) return 0;
    tarvo::raster::ModuleSpan at;
    if (rectOut != 0 && !(at = span(binding, rectOut, 16))) {
      failure = outside("gfx_lottie_seek", "rectangle", rectOut, 16);
      return 0;
    }
    const gfx::Rect damage = animation->seek(t, byFrame != 0);
    if (at) {
      const float values[4] = {damage.left, damage.top, damage.right, damage.bottom};
      std::memcpy(at.data, values, sizeof values);
    }
    return damage.isEmpty() ? 0 : 1;
  });
}

// The current frame at width × height as a device image the module draws by its handle and
// releases with gfx_release; 0 for a size beyond the largest frame side.
u32 lottieFrame(void* b, u32 handle, u32 width, u32 height) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_frame", handle);
    if (!animation) return 0;
    if (width == 0 || height == 0 || width > u32(media::lottie::kMaxFrameSide) ||
        height > u32(media::lottie::kMaxFrameSide))
      return 0;
    const std::vector<uint8_t> rgba = animation->pixels(int(width), int(height));
    return binding.device.createImage(int(width), int(height), PixelFormat::kRGBA8888, rgba.data(), size_t(width) * 4,
                                      true);
  });
}

// The properties of one kind as packed records, waiting as codec bytes (their length goes to
// lengthOut): each record is a u32 byte count and the UTF-8 key (the name for a marker), then
// kind 0 (colour) the ARGB u32, kind 1 (opacity, 0 to 100) one f32, kind 3 (transform) nine
// f32, kind 4 (marker) t0 and t1 as f64. The player has no text properties and no slots, so
// no other kind is asked.
u32 lottieProperties(void* b, u32 handle, u32 kind, u32 lengthOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_properties", handle);
    if (!animation) return 0;
    auto out = spanOrFail(binding, failure, "gfx_lottie_properties", "length", lengthOut, 4);
    if (!out) return 0;
    std::vector<uint8_t> bytes;
    auto put = [&](const void* data, size_t size) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    };
    auto key = [&](const std::string& text) {
      const u32 length = u32(text.size());
      put(&length, 4);
      put(text.data(), text.size());
    };
    switch (kind) {
      case kColorProperty:
        for (const auto& p : animation->colorProps()) key(p.key), put(&p.value, 4);
        break;
      case kOpacityProperty:
        for (const auto& p : animation->opacityProps()) key(p.key), put(&p.value, 4);
        break;
      case kTransformProperty:
        for (const auto& p : animation->transformProps()) key(p.key), put(p.value.data(), sizeof p.value);
        break;
      case kMarkers:
        for (const auto& m : animation->markers()) key(m.name), put(&m.t0, 8), put(&m.t1, 8);
        break;
      default: failure = "gfx_lottie_properties: kind " + std::to_string(kind) + " is not listed"; return 0;
    }
    const u32 length = u32(bytes.size());
    std::memcpy(out.data, &length, 4);
    return binding.codecs.storeBytes(std::move(bytes));
  });
}

// Sets every property of the kind under the key: kind 0 from a colour (four f32, 0 to 1),
// 1 from one f32 (0 to 100), 3 from nine transform f32. 1 when the key names one.
u32 lottieSet(void* b, u32 handle, u32 kind, u32 key, u32 keyLength, u32 values) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_set", handle);
    if (!animation) return 0;
    auto name = spanOrFail(binding, failure, "gfx_lottie_set", "key", key, keyLength);
    if (!name) return 0;
    const u32 count = kind == kColorProperty ? 4 : kind == kOpacityProperty ? 1 : kind == kTransformProperty ? 9 : 0;
    if (count == 0) {
      failure = "gfx_lottie_set: kind " + std::to_string(kind) + " is not listed";
      return 0;
    }
    auto at = spanOrFail(binding, failure, "gfx_lottie_set", "values", values, count * 4);
    if (!at) return 0;
    float v[9] = {};
    std::memcpy(v, at.data, count * 4);
    const std::string_view text(reinterpret_cast<const char*>(name.data), keyLength);
    if (kind == kColorProperty) return animation->setColor(text, {v[0], v[1], v[2], v[3]}) ? 1 : 0;
    if (kind == kOpacityProperty) return animation->setOpacity(text, v[0]) ? 1 : 0;
    media::lottie::TransformValues transform;
    std::copy(v, v + 9, transform.begin());
    return animation->setTransform(text, transform) ? 1 : 0;
  });
}

// The version string waits as codec bytes; its length goes to lengthOut.
u32 lottieVersion(void* b, u32 handle, u32 lengthOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_version", handle);
    if (!animation) return 0;
    auto out = spanOrFail(binding, failure, "gfx_lottie_version", "length", lengthOut, 4);
    if (!out) return 0;
    const std::string& version = animation->version();
    const u32 length = u32(version.size());
    std::memcpy(out.data, &length, 4);
    return binding.codecs.storeBytes(std::vector<uint8_t>(version.begin(), version.end()));
  });
}

void lottieRelease(void* b, u32 handle) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    if (!binding.animations.release(handle)) animationOf(binding, failure, "gfx_lottie_release", handle);
    return 0;
  });
}

}  // namespace

const std::vector<tarvo_aot::NativeImportEntry>& animationImportEntries() {
  static const std::vector<tarvo_aot::NativeImportEntry> entries = {
      {"gfx_lottie_make", "i:i", entryFunction(&lottieMake)},
      {"gfx_lottie_info", "ii:i", entryFunction(&lottieInfo)},
      {"gfx_lottie_seek", "idii:i", entryFunction(&lottieSeek)},
      {"gfx_lottie_frame", "iii:i", entryFunction(&lottieFrame)},
      {"gfx_lottie_properties", "iii:i", entryFunction(&lottieProperties)},
      {"gfx_lottie_set", "iiiii:i", entryFunction(&lottieSet)},
      {"gfx_lottie_version", "ii:i", entryFunction(&lottieVersion)},
      {"gfx_lottie_release", "i:", entryFunction(&lottieRelease)},
  };
  return entries;
}

}  // namespace tarvo::render::raster
