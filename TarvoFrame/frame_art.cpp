/*
 * Turns the JSON text of the frame art into plain structs and looks poses up in them.
 * decodeFrameArt limits nesting, parses, and hands the tree to art(), which descends through one
 * reader per struct. Each reader passes its own path down, and the first value that is missing,
 * mistyped or out of range ends the whole decode with a FrameArtError, so no partly filled Art
 * gets out. loadFrameArt runs the same decoder on the bundled resource, keeps the result for the
 * life of the process and aborts on such an error.
 */
#include "frame_art.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "resource_path.h"
#include "json/BoundedJSON.h"

namespace tarvo::frame {
namespace {

using nlohmann::json;

// Each reader takes the value and its location, so an error names where it is.
[[noreturn]] void fail(const std::string& at, const std::string& what) {
  // The location is quoted in front of the complaint, as in "/legacy/glyph/size" must be a number.
  throw FrameArtError("\"" + at + "\" " + what);
}

std::string child(const std::string& at, std::string_view key) { return at + "/" + std::string(key); }

const json& object(const json& j, const std::string& at) {
  if (!j.is_object()) fail(at, "must be an object");
  return j;
}

// The returned reference points into the parsed tree, so it is usable only while that tree lives.
const json& member(const json& obj, std::string_view key, const std::string& at) {
  auto it = obj.find(key);
  if (it == obj.end()) fail(child(at, key), "is missing");
  return *it;
}

// Optional members may be absent or null.
const json* optionalMember(const json& obj, std::string_view key) {
  // Folding null into absence lets callers test one pointer; a present value of the wrong type
  // still reaches its reader and fails there.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

double number(const json& j, const std::string& at) {
  if (!j.is_number()) fail(at, "must be a number");
  return j.get<double>();
}

double number(const json& obj, std::string_view key, const std::string& at) {
  return number(member(obj, key, at), child(at, key));
}

// Sane ranges. Beyond them the drawing makes odd pictures (negative sizes turn shapes inside
// out) or none at all (shadow templates and layers sized by absurd blurs, radii and clips cannot
// be allocated), so such art is as much a defect of the install tree as malformed JSON.
struct Range {
  double low, high;
  bool lowExcluded = false;  // sizes: above low, not equal to it
};
constexpr double kLongest = 4096;  // pose units: sizes, positions, margins
constexpr Range kSize{0, kLongest, true};
constexpr Range kPosition{-kLongest, kLongest};
constexpr Range kMargin{0, kLongest};
constexpr Range kTemplateLength{0, 256};   // blur, side-button radius and clip reach: they size templates and layers
constexpr Range kShadowOffset{-256, 256};  // offsets and spread
constexpr Range kUnit{0, 1};               // colour components, stop locations, fractions

std::string numberText(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string rangeText(const Range& r) {
  return r.lowExcluded ? "above " + numberText(r.low) + " and at most " + numberText(r.high)
                       : "from " + numberText(r.low) + " to " + numberText(r.high);
}

double within(double v, const Range& r, const std::string& at, const std::string& why = {}) {
  // Both tests ask whether the value is inside rather than outside, so a NaN, for which every
  // comparison is false, is rejected too.
  const bool aboveLow = r.lowExcluded ? v > r.low : v >= r.low;
  if (!aboveLow || !(v <= r.high)) fail(at, "must be " + rangeText(r) + why);
  return v;
}

double number(const json& obj, std::string_view key, const std::string& at, const Range& range) {
  return within(number(obj, key, at), range, child(at, key));
}

std::string text(const json& obj, std::string_view key, const std::string& at) {
  const json& j = member(obj, key, at);
  if (!j.is_string()) fail(child(at, key), "must be a string");
  return j.get<std::string>();
}

bool boolean(const json& obj, std::string_view key, const std::string& at) {
  const json& j = member(obj, key, at);
  if (!j.is_boolean()) fail(child(at, key), "must be true or false");
  return j.get<bool>();
}

template <typename Read>
auto arrayOf(const json& j, const std::string& at, Read read) {
  if (!j.is_array()) fail(at, "must be an array");
  // The call inside decltype is never evaluated; it only names the element type, so one template
  // serves numbers, shadows, stops and buttons.
  std::vector<decltype(read(j, at))> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) out.push_back(read(j[i], at + "/" + std::to_string(i)));
  return out;
}

template <typename Read>
auto mapOf(const json& j, const std::string& at, Read read) {
  object(j, at);
  std::map<std::string, decltype(read(j, at))> out;
  // The key becomes part of the path handed to the reader, so an error in the pose
  // "bezels:portrait" of a device "phone" is located at /devices/phone/poses/bezels:portrait and
  // below.
  for (auto it = j.begin(); it != j.end(); ++it) out.emplace(it.key(), read(it.value(), child(at, it.key())));
  return out;
}

std::vector<double> numbers(const json& j, const std::string& at, size_t least) {
  // Elements are checked before the count, so a short list holding a string reports the string
  // first. Extra numbers are accepted and kept.
  auto values = arrayOf(j, at, [](const json& v, const std::string& a) { return number(v, a); });
  if (values.size() < least) fail(at, "must hold at least " + std::to_string(least) + " numbers");
  return values;
}

// Drawing reads four colour components and four corner radii.
Color color(const json& j, const std::string& at) {
  Color c = numbers(j, at, 4);
  // Components beyond the fourth are held to 0..1 as well, although only a minimum of four is
  // demanded here.
  for (size_t i = 0; i < c.size(); ++i) within(c[i], kUnit, at + "/" + std::to_string(i));
  return c;
}

// A corner larger than half its shape's smaller side does not fit the shape.
std::vector<double> radii(const json& j, const std::string& at, double width, double height, const char* shape) {
  std::vector<double> r = numbers(j, at, 4);
  // For a 100 × 40 shape each radius may be at most 20. The caller must therefore have read and
  // checked the width and height already.
  const Range fits{0, std::min(width, height) / 2};
  const std::string why = std::string(" (half the ") + shape + "'s smaller side)";
  for (size_t i = 0; i < r.size(); ++i) within(r[i], fits, at + "/" + std::to_string(i), why);
  return r;
}

Shadow shadow(const json& j, const std::string& at) {
  object(j, at);
  // The values follow the field order of Shadow. Most are doubles, so swapping two would still
  // compile and silently change the art. Braces evaluate left to right, which also decides the
  // error reported when several members are bad.
  return {boolean(j, "inset", at),
          number(j, "x", at, kShadowOffset),
          number(j, "y", at, kShadowOffset),
          number(j, "blur", at, kTemplateLength),
          number(j, "spread", at, kShadowOffset),
          color(member(j, "color", at), child(at, "color"))};
}

std::vector<Shadow> shadows(const json& j, const std::string& at) { return arrayOf(j, at, shadow); }

Edges edges(const json& j, const std::string& at) {
  object(j, at);
  // The order is top, right, bottom, left, matching Edges; all four are required, even when zero.
  return {number(j, "top", at, kTemplateLength), number(j, "right", at, kTemplateLength),
          number(j, "bottom", at, kTemplateLength), number(j, "left", at, kTemplateLength)};
}

Stop stop(const json& j, const std::string& at) {
  object(j, at);
  Color c = color(member(j, "color", at), child(at, "color"));
  // Gradients read exactly four components per stop from one concatenated list.
  if (c.size() != 4) fail(child(at, "color"), "must hold exactly 4 numbers");
  return {std::move(c), number(j, "at", at, kUnit)};
}

std::vector<Stop> stops(const json& obj, const std::string& at) {
  return arrayOf(member(obj, "stops", at), child(at, "stops"), stop);
}

Reserve reserve(const json& j, const std::string& at) {
  object(j, at);
  return {number(j, "leftPad", at, kMargin), number(j, "rightPad", at, kMargin), number(j, "topPad", at, kMargin),
          number(j, "bottomPad", at, kMargin)};
}

SideButtonArt sideButton(const json& j, const std::string& at) {
  object(j, at);
  SideButtonArt s;
  s.color = color(member(j, "color", at), child(at, "color"));
  s.radius = number(j, "radius", at, kTemplateLength);
  // Zero is excluded, while hoverMs below may be zero.
  s.hoverGrowth = number(j, "hoverGrowth", at, Range{0, 8, true});
  s.hoverMs = number(j, "hoverMs", at, Range{0, 60000});
  const json& pad = object(member(j, "hitPad", at), child(at, "hitPad"));
  s.hitPad = {number(pad, "outward", child(at, "hitPad"), kMargin), number(pad, "along", child(at, "hitPad"), kMargin)};
  // Both maps accept any keys: neither an unknown key nor a missing one is noticed while decoding,
  // only the values are checked.
  s.shadow = mapOf(member(j, "shadow", at), child(at, "shadow"), shadows);
  s.clip = mapOf(member(j, "clip", at), child(at, "clip"), edges);
  return s;
}

LegacyArt legacy(const json& j, const std::string& at) {
  object(j, at);
  LegacyArt l;
  std::string bodyAt = child(at, "body");
  const json& body = object(member(j, "body", at), bodyAt);
  l.body = {number(body, "angle", bodyAt, Range{-360, 360}), stops(body, bodyAt)};
  std::string homeAt = child(at, "home");
  const json& home = object(member(j, "home", at), homeAt);
  l.home = {number(home, "x", homeAt, kUnit), number(home, "y", homeAt, kUnit), stops(home, homeAt)};
  l.homeShadow = shadows(member(j, "homeShadow", at), child(at, "homeShadow"));
  std::string glyphAt = child(at, "glyph");
  const json& glyph = object(member(j, "glyph", at), glyphAt);
  const double glyphSize = number(glyph, "size", glyphAt, kSize);
  // The limit depends on the size just read: a glyph of size 20 takes a radius from 0 to 10. That
  // is why the radius goes through the plain number reader first and is ranged separately.
  const double glyphRadius = within(number(glyph, "radius", glyphAt), Range{0, glyphSize / 2}, child(glyphAt, "radius"),
                                    " (half the glyph's size)");
  l.glyph = {glyphSize, glyphRadius, shadows(member(glyph, "shadow", glyphAt), child(glyphAt, "shadow"))};
  return l;
}

// The body's sides a button can sit on.
std::string buttonSide(const json& j, const std::string& at) {
  std::string side = text(j, "side", at);
  // The comparison is exact and case-sensitive, so "Left" is refused.
  if (side != "left" && side != "right" && side != "top" && side != "bottom")
    fail(child(at, "side"), "must be \"left\", \"right\", \"top\" or \"bottom\"");
  return side;
}

Button button(const json& j, const std::string& at) {
  object(j, at);
  std::string side = buttonSide(j, at);
  return {std::move(side), number(j, "top", at, kPosition), number(j, "height", at, kSize),
          number(j, "width", at, kSize)};
}

Pose pose(const json& j, const std::string& at) {
  object(j, at);
  Pose p;
  p.kind = text(j, "kind", at);
  p.width = number(j, "width", at, kSize);
  p.height = number(j, "height", at, kSize);
  // Width and height must be set before this line, because they bound the radii. With zeros still
  // in place, every radius above 0 would fail.
  if (const json* r = optionalMember(j, "radii")) p.radii = radii(*r, child(at, "radii"), p.width, p.height, "pose");
  // Every pose but a bare one fills a body and needs its corners.
  if (!p.radii && p.kind != "bare") fail(child(at, "radii"), "is missing for a pose that draws a body");
  std::string screenAt = child(at, "screen");
  const json& s = object(member(j, "screen", at), screenAt);
  p.screen.x = number(s, "x", screenAt, kPosition);
  p.screen.y = number(s, "y", screenAt, kPosition);
  p.screen.width = number(s, "width", screenAt, kSize);
  p.screen.height = number(s, "height", screenAt, kSize);
  // The screen lies on the body: no larger than it, and not past its edges.
  within(p.screen.width, Range{0, p.width, true}, child(screenAt, "width"), " (the pose's width)");
  // The size checks come before the position checks because the latter subtract the screen from
  // the pose. With a pose 400 wide and a screen 380 wide, x may run from 0 to 20; an unchecked
  // wider screen would make the upper limit negative and blame x for it.
  within(p.screen.height, Range{0, p.height, true}, child(screenAt, "height"), " (the pose's height)");
  within(p.screen.x, Range{0, p.width - p.screen.width}, child(screenAt, "x"), " (the screen inside the pose)");
  within(p.screen.y, Range{0, p.height - p.screen.height}, child(screenAt, "y"), " (the screen inside the pose)");
  p.screen.radii =
      radii(member(s, "radii", screenAt), child(screenAt, "radii"), p.screen.width, p.screen.height, "screen");
  // An absent or null list leaves the optional empty, while [] yields a list with no buttons.
  if (const json* b = optionalMember(j, "buttons")) p.buttons = arrayOf(*b, child(at, "buttons"), button);
  if (const json* h = optionalMember(j, "home")) {
    // Once the member is present, all three of its numbers are required; there is no half-filled
    // home.
    std::string homeAt = child(at, "home");
    object(*h, homeAt);
    p.home = Home{number(*h, "top", homeAt, kPosition), number(*h, "left", homeAt, kPosition),
                  number(*h, "size", homeAt, kSize)};
  }
  return p;
}

Device device(const json& j, const std::string& at) {
  object(j, at);
  return {mapOf(member(j, "poses", at), child(at, "poses"), pose)};
}

Art art(const json& j) {
  // The root path is empty so that children read "/reserve" and not "//reserve"; only the root's
  // own type error is reported as "/".
  const std::string at;
  object(j, "/");
  Art a;
  a.defaultDevice = text(j, "defaultDevice", at);
  a.minScale = number(j, "minScale", at, Range{0, 16, true});
  a.reserve = reserve(member(j, "reserve", at), "/reserve");
  a.bodyColor = color(member(j, "bodyColor", at), "/bodyColor");
  // The literal paths here must stay in step with the keys beside them, since nothing else ties
  // the two together.
  a.bodyShadow = shadows(member(j, "bodyShadow", at), "/bodyShadow");
  a.rings = mapOf(member(j, "rings", at), "/rings", shadows);
  a.sideButton = sideButton(member(j, "sideButton", at), "/sideButton");
  a.legacy = legacy(member(j, "legacy", at), "/legacy");
  a.devices = mapOf(member(j, "devices", at), "/devices", device);
  return a;
}

Art loadFromBundle() {
  std::filesystem::path file = resourcePath("frame-art", "json");
  try {
    std::ifstream in(file, std::ios::binary);
    // Thrown inside the try so that an unopenable file takes the same fatal exit as bad content.
    if (!in) throw FrameArtError("cannot open " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw FrameArtError("cannot read " + file.string());
    return decodeFrameArt(content.str());
  } catch (const FrameArtError& e) {
    // The art is part of the install tree: without it no frame can be drawn.
    std::fprintf(stderr, "[frame] fatal error in TarvoFrame/frame: frame-art.json: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

Art decodeFrameArt(std::string_view text) {
  // Depth is tested on the raw text, so overly nested input is refused before a tree is built from
  // it.
  if (!tarvo::jsonDepthWithin(text)) throw FrameArtError("malformed JSON: " + tarvo::jsonTooDeepError());
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {  // syntax errors, and numbers too large for a double
    throw FrameArtError(std::string("malformed JSON: ") + e.what());
  }
  // Outside the try: errors raised by the readers already carry their location and pass through
  // without the "malformed JSON" prefix.
  return art(j);
}

const Art& loadFrameArt() {
  static const Art decoded = loadFromBundle();  // decoded once, even with racing callers
  return decoded;
}

// With bezels and "portrait" the key is "bezels:portrait". The pose name is not checked; an
// unknown one simply finds nothing in findPose.
std::string poseKey(bool bezels, std::string_view poseName) {
  return std::string(bezels ? "bezels" : "bare") + ":" + std::string(poseName);
}

std::optional<Pose> findPose(const Art& art, std::string_view device, std::string_view key) {
  auto d = art.devices.find(std::string(device));
  if (d == art.devices.end()) return std::nullopt;
  auto p = d->second.poses.find(std::string(key));
  if (p == d->second.poses.end()) return std::nullopt;
  // The pose is copied out, so the caller may keep it independently of the art.
  return p->second;
}

}  // namespace tarvo::frame
