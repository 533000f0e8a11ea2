/*
 * Keeps the layouts a page publishes until the page shows the matching revision, then delivers
 * them together with that content. Layouts wait by revision number while a marker in the page is
 * read after presented frames; two of its matrix values decode to the revision on screen. When
 * that revision is newer than the last applied one and its layout is here, the layout goes out and
 * older ones are dropped. On the way out, motions begun in skipped revisions are carried over, and
 * motions tied to a holder get the start time read with the marker.
 */
#include "tarvo/desktop/host/desktop_surface_commit.h"

#include <cstdio>
#include <set>
#include "json/BoundedJSON.h"

namespace tarvo {
namespace {

// Looked for in the raw text first, so a layout without the key is not parsed for nothing.
constexpr std::string_view quotedFrames = "\"frames\"";
constexpr std::string_view quotedHolder = "\"holder\"";

// Layout text as a JSON array, or none when it is not one (the page never sends such text).
std::optional<nlohmann::json> parseLayout(const std::string& text) {
  auto layout = tarvo::parseJSON(text);
  if (layout.is_discarded() || !layout.is_array()) return std::nullopt;
  return layout;
}

// Null when the entry or its motion is not an object. The pointer leads into the entry, so it must
// not be used after the entry's motion is replaced.
const nlohmann::json* motionOf(const nlohmann::json& entry) {
  if (!entry.is_object()) return nullptr;
  auto motion = entry.find("motion");
  return motion != entry.end() && motion->is_object() ? &*motion : nullptr;
}

// An entry without an id yields JSON null, so such entries share one key in the maps below.
nlohmann::json idOf(const nlohmann::json& entry) {
  auto id = entry.find("id");
  return id != entry.end() ? *id : nlohmann::json();
}

double numberOr(const nlohmann::json& object, const char* key, double fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

bool isTrue(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Strings are taken without their quotes, which dump() would add; queries and lookups must both go
// through here to agree on the key.
std::string textOf(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// How long a holder's animation runs: "durationMs" / "rate" in seconds (rate 1 when absent).
double activeDurationSeconds(const nlohmann::json& motion) {
  // 1000 ms at rate 2 runs for 0.5 seconds. A rate of 0 counts as 1, since it divides below.
  double rate = numberOr(motion, "rate", 1);
  if (rate == 0) rate = 1;
  return numberOr(motion, "durationMs", 0) / rate / 1000;
}

}  // namespace

DesktopSurfaceCommit::DesktopSurfaceCommit(SurfaceCommitView& web, std::string name)
    : web_(web), name_(std::move(name)) {}

void DesktopSurfaceCommit::queue(const std::string& layoutJSON, std::uint64_t revision, double at, Viewport viewport) {
  // Old revisions are stored too; applying a newer one prunes them.
  layouts_[revision] = layoutJSON;
  publishedAt_[revision] = at;
  viewports_[revision] = viewport;
  // The first layout starts the search for the marker. Layouts queued during that search are only
  // stored, because reading again requires a known marker.
  if (!markerKnown_ && !discovering_) {
    discovering_ = true;
    readAfterPresentation();
    return;
  }
  readAgainWhilePending();
}

void DesktopSurfaceCommit::readAfterPresentation() {
  // One read at a time: the flag covers both the wait for the frame and the script's answer, so
  // calls in between add nothing.
  if (reading_) return;
  reading_ = true;
  std::weak_ptr<DesktopSurfaceCommit> weak = weak_from_this();
  web_.afterNextPresentation([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->web_.readMarker(self->name_, self->holderQueries(), [weak](MarkerReading reading) {
      if (auto self = weak.lock()) self->markerRead(std::move(reading));
    });
  });
}

void DesktopSurfaceCommit::markerRead(MarkerReading reading) {
  auto keepAlive = shared_from_this();  // handing on a layout may end this tracker's owner's interest
  // Cleared before the branches below, since they may start the next read and it would be refused
  // otherwise.
  reading_ = false;
  holderStarts_ = std::move(reading.holderStarts);
  if (discovering_) {
    discovering_ = false;
    // The queued layouts stay stored and are considered once a later search finds the marker.
    if (!reading.found) return;  // the next queued layout searches again
    markerKnown_ = true;
    marker_ = {reading.m33, reading.m43};
    markerDescription_ = std::move(reading.description);
    observed_ = decodeRevisionMarker(marker_.m33, marker_.m43);
    // The first reading applies its layout at once; later changes wait for the next frame.
    applyPresentedLayout();
    readAgainWhilePending();
    return;
  }
  if (!reading.found) {
    // The marker element went away; the next queued layout looks for it again.
    markerKnown_ = false;
    markerDescription_ = nullptr;
    return;
  }
  marker_ = {reading.m33, reading.m43};
  markerDescription_ = std::move(reading.description);
  std::uint64_t revision = decodeRevisionMarker(marker_.m33, marker_.m43);
  // A change of the presented revision, or a shown revision whose layout came after it.
  bool changed = revision != observed_;
  // For example, the marker already showed 7 when last read and layout 7 is queued only
  // afterwards: the revision did not change, yet its layout still has to go out.
  bool layoutArrived = revision > applied_ && layouts_.contains(revision);
  if (changed || layoutArrived) {
    observed_ = revision;
    if (!applyScheduled_) {
      // The presented content changed: its layout goes out on the next frame, with it.
      applyScheduled_ = true;
      std::weak_ptr<DesktopSurfaceCommit> weak = weak_from_this();
      web_.afterNextPresentation([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->applyScheduled_ = false;
        self->applyPresentedLayout();
        self->readAgainWhilePending();
      });
      // No read is started here; the scheduled callback does that after it has applied the layout.
      return;
    }
  }
  readAgainWhilePending();
}

bool DesktopSurfaceCommit::hasPendingRevision() const {
  return !layouts_.empty() && layouts_.rbegin()->first > applied_;
}

void DesktopSurfaceCommit::readAgainWhilePending() {
  // WebKitGTK tells nobody when the marker's transform changes: while a queued revision waits
  // for its content, the marker is read again after each presented frame.
  if (markerKnown_ && !applyScheduled_ && hasPendingRevision()) readAfterPresentation();
}

void DesktopSurfaceCommit::applyPresentedLayout() {
  if (!markerKnown_) return;
  auto keepAlive = shared_from_this();
  std::uint64_t revision = decodeRevisionMarker(marker_.m33, marker_.m43);
  // Applied revisions only go up: a marker that repeats or falls back to an older number delivers
  // nothing.
  if (revision <= applied_) return;
  auto layout = layouts_.find(revision);
  if (layout == layouts_.end()) {
    // The page shows a revision whose commit never came: nothing can be placed for it.
    std::fprintf(stderr, "[host] surface layer committed before its geometry was queued (marker %s, revision %llu)\n",
                 name_.c_str(), static_cast<unsigned long long>(revision));
    return;
  }
  Viewport viewport = viewports_[revision];
  // Told before the layout is delivered, so a content hold that ends with this viewport is over by
  // then.
  web_.presentedViewport(viewport.width, viewport.height);
  // Carrying comes first, so that a holder motion taken from a skipped revision is also given its
  // start time.
  std::string outgoing = synchronizingHolderMotions(carryingStartedMotions(layout->second, revision));
  web_.deliverLayout(outgoing);
  web_.invalidateShadow();
  // Raised only after the carrying above, which uses the old value as its lower bound: with 4
  // applied and 7 shown it searches 5 and 6.
  applied_ = revision;
  layouts_.erase(layouts_.begin(), layouts_.upper_bound(revision));
  publishedAt_.erase(publishedAt_.begin(), publishedAt_.upper_bound(revision));
  viewports_.erase(viewports_.begin(), viewports_.upper_bound(revision));
}

// A layout that gives only an empty motion object relies on frames sent earlier. If the revision
// with those frames was never applied, they are copied in here from the skipped layouts.
std::string DesktopSurfaceCommit::carryingStartedMotions(const std::string& layoutJSON, std::uint64_t revision) const {
  std::map<nlohmann::json, nlohmann::json> started;
  std::map<nlohmann::json, double> startedAt;
  for (auto it = layouts_.upper_bound(applied_); it != layouts_.end() && it->first < revision; ++it) {
    if (it->second.find(quotedFrames) == std::string::npos) continue;
    auto skipped = parseLayout(it->second);
    if (!skipped) continue;
    double at = publishedAt_.count(it->first) ? publishedAt_.at(it->first) : 0;
    for (const auto& entry : *skipped) {
      const auto* motion = motionOf(entry);
      if (!motion || !motion->contains("frames")) continue;
      // Revisions are walked in ascending order, so the latest skipped motion of an id wins, along
      // with its publishing time.
      started[idOf(entry)] = *motion;
      startedAt[idOf(entry)] = at;
    }
  }
  if (started.empty()) return layoutJSON;

  auto layout = parseLayout(layoutJSON);
  if (!layout) return layoutJSON;
  double now = publishedAt_.count(revision) ? publishedAt_.at(revision) : 0;
  bool replaced = false;
  for (auto& entry : *layout) {
    const auto* motion = motionOf(entry);
    // Only an empty motion object is filled in. An entry without a motion, or with one of its own,
    // stays as the page sent it.
    if (!motion || !motion->empty()) continue;
    auto id = idOf(entry);
    auto carried = started.find(id);
    if (carried == started.end()) continue;
    nlohmann::json resumed = carried->second;
    // Moves the motion on by the time between the two publications: published at 1000 with 50
    // elapsed and resumed at 1200, it gets 1200 + 50 - 1000 = 250. A held motion does not advance.
    if (!isTrue(resumed, "held")) resumed["elapsedMs"] = now + numberOr(resumed, "elapsedMs", 0) - startedAt[id];
    entry["motion"] = std::move(resumed);
    replaced = true;
  }
  return replaced ? layout->dump() : layoutJSON;
}

// Remembers each holder motion by entry id across layouts, because later layouts may repeat the
// entry without its frames while the start is still unknown.
std::string DesktopSurfaceCommit::synchronizingHolderMotions(const std::string& layoutJSON) {
  if (holderMotions_.empty() && layoutJSON.find(quotedHolder) == std::string::npos) return layoutJSON;
  auto layout = parseLayout(layoutJSON);
  if (!layout) return layoutJSON;
  std::set<nlohmann::json> seen;
  for (auto& entry : *layout) {
    if (!entry.is_object()) continue;
    auto id = idOf(entry);
    seen.insert(id);
    const auto* motion = motionOf(entry);
    if (!motion) {
      // An entry that no longer has a motion ends the remembered one.
      holderMotions_.erase(id);
      continue;
    }
    if (motion->contains("frames")) {
      if (motion->contains("holder")) holderMotions_[id] = *motion;
      else holderMotions_.erase(id);
    }
    auto held = holderMotions_.find(id);
    // Once the start has been sent, the layout's own motion passes through unchanged.
    if (held == holderMotions_.end() || held->second.contains("compositorStart")) continue;
    nlohmann::json& motionRecord = held->second;
    std::optional<double> start;
    if (!isTrue(motionRecord, "held"))
      start = holderAnimationStart(textOf(motionRecord.value("holder", nlohmann::json())));
    nlohmann::json outgoing = motionRecord;
    if (start) {
      // Kept in the record too, which ends both the rewriting here and the queries for this
      // holder.
      motionRecord["compositorStart"] = *start;
      outgoing["compositorStart"] = *start;
      outgoing["held"] = false;
    } else {
      // Not running yet: stand still at the start and look again with the next layout.
      outgoing["held"] = true;
      outgoing["elapsedMs"] = 0;
    }
    entry["motion"] = std::move(outgoing);
  }
  // Entries missing from this layout are gone, so their motions are forgotten and no longer asked
  // for.
  std::erase_if(holderMotions_, [&](const auto& item) { return !seen.contains(item.first); });
  return layout->dump();
}

std::optional<double> DesktopSurfaceCommit::holderAnimationStart(const std::string& holder) const {
  auto start = holderStarts_.find(holder);
  return start != holderStarts_.end() ? std::optional(start->second) : std::nullopt;
}

std::vector<HolderQuery> DesktopSurfaceCommit::holderQueries() const {
  // Keyed by holder, so each is asked for once; when several motions name the same holder, the
  // duration visited last is used.
  std::map<std::string, double> queries;
  auto ask = [&](const nlohmann::json& motion) {
    if (motion.contains("holder") && !motion.contains("compositorStart") && !isTrue(motion, "held"))
      queries[textOf(motion["holder"])] = activeDurationSeconds(motion);
  };
  for (const auto& [id, motion] : holderMotions_) ask(motion);
  // Waiting layouts are included, so that the start time can already be known when their revision
  // is shown.
  for (auto it = layouts_.upper_bound(applied_); it != layouts_.end(); ++it) {
    if (it->second.find(quotedHolder) == std::string::npos) continue;
    auto layout = parseLayout(it->second);
    if (!layout) continue;
    for (const auto& entry : *layout) {
      const auto* motion = motionOf(entry);
      if (motion && motion->contains("frames")) ask(*motion);
    }
  }
  std::vector<HolderQuery> result;
  for (auto& [holder, duration] : queries) result.push_back({holder, duration});
  return result;
}

nlohmann::json DesktopSurfaceCommit::diagnostics() const {
  nlohmann::json pending = nlohmann::json::array();
  for (const auto& [revision, text] : layouts_) pending.push_back({{"revision", revision}, {"layoutJSON", text}});
  return {
      {"marker", name_},
      {"appliedRevision", applied_},
      {"discovering", discovering_},
      {"knownMarker", markerKnown_},
      {"pending", std::move(pending)},
      {"markerLayer", markerKnown_ ? markerDescription_ : nlohmann::json()},
  };
}

}  // namespace tarvo
