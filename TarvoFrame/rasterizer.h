// Painters of the device frame's three layers: body, side buttons and screen.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame_art.h"
#include "geometry.h"
#include "path.h"

typedef struct _cairo cairo_t;

namespace tarvo::frame {

// What the painters read from a device frame view.
struct FrameDrawInput {
  const Art* art = nullptr;
  std::optional<Pose> pose;
  std::optional<Placement> placement;
  std::vector<double> hover;  // per button, 0 at rest to 1 fully hovered; missing entries are 0
  double backingScale = 2;    // the window's, or 2 without a window
};

// Each painter expects a context in view points (y downward) and draws nothing
// without a pose or a placement.
void drawBody(cairo_t* cr, const FrameDrawInput& view);
void drawButtons(cairo_t* cr, const FrameDrawInput& view);
void drawScreen(cairo_t* cr, const FrameDrawInput& view);

// The legacy round home button with its gradient, shadows and glyph.
void drawHome(cairo_t* cr, const Art& art, double s, double x, double y, double size);

// The glyph square inside a home button of the given size at (x, y).
Rect glyphRect(double x, double y, double homeSize, double glyphSize);

// Pose-unit rect that the buttons layer must cover; the null rect without buttons.
Rect buttonsBounds(const Pose& pose, const Art& art);

// The largest edge over all clip entries; 0 for an empty map.
double clipExtents(const std::map<std::string, Edges>& clip);

// The rect of one side button at a hover progress, before the placement offset.
RoundedShape buttonShape(const Button& button, const Art& art, double poseWidth, double poseHeight, double hover);

// Applies the placement transform and returns the pose origin inside the pose space.
Point applyPlacement(cairo_t* cr, const Placement& placement, double s);

}  // namespace tarvo::frame
