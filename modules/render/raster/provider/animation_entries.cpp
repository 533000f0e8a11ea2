// The Lottie entries of the gfx_* imports: the module hands a document it has already checked
// for absent text data, and the player (librlottie) builds it, seeks it, answers its timing,
// size and version, and makes its frames as premultiplied RGBA in module memory, which the
// module draws into its canvas as an image. A stale handle or a span outside memory is a fault
// of the module and traps; a document the player refuses is an ordinary 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "animation_objects.h"
#include "entry_memory.h"
#include "gfx_provider.h"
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
    auto block = span(binding, request, 36);
    if (!block) {
      failure = outside("gfx_lottie_make", "request", request, 36);
      return 0;
    }
    u32 words[9];
    std::memcpy(words, block.data, sizeof words);
    if (words[8] != u32(media::lottie::kBuildPlain) && words[8] != u32(media::lottie::kBuildManaged)) {
      failure = "gfx_lottie_make: mode " + std::to_string(words[8]) + " is not a build";
      return 0;
    }
    const media::lottie::BuildRequest build{words[0], words[1], words[2], words[3], words[4],
                                           words[5], words[6], words[7], int32_t(words[8])};
    CheckedByTheModule services;
    const media::LinearMemory memory{binding.memory->data, binding.memory->size};
    auto outcome = media::lottie::buildManagedAnimation(memory, build, services);
    return outcome.animation ? binding.animations.add(std::move(outcome.animation)) : 0;
  });
}

// Duration (seconds), frame rate, width and height, as four f64 at out.
u32 lottieInfo(void* b, u32 handle, u32 out) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_info", handle);
    if (!animation) return 0;
    auto at = span(binding, out, 32);
    if (!at) {
      failure = outside("gfx_lottie_info", "out block", out, 32);
      return 0;
    }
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

// The current frame at width × height, premultiplied RGBA, into dst (width × height × 4 bytes).
u32 lottiePixels(void* b, u32 handle, u32 width, u32 height, u32 dst) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_pixels", handle);
    if (!animation) return 0;
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return 0;
    const uint64_t length = uint64_t(width) * height * 4;
    auto at = span(binding, dst, length);
    if (!at) {
      failure = outside("gfx_lottie_pixels", "pixels", dst, length);
      return 0;
    }
    const std::vector<uint8_t> rgba = animation->pixels(int(width), int(height));
    std::memcpy(at.data, rgba.data(), rgba.size());
    return 1;
  });
}

// The version string waits as codec bytes; its length goes to lengthOut.
u32 lottieVersion(void* b, u32 handle, u32 lengthOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto* animation = animationOf(binding, failure, "gfx_lottie_version", handle);
    if (!animation) return 0;
    auto out = span(binding, lengthOut, 4);
    if (!out) {
      failure = outside("gfx_lottie_version", "length", lengthOut, 4);
      return 0;
    }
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
      {"gfx_lottie_pixels", "iiii:i", entryFunction(&lottiePixels)},
      {"gfx_lottie_version", "ii:i", entryFunction(&lottieVersion)},
      {"gfx_lottie_release", "i:", entryFunction(&lottieRelease)},
  };
  return entries;
}

}  // namespace tarvo::render::raster
