/*
 * Turns a route name and a JSON body into calls on a HarnessTarget and answers through a Reply,
 * either at once or from the target's callback. Clicks and drags are spread over several turns:
 * press, timed steps through runAt, release, then the answer. held_ marks a button that is down
 * between those turns, so the destructor can let it go, and weak copies of alive_ tell the pointer
 * callbacks that the routes are gone.
 */
#include "tarvo/desktop/harness/harness_routes.h"

#include "tarvo/desktop/harness/harness_request.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvo::harness {
namespace {

using json = nlohmann::json;

// A body number; 0 when it is absent or not a number.
double number(const json& body, const char* key, double fallback = 0) {
  // For a JSON value that is not an object, find returns end(), so a null body gives the fallback
  // too.
  auto found = body.find(key);
  return found != body.end() && found->is_number() ? found->get<double>() : fallback;
}

double number(const json& value) { return value.is_number() ? value.get<double>() : 0; }

json ok() { return {{"ok", true}}; }

// A time in milliseconds from a request, as a clock duration: 0 for what is not a finite number,
// at most the longest hold.
HarnessTarget::Clock::duration boundedDelay(double ms) {
  // NaN passes through clamp unchanged and cannot be converted to clock ticks, hence the test
  // before it. For example, -5 becomes 0.
  double bounded = std::isfinite(ms) ? std::clamp(ms, 0.0, longestPointerHoldMs) : 0.0;
  return std::chrono::duration_cast<HarnessTarget::Clock::duration>(std::chrono::duration<double, std::milli>(bounded));
}

}  // namespace

HarnessRoutes::HarnessRoutes(HarnessTarget& target, SnapshotFolders snapshots)
    : target_(target), snapshots_(std::move(snapshots)) {}

HarnessRoutes::~HarnessRoutes() {
  // A click or drag cut short here is released where it was pressed, since drag steps do not
  // update held_.
  if (held_) release((*held_)[0], (*held_)[1]);
}

void HarnessRoutes::press(double x, double y) {
  target_.pointerDown(x, y);
  held_ = std::array<double, 2>{x, y};
}

void HarnessRoutes::release(double x, double y) {
  held_.reset();
  target_.pointerUp(x, y);
}

// A click or drag is answered once its release has reached the server: a caller that goes on
// (or ends the program) must not find the button still held.
void HarnessRoutes::releaseThenAnswer(double x, double y, Reply reply) {
  release(x, y);
  target_.afterPointerInput([alive = std::weak_ptr(alive_), reply = std::move(reply)] {
    if (alive.lock()) reply(ok());
  });
}

void HarnessRoutes::handle(const std::string& route, const json& body, Reply reply) {
  double x = number(body, "x");
  double y = number(body, "y");
  if (route == "/js") {
    auto code = body.find("code");
    // The text runs as a function body, so it needs a return to give a value.
    std::string text = code != body.end() && code->is_string() ? code->get<std::string>() : "return null";
    target_.runScript(text, [reply = std::move(reply)](ScriptResult result) {
      if (result.error) return reply(failure(*result.error));
      reply({{"ok", true}, {"value", std::move(result.value)}});
    });
  } else if (route == "/move") {
    target_.pointerMove(x, y);
    reply(ok());
  } else if (route == "/click") {
    click(x, y, number(body, "holdMs", 80), std::move(reply));
  } else if (route == "/drag") {
    drag(body.contains("points") ? body["points"] : json(), std::move(reply));
  } else if (route == "/snapshot") {
    json requested = body.contains("path") ? body["path"] : json();
    auto path = allowedSnapshotPath(requested, snapshots_);
    if (!path) return reply(failure("path not allowed"));
    target_.snapshot(*path, [reply = std::move(reply), path = *path](bool written) {
      if (!written) return reply(failure("snapshot failed"));
      reply({{"ok", true}, {"path", path.string()}});
    });
  } else if (route == "/surface-commits") {
    reply({{"ok", true}, {"value", target_.surfaceCommits()}});
  } else if (route == "/presents") {
    auto on = body.find("on");
    // Recording is on only for a literal true; a missing field, 1 or "true" turns it off.
    bool recording = on != body.end() && on->is_boolean() && on->get<bool>();
    target_.collectPresents(recording, [reply = std::move(reply)](json presents, json ticks) {
      reply({{"ok", true}, {"presents", std::move(presents)}, {"ticks", std::move(ticks)}});
    });
  } else if (route == "/menu") {
    std::vector<std::string> titles;
    auto list = body.find("titles");
    // One title that is not a string spoils the whole list: the target is not asked, and the
    // answer is the same as for an unknown item.
    bool usable = list != body.end() && list->is_array() && !list->empty();
    if (usable) {
      for (const auto& title : *list) {
        if (!title.is_string()) {
          usable = false;
          break;
        }
        titles.push_back(title.get<std::string>());
      }
    }
    MenuChoice choice = usable ? target_.chooseMenuItem(titles) : MenuChoice::noSuchItem;
    if (choice == MenuChoice::noSuchItem) return reply(failure("no such item"));
    if (choice == MenuChoice::disabled) return reply(failure("disabled"));
    reply(ok());
  } else if (route == "/windows") {
    reply({{"ok", true}, {"windows", target_.windows()}});
  } else if (route == "/key") {
    auto title = body.find("title");
    std::string text = title != body.end() && title->is_string() ? title->get<std::string>() : std::string();
    target_.makeKey(text, [reply = std::move(reply)](std::optional<bool> key) {
      if (!key) return reply(failure("no such window"));
      // A window that exists but did not become key in time gives ok false without an error text,
      // unlike an unknown title.
      reply({{"ok", *key}, {"key", *key}});
    });
  } else if (route == "/pid") {
    target_.webProcessIdentifier([reply = std::move(reply)](long long pid) { reply({{"ok", true}, {"pid", pid}}); });
  } else if (route == "/quit") {
    // The answer is given before the quit is scheduled, so that it can still go out.
    reply(ok());
    target_.quitSoon();
  } else {
    reply(failure("unknown " + route));
  }
}

void HarnessRoutes::click(double x, double y, double holdMs, Reply reply) {
  target_.pointerMove(x, y);
  press(x, y);
  // The hold is counted from after the press, 80 ms unless the body says otherwise.
  auto at = target_.now() + boundedDelay(holdMs);
  target_.runAt(at, [this, alive = std::weak_ptr(alive_), x, y, reply = std::move(reply)] {
    if (!alive.lock()) return;  // released when the routes went away
    releaseThenAnswer(x, y, std::move(reply));
  });
}

void HarnessRoutes::drag(const json& points, Reply reply) {
  if (!points.is_array() || points.empty()) return reply(failure("no points"));
  std::vector<std::array<double, 3>> steps;
  for (const auto& point : points) {
    // A step is {milliseconds, x, y}, and missing parts stay 0. With [0,10,10], [50,60,10],
    // [100,110,10] the button goes down at 10,10, moves to 60,10 after 50 ms and to 110,10 after
    // 100 ms, and is released there. The time of the first point is not used.
    std::array<double, 3> step{0, 0, 0};
    if (point.is_array())
      for (std::size_t i = 0; i < 3 && i < point.size(); ++i) step[i] = number(point[i]);
    steps.push_back(step);
  }
  target_.pointerMove(steps[0][1], steps[0][2]);
  press(steps[0][1], steps[0][2]);
  dragStep(std::move(steps), 1, target_.now(), std::move(reply));
}

void HarnessRoutes::dragStep(std::vector<std::array<double, 3>> points, std::size_t index,
                             HarnessTarget::Clock::time_point start, Reply reply) {
  // A drag of one point comes here directly, as index 1 equals the size, and is released where it
  // was pressed.
  if (index >= points.size()) {
    const auto& last = points.back();
    return releaseThenAnswer(last[1], last[2], std::move(reply));
  }
  // Each step is timed from the start, so a late step does not delay the ones after it.
  auto at = start + boundedDelay(points[index][0]);
  // The time was read into at before points moves into the closure. The closure is mutable so that
  // points and reply can be moved on to the next step.
  target_.runAt(at, [this, alive = std::weak_ptr(alive_), points = std::move(points), index, start,
                     reply = std::move(reply)]() mutable {
    if (!alive.lock()) return;
    target_.pointerDrag(points[index][1], points[index][2]);
    dragStep(std::move(points), index + 1, start, std::move(reply));
  });
}

}  // namespace tarvo::harness
