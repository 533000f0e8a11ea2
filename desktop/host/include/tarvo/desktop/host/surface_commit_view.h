#pragma once
// What a surface-commit tracker needs of the web view whose presentation it follows.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarvo {

// A motion that follows a web element's transform animation, asked about when the marker is read.
struct HolderQuery {
  std::string holder;      // id of the element whose animation the motion follows
  double durationSeconds;  // the animation's active duration (duration / rate)
};

// What the web view presents now for one marker text.
struct MarkerReading {
  bool found = false;  // a revision element (m43 >= 1) at or inside the marker element
  double m33 = 1;
  double m43 = 0;
  nlohmann::json description;  // description of the revision element, for diagnostics
  // Host media time (seconds) at which each queried holder's animation began, when running.
  std::map<std::string, double> holderStarts;
};

class SurfaceCommitView {
 public:
  virtual ~SurfaceCommitView() = default;
  // Runs `then` once the web view has presented its next frame.
  virtual void afterNextPresentation(std::function<void()> then) = 0;
  // Reads the marker's presented transform; `done` is dropped if the view goes away first.
  virtual void readMarker(const std::string& marker, const std::vector<HolderQuery>& holders,
                          std::function<void(MarkerReading)> done) = 0;
  // A revision made for this viewport size is about to be handed on.
  virtual void presentedViewport(double width, double height) = 0;
  // Hands an applied layout text to the window's compositor.
  virtual void deliverLayout(const std::string& layoutJSON) = 0;
  // The window's shadow follows the new content.
  virtual void invalidateShadow() = 0;
};

}  // namespace tarvo
