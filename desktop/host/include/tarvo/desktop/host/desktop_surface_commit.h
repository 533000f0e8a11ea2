#pragma once
// The tracker of one marker text in one page web view. It keeps each published surface layout
// until the web content of that revision has been presented, then hands it to the compositor,
// carrying motions that skipped revisions started and timing motions that follow web animations.
// Main thread only; callbacks it registers hold it weakly.

#include "tarvo/desktop/host/revision_marker.h"
#include "tarvo/desktop/host/surface_commit_view.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

struct Viewport {
  double width = 0;
  double height = 0;
};

class DesktopSurfaceCommit : public std::enable_shared_from_this<DesktopSurfaceCommit> {
 public:
  // `web` owns the tracker and outlives it.
  DesktopSurfaceCommit(SurfaceCommitView& web, std::string name);

  const std::string& name() const { return name_; }
  std::uint64_t applied() const { return applied_; }
  bool discovering() const { return discovering_; }
  bool knowsMarker() const { return markerKnown_; }

  void queue(const std::string& layoutJSON, std::uint64_t revision, double at, Viewport viewport);
  // Reads the revision the marker shows and applies its layout when it is newer than the last.
  void applyPresentedLayout();

  // A motion object {} in this revision keeps running the motion a skipped revision started.
  std::string carryingStartedMotions(const std::string& layoutJSON, std::uint64_t revision) const;
  // Motions that follow a web element's animation get the animation's start on the host clock.
  std::string synchronizingHolderMotions(const std::string& layoutJSON);

  // {"marker", "appliedRevision", "discovering", "knownMarker", "pending", "markerLayer"}
  nlohmann::json diagnostics() const;

 private:
  void readAfterPresentation();
  void markerRead(MarkerReading reading);
  void readAgainWhilePending();
  bool hasPendingRevision() const;
  std::vector<HolderQuery> holderQueries() const;
  std::optional<double> holderAnimationStart(const std::string& holder) const;

  SurfaceCommitView& web_;
  std::string name_;
  std::map<std::uint64_t, std::string> layouts_;
  std::map<std::uint64_t, double> publishedAt_;
  std::map<std::uint64_t, Viewport> viewports_;
  bool markerKnown_ = false;
  RevisionMarkerTransform marker_;
  nlohmann::json markerDescription_;
  std::uint64_t observed_ = 0;  // revision of the last transform seen, to notice changes
  std::uint64_t applied_ = 0;
  bool discovering_ = false;
  bool reading_ = false;
  bool applyScheduled_ = false;
  std::map<nlohmann::json, nlohmann::json> holderMotions_;
  std::map<std::string, double> holderStarts_;
};

}  // namespace tarvo
