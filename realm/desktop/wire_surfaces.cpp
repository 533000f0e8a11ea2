/*
 * Turns the reply to a capture request back into surfaces, keeping what can be read. An entry that
 * is no dictionary is dropped, while unreadable JSON, a short rectangle or a missing image costs
 * the surface only that part.
 */
#include "realm/desktop/wire_surfaces.h"

#include "realm/channel/message_fields.h"
#include "json/BoundedJSON.h"

namespace tarvo::realm {
namespace {

// A coordinate may arrive as a real or as an integer, so both are taken; another type counts as 0.
double number(const plist::Value& v) {
  if (auto* d = v.as<double>()) return *d;
  if (auto* i = v.as<int64_t>()) return double(*i);
  return 0;
}

// An image only when the pixels cover every row: a short buffer would otherwise be
// read past its end by whoever draws the image.
SurfaceImage imageFrom(const plist::Dictionary& entry) {
  int64_t width = integerField(entry, "w"), height = integerField(entry, "h");
  auto* pixels = plist::find<plist::Data>(entry, "pixels");
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX || !pixels) return {};
  if (uint64_t(width) * uint64_t(height) * 4 > pixels->bytes.size()) return {};
  SurfaceImage image{uint32_t(width), uint32_t(height), {}};
  image.pixels.assign(pixels->bytes.begin(), pixels->bytes.begin() + ptrdiff_t(width * height * 4));
  return image;
}

}  // namespace

std::vector<CapturedSurface> surfacesFromWire(const plist::Dictionary& reply) {
  std::vector<CapturedSurface> out;
  auto* surfaces = plist::find<plist::Array>(reply, "surfaces");
  if (!surfaces) return out;
  for (const plist::Value& value : *surfaces) {
    auto* entry = value.as<plist::Dictionary>();
    if (!entry) continue;
    CapturedSurface surface;
    auto values = tarvo::parseJSON(stringField(*entry, "json"));
    // Text that does not parse, or parses to something other than an object, leaves the values as
    // they were constructed.
    if (!values.is_discarded() && values.is_object()) surface.values = std::move(values);
    if (auto* rects = plist::find<plist::Dictionary>(*entry, "rects")) {
      for (const auto& [name, rectValue] : *rects) {
        auto* r = rectValue.as<plist::Array>();
        // A rectangle needs four numbers. With fewer its name is left out of the map, and elements
        // past the fourth are ignored.
        if (!r || r->size() < 4) continue;
        surface.rects[name] = {number((*r)[0]), number((*r)[1]), number((*r)[2]), number((*r)[3])};
      }
    }
    surface.image = imageFrom(*entry);
    out.push_back(std::move(surface));
  }
  return out;
}

}  // namespace tarvo::realm
