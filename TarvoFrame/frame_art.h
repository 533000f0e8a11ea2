// The device catalogue and shared look of device bodies, read from "frame-art.json".
#pragma once

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::frame {

// Colours are sRGB red, green, blue, alpha in 0..1; drawing reads the first four.
using Color = std::vector<double>;

struct Reserve {
  double leftPad = 0, rightPad = 0, topPad = 0, bottomPad = 0;
};

struct Shadow {
  bool inset = false;
  double x = 0, y = 0;
  double blur = 0;
  double spread = 0;
  Color color;
};

struct Edges {
  double top = 0, right = 0, bottom = 0, left = 0;
};

struct HitPad {
  double outward = 0;
  double along = 0;
};

struct SideButtonArt {
  Color color;
  double radius = 0;
  double hoverGrowth = 1;
  double hoverMs = 0;
  HitPad hitPad;
  std::map<std::string, std::vector<Shadow>> shadow;
  std::map<std::string, Edges> clip;
};

struct Stop {
  Color color;
  double at = 0;
};

struct LinearGradient {
  double angle = 0;
  std::vector<Stop> stops;
};

struct RadialGradient {
  double x = 0, y = 0;
  std::vector<Stop> stops;
};

struct Glyph {
  double size = 0;
  double radius = 0;
  std::vector<Shadow> shadow;
};

struct LegacyArt {
  LinearGradient body;
  RadialGradient home;
  std::vector<Shadow> homeShadow;
  Glyph glyph;
};

struct Screen {
  double x = 0, y = 0;
  double width = 0, height = 0;
  std::vector<double> radii;
};

struct Button {
  std::string side;
  double top = 0;
  double height = 0;
  double width = 0;
};

struct Home {
  double top = 0, left = 0;
  double size = 0;
};

struct Pose {
  std::string kind;
  double width = 0;
  double height = 0;
  std::optional<std::vector<double>> radii;
  Screen screen;
  std::optional<std::vector<Button>> buttons;
  std::optional<Home> home;
};

struct Device {
  std::map<std::string, Pose> poses;
};

struct Art {
  std::string defaultDevice;
  double minScale = 0;
  Reserve reserve;
  Color bodyColor;
  std::vector<Shadow> bodyShadow;
  std::map<std::string, std::vector<Shadow>> rings;
  SideButtonArt sideButton;
  LegacyArt legacy;
  std::map<std::string, Device> devices;
};

// Where the current pose sits in a device frame view.
struct Placement {
  double layoutX = 0, layoutY = 0;        // view points, multiples of 1/64
  double translateX = 0, translateY = 0;  // view points
  double scale = 1;                       // view points per pose unit
  double offsetX = 0, offsetY = 0;        // pose units, inside the scale

  // Field-by-field floating-point equality: -0 equals 0, NaN equals nothing.
  friend bool operator==(const Placement&, const Placement&) = default;
};

// A decoding failure: what is wrong and where ("/devices/phone/poses/bezels:portrait").
struct FrameArtError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Decodes the text of a frame-art file; throws FrameArtError on malformed JSON,
// missing required keys and values of the wrong type.
Art decodeFrameArt(std::string_view json);

// The process-wide art, decoded once from the resource "frame-art.json". A missing
// or malformed resource is a defect of the install tree and stops the process.
const Art& loadFrameArt();

// Pose keys are "<variant>:<pose name>", variant "bezels" or "bare".
std::string poseKey(bool bezels, std::string_view poseName);

// The pose of a device by key, or nothing when the device or the pose is absent.
std::optional<Pose> findPose(const Art& art, std::string_view device, std::string_view key);

}  // namespace tarvo::frame
