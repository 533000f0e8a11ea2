// What a Lottie document needs before it can be built: the text data for dictionary line
// breaking, and the GIF side module for GIF images. Both answers come from walks over the
// document and the assets it names, without building anything. Results: 0 nothing needed,
// 1 cannot answer (bad asset arrays), 2 the missing piece must be loaded first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "media/data/side_modules.h"

namespace tarvo::render::media::lottie {

// The modes of the build entry: a plain build, a managed one, the text-data and GIF demand passes.
constexpr int32_t kBuildPlain = 0;
constexpr int32_t kBuildManaged = 1;
constexpr int32_t kTextDataDemandMode = 2;
constexpr int32_t kGifDemandMode = 3;

// One named asset, borrowed from the caller.
struct LottieAsset {
  std::string_view name;
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string_view text() const { return {reinterpret_cast<const char*>(data), data ? size : 0}; }
};

// The module functions the demand walks consult.
class DemandServices {
 public:
  virtual ~DemandServices() = default;
  virtual bool textDataReady() = 0;
  virtual int32_t textDemandUtf8(const uint8_t* text, int32_t length) = 0;
  virtual int32_t textRequireUtf8(const uint8_t* text, int32_t length) = 0;
  virtual bool gifReady() = 0;
  virtual int32_t gifRequire(const uint8_t* bytes, size_t length) = 0;
};

// The text-data scan: a text string (a member "t") of the document, or of an external
// animation that a "__" precomposition layer names among the assets, that needs absent text
// data answers 2 (or whatever the require check answered first).
int32_t skottieTextData(std::string_view json, std::span<const LottieAsset> assets, DemandServices& services);

// The GIF demand of a document: 2 when an image it shows (directly or in a nested external
// animation) is GIF data while no GIF table is installed.
int32_t gifDemand(std::string_view json, std::span<const LottieAsset> assets, DemandServices& services);

// The GIF demand of an image slot value: a "data:image/…;base64," URI, or the name of an asset.
int32_t gifSlotDemand(std::string_view value, std::span<const LottieAsset> assets, DemandServices& services);

// The bytes of a "data:image/" URI with ";base64," (other prefixes when asked), or nothing.
std::optional<std::vector<uint8_t>> base64DataUri(std::string_view uri, std::string_view prefix = "data:image/");

// The first asset named exactly so, or null.
const LottieAsset* findAsset(std::span<const LottieAsset> assets, std::string_view name);

// The raw asset arrays (count, names, datas, sizes) in linear memory: 1 when they are not
// valid (checked as the GIF assets status does, nothing read beyond that), else 0 and the views.
int32_t readAssetArrays(const LinearMemory& memory, uint32_t count, uint32_t names, uint32_t datas, uint32_t sizes,
                        std::vector<LottieAsset>& out);

// The GIF demand pass over raw arrays: 0 when a GIF table is installed, 1 for bad arrays,
// else the document's GIF demand.
int32_t gifDemandPass(const LinearMemory& memory, std::string_view json, uint32_t count, uint32_t names, uint32_t datas,
                      uint32_t sizes, DemandServices& services);

// The build entry's demand passes over raw arrays: the text-data scan (kTextDataDemandMode; 0
// once the text data is registered) or the GIF pass (kGifDemandMode). A document outside memory
// or bad arrays cannot be answered (1).
int32_t demandPass(const LinearMemory& memory, int32_t mode, uint32_t json, uint32_t jsonLength, uint32_t count,
                   uint32_t names, uint32_t datas, uint32_t sizes, DemandServices& services);

}  // namespace tarvo::render::media::lottie
