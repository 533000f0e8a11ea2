// The desktop bridge's window and device-state methods on the window model: answers and error
// texts, immediate and animated window frames, keyframe paths, edge resizes, the device turn,
// mouse passthrough and the device state keys.

#include "fake_sizing_window.h"
#include "product_fixture.h"

#include "tarvo/product/state_files.h"

namespace tarvo::test {
namespace {

// Sends bridge methods to one window model whose window, clock, mouse and sizing script are fakes,
// and checks the answer, the window's frame, the stored state and what the page was told. SetUp
// wires the fakes into a new product. call() is for methods that answer at once, callLater() for
// animations, which move when a test calls motion.tick with a time in seconds. Those times count
// from a request at 100.000 unless the test sets motion.now.
constexpr const char* kLaunch = "http://127.0.0.1:7668/?device=phone";

struct Answer {
  // Tells a method that has not replied from one that replied with a null result.
  bool answered = false;
  nlohmann::json result;
  std::optional<std::string> error;
};

class WindowMethods : public ProductTest {
 protected:
  // The product keeps a pointer to the window and callbacks into this fixture, so they must
  // outlive it; TearDown drops the products before these members are destroyed.
  FakeSizingWindow window;
  FakeMotion motion;
  // A 100 × 200 device with 40 + 60 points of bezel around it.
  nlohmann::json metrics{{"device", "phone"}, {"orientation", "portrait"},
                         {"posture", "none"}, {"width", 300},
                         {"height", 580},     {"frameW", 100},
                         {"frameH", 200},     {"extraWidth", 40},
                         {"extraHeight", 60}};
  std::vector<nlohmann::json> events;
  std::vector<std::string> scripts;
  std::vector<nlohmann::json> gridOptions;
  // Counts the sizing calls, so a test can show that a request was dropped before it asked for a
  // size.
  int sizings = 0;
  DesktopProduct* product = nullptr;

  void SetUp() override {
    product = make(newConfiguration(), kLaunch);
    product->sizingWindow = &window;
    // Reads the fixture's metrics when called, so a test can change them after SetUp and have the
    // next sizing return the new numbers.
    product->sizing.size = [this](const nlohmann::json&, const nlohmann::json&) -> std::optional<nlohmann::json> {
      ++sizings;
      return metrics;
    };
    product->sizing.postureResize = [](const nlohmann::json&) { return true; };
    product->sizing.validDevice = [](const std::string& device) { return device == "phone" || device == "tablet"; };
    product->links.emit = [this](const std::string& name, const nlohmann::json& value) {
      events.push_back({{"event", name}, {"value", value}});
    };
    product->links.windowIsKey = [] { return true; };
    product->actions.evaluate = [this](const std::string& script) { scripts.push_back(script); };
    motion.install(*product);
    product->motion.setGridLayout = [this](const nlohmann::json& options) { gridOptions.push_back(options); };
    // Matches the frame below. With the bezel taken off, (300 − 40) ÷ 100 gives a scale of 2.6,
    // and 2.6 × 200 + 60 is the height of 580. A test that changes only one of the two makes the
    // window differ from its metrics.
    product->metrics = metrics;
    window.windowFrame = {100, 100, 300, 580};
  }

  // Returns a copy of the answer as it stands when windowMethod returns, so a later reply would
  // not show in it. The callback shares ownership of the original, which keeps a late reply from
  // writing to a dead object.
  Answer call(const std::string& method, std::optional<nlohmann::json> value = std::nullopt) {
    auto answer = std::make_shared<Answer>();
    product->windowMethod(method, value, [answer](nlohmann::json result, std::optional<std::string> error) {
      EXPECT_FALSE(answer->answered) << "answered twice";
      answer->answered = true;
      answer->result = std::move(result);
      answer->error = std::move(error);
    });
    return *answer;
  }

  // Hands back the shared answer itself, so the test can tick the animation and then see the reply
  // arrive.
  std::shared_ptr<Answer> callLater(const std::string& method, nlohmann::json value) {
    auto answer = std::make_shared<Answer>();
    product->windowMethod(method, value, [answer](nlohmann::json result, std::optional<std::string> error) {
      EXPECT_FALSE(answer->answered) << "answered twice";
      answer->answered = true;
      answer->result = std::move(result);
      answer->error = std::move(error);
    });
    return answer;
  }
};

// One row of the table test. An error row checks the text and that the frame stayed put; other
// rows check the frame and, where given, the animated entry.
struct MethodCase {
  const char* name;
  bool grid;
  const char* method;
  // Empty means the method is called with no value, which is different from a JSON null.
  std::optional<nlohmann::json> value;
  // Expected error text, or none for a result.
  std::optional<std::string> error;
  // For results: the window's frame afterwards, and the "animated" entry when there is one.
  std::optional<PageRect> frame;
  nlohmann::json animated;
};

TEST_F(WindowMethods, AnswersAndErrorTextsOfEveryMethod) {
  // Puts the keyframes under path in an object that may already hold other options, which is how
  // the rows for forbidden combinations are built.
  const auto path = [](nlohmann::json keyframes, nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = std::move(keyframes);
    return extra;
  };
  const char* keyframeError =
      "path keyframes need finite t, x, y, width and height, with t rising from 0, and order back or front";
  const PageRect start{100, 100, 300, 580};
  // Sizes below 200 are raised to 200. One side given alone sets the other by the device's
  // proportions: height 780 gives (780 − 60) ÷ 200 × 100 + 40 = 400 wide. With both given, neither
  // follows the other, so 150 × 150 becomes 200 × 200. Halves round away from zero, 10.5 to 11 and
  // -3.5 to -4. An unknown device, orientation, scale or posture is answered without an error and
  // leaves the frame alone, while a bad scale inside window-frame is an error.
  const MethodCase cases[] = {
      {"solid", false, "solid", 1, {}, start, nullptr},
      {"drag", false, "drag", {}, {}, start, nullptr},
      {"resize", false, "resize", "se", {}, start, nullptr},
      {"resize without a string", false, "resize", 3, "unsupported desktop method", {}, nullptr},
      {"gesture-end", false, "gesture-end", {}, {}, start, nullptr},
      {"grid-layout outside the grid",
       false,
       "grid-layout",
       nlohmann::json::object(),
       "grid-layout needs a single-window grid simulator",
       {},
       nullptr},
      {"grid-layout not an object", true, "grid-layout", 3, "invalid grid-layout payload", {}, nullptr},
      {"grid-layout rows 2.5",
       true,
       "grid-layout",
       nlohmann::json{{"rows", 2.5}},
       "rows expects a whole number of at least 1",
       {},
       nullptr},
      {"grid-layout columns 0",
       true,
       "grid-layout",
       nlohmann::json{{"columns", 0}},
       "columns expects a whole number of at least 1",
       {},
       nullptr},
      {"grid-layout rows text",
       true,
       "grid-layout",
       nlohmann::json{{"rows", "2"}},
       "rows expects a whole number of at least 1",
       {},
       nullptr},
      {"grid-layout gap −1",
       true,
       "grid-layout",
       nlohmann::json{{"rows", 2}, {"gap", -1}},
       "gap expects points of at least 0",
       {},
       nullptr},
      {"window-frame not an object", false, "window-frame", "big", "invalid window-frame payload", {}, nullptr},
      {"window-frame bad scale",
       false,
       "window-frame",
       nlohmann::json{{"scale", "huge"}},
       "invalid scale mode",
       {},
       nullptr},
      {"window-frame empty", false, "window-frame", nlohmann::json::object(), {}, start, nullptr},
      {"window-frame scale null", false, "window-frame", nlohmann::json{{"scale", nullptr}}, {}, start, nullptr},
      {"window-frame none", false, "window-frame", {}, {}, start, nullptr},
      // Too narrow: 200, and the height follows the device: (200 − 40) ÷ 100 × 200 + 60 = 380.
      {"width 150", false, "window-frame", nlohmann::json{{"width", 150}}, {}, PageRect{100, 100, 200, 380}, false},
      {"width and height 150",
       false,
       "window-frame",
       nlohmann::json{{"width", 150}, {"height", 150}},
       {},
       PageRect{100, 100, 200, 200},
       false},
      // 300.5 → 301; height (301 − 40) ÷ 100 × 200 + 60 = 582.
      {"width 300.5", false, "window-frame", nlohmann::json{{"width", 300.5}}, {}, PageRect{100, 100, 301, 582}, false},
      {"height 780", false, "window-frame", nlohmann::json{{"height", 780}}, {}, PageRect{100, 100, 400, 780}, false},
      {"x and y rounded",
       false,
       "window-frame",
       nlohmann::json{{"x", 10.5}, {"y", -3.5}},
       {},
       PageRect{11, -4, 300, 580},
       false},
      {"durationMs 0",
       false,
       "window-frame",
       nlohmann::json{{"x", 50}, {"durationMs", 0}},
       {},
       PageRect{50, 100, 300, 580},
       false},
      {"durationMs 500, animate false",
       false,
       "window-frame",
       nlohmann::json{{"x", 50}, {"durationMs", 500}, {"animate", false}},
       {},
       PageRect{50, 100, 300, 580},
       false},
      {"path not an array",
       false,
       "window-frame",
       path(3),
       "path expects a non-empty array of {t, x, y, width, height}",
       {},
       nullptr},
      {"path empty",
       false,
       "window-frame",
       path(nlohmann::json::array()),
       "path expects a non-empty array of {t, x, y, width, height}",
       {},
       nullptr},
      {"path with x",
       false,
       "window-frame",
       path({{{"t", 0}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}}}, {{"x", 1}}),
       "path takes no x, y, width, height, scale, durationMs, animate or linear",
       {},
       nullptr},
      {"path with animate",
       false,
       "window-frame",
       path({{{"t", 0}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}}}, {{"animate", true}}),
       "path takes no x, y, width, height, scale, durationMs, animate or linear",
       {},
       nullptr},
      {"path times 0, 100, 100",
       false,
       "window-frame",
       path({{{"t", 0}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}},
             {{"t", 100}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}},
             {{"t", 100}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}}}),
       keyframeError,
       {},
       nullptr},
      {"path negative time",
       false,
       "window-frame",
       path({{{"t", -1}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}}}),
       keyframeError,
       {},
       nullptr},
      {"path missing height",
       false,
       "window-frame",
       path({{{"t", 0}, {"x", 0}, {"y", 0}, {"width", 300}}}),
       keyframeError,
       {},
       nullptr},
      {"path bad order",
       false,
       "window-frame",
       path({{{"t", 0}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}, {"order", "up"}}}),
       keyframeError,
       {},
       nullptr},
      {"path keyframe not an object", false, "window-frame", path({1}), keyframeError, {}, nullptr},
      {"path bad startAt",
       false,
       "window-frame",
       path({{{"t", 0}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}}}, {{"startAt", "soon"}}),
       "startAt expects epoch milliseconds",
       {},
       nullptr},
      {"device-turn in the grid", true, "device-turn", {}, "unsupported desktop method", {}, nullptr},
      {"device-turn not an object", false, "device-turn", 3, "unsupported desktop method", {}, nullptr},
      {"device-turn malformed", false, "device-turn", nlohmann::json{{"width", "wide"}}, {}, start, nullptr},
      {"device-turn end without turn", false, "device-turn", {}, {}, start, nullptr},
      {"mouse-passthrough", false, "mouse-passthrough", 1, {}, start, nullptr},
      {"grid ignores solid", true, "solid", 1, {}, start, nullptr},
      {"unknown device", false, "device", "toaster", {}, start, nullptr},
      {"bad orientation", false, "orientation", "diagonal", {}, start, nullptr},
      {"bad scale", false, "scale", "huge", {}, start, nullptr},
      {"bad posture", false, "posture", nlohmann::json{{"posture", "half"}, {"foldActive", 0}}, {}, start, nullptr},
      {"scope-id", false, "scope-id", "s1", {}, start, nullptr},
      {"hit-rects", false, "hit-rects", nlohmann::json::array(), {}, start, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the fixture's own cycle by hand so that each row gets a new product. The old product
    // closes before the events are cleared, which removes anything it emitted on the way out.
    TearDown();
    events.clear();
    SetUp();
    product->grid = c.grid;
    auto answer = call(c.method, c.value);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.error, c.error);
    if (c.error) {
      EXPECT_EQ(window.windowFrame, start) << "an error changes nothing";
      // The list is not cleared between rows, so this holds as long as no row sends a grid-layout
      // that is accepted. GridLayoutPassesTheAcceptedOptions covers that case.
      EXPECT_TRUE(gridOptions.empty());
      continue;
    }
    if (c.frame) EXPECT_EQ(window.windowFrame, *c.frame);
    if (!c.animated.is_null()) EXPECT_EQ(answer.result["animated"], c.animated);
  }
}

TEST_F(WindowMethods, FrameStateCarriesTheWindowTheScreenAndTheMetrics) {
  auto answer = call("window-frame");
  EXPECT_EQ(answer.result, nlohmann::json({{"x", 100.0},
                                           {"y", 100.0},
                                           {"width", 300.0},
                                           {"height", 580.0},
                                           {"scale", "fit"},
                                           {"grid", false},
                                           {"windowNumber", 42},
                                           {"screen", {{"x", 0.0}, {"y", 0.0}, {"width", 1440.0}, {"height", 875.0}}},
                                           {"metricsWidth", 300},
                                           {"metricsHeight", 580}}));
  // In the grid the reported scale is fit even though the state holds pixel, and the answer gains
  // the tile's frame.
  product->grid = true;
  product->motion.tileFrame = [] { return std::optional<PageRect>({{10, 20, 30, 40}}); };
  product->state()["scale"] = "pixel";
  answer = call("window-frame", nlohmann::json::object());
  EXPECT_EQ(answer.result["scale"], "fit");
  EXPECT_EQ(answer.result["tile"], nlohmann::json({{"x", 10.0}, {"y", 20.0}, {"width", 30.0}, {"height", 40.0}}));
}

TEST_F(WindowMethods, GridLayoutPassesTheAcceptedOptions) {
  product->grid = true;
  // A null gap counts as not given, unlike a gap of -1, which the table above expects to fail.
  auto answer = call("grid-layout", nlohmann::json{{"rows", 2}, {"columns", 3}, {"gap", nullptr}});
  EXPECT_FALSE(answer.error);
  ASSERT_EQ(gridOptions.size(), 1u);
  EXPECT_EQ(gridOptions[0], nlohmann::json({{"rows", 2.0}, {"columns", 3.0}}));  // a null gap is left out
  EXPECT_EQ(answer.result["grid"], true);
}

TEST_F(WindowMethods, ImmediateResizeMarksThePageAndSettlesLater) {
  product->state()["scale"] = "pixel";
  auto answer = call("window-frame", nlohmann::json{{"width", 150}});
  EXPECT_EQ(answer.result["animated"], false);
  // A size change fits the scale and tells the page so.
  EXPECT_EQ(product->state()["scale"], "fit");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["value"]["scaleMode"], "fit");
  EXPECT_EQ(scripts,
            std::vector<std::string>({"document.documentElement.toggleAttribute('data-tarvo-window-resizing', true)"}));
  // One timer of 0.12 seconds is set. Until it fires, the page keeps its resizing mark; firing it
  // takes the mark off and leaves frameResizing false.
  EXPECT_EQ(motion.delays, std::vector<double>({0.12}));
  motion.fireTimers();
  EXPECT_EQ(scripts.back(), "document.documentElement.toggleAttribute('data-tarvo-window-resizing', false)");
  EXPECT_FALSE(product->frameResizing);
  // Saved with the new bounds.
  EXPECT_EQ(readHome(windowStateFileName)["default"]["bounds"]["width"], 200.0);
}

TEST_F(WindowMethods, ScaleAsksTheScriptAndCentresItsSize) {
  // Changes the fixture's copy alone. The product still has 300 × 580 until it asks the sizing
  // hook, which then returns 400 × 780.
  metrics["width"] = 400;
  metrics["height"] = 780;
  auto answer = call("window-frame", nlohmann::json{{"scale", "pixel"}});
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(sizings, 1);
  // Centre (250, 390) kept: 400 × 780 around it.
  EXPECT_EQ(window.windowFrame, (PageRect{50, 0, 400, 780}));
  EXPECT_EQ(product->state()["scale"], "pixel");
  EXPECT_EQ(events.back()["value"]["scaleMode"], "pixel");
}

TEST_F(WindowMethods, AnimatedFrameRunsOnTheDisplayLinkAndReportsItsIntervals) {
  auto answer = callLater("window-frame", nlohmann::json{{"x", 300}, {"y", 100}, {"animate", true}});
  EXPECT_FALSE(answer->answered);
  EXPECT_EQ(motion.runningLinks(), 1u);
  // 240 ms, eased: halfway in time is halfway in space.
  motion.tick(100.010);
  motion.tick(100.030);
  motion.tick(100.120);
  EXPECT_EQ(window.windowFrame, (PageRect{200, 100, 300, 580}));
  EXPECT_FALSE(answer->answered);
  motion.tick(100.160);
  // The first tick past 240 ms puts the window exactly on its target, not beyond it.
  motion.tick(100.245);
  ASSERT_TRUE(answer->answered);
  EXPECT_EQ(window.windowFrame, (PageRect{300, 100, 300, 580}));
  EXPECT_EQ(motion.runningLinks(), 0u);
  // Intervals 10, 20, 90, 40, 85 ms (from the request at 100.000).
  EXPECT_EQ(answer->result["animated"], true);
  EXPECT_EQ(answer->result["frames"], 5);
  // The time up to the last tick, 10 + 20 + 90 + 40 + 85 = 245, not the planned 240.
  EXPECT_EQ(answer->result["durationMs"], 245);
  EXPECT_EQ(answer->result["intervalP50Ms"], 40);
  // Sorted, the intervals are 10, 20, 40, 85 and 90. The middle one is the P50; the P95 takes the
  // fourth, so it stays below the maximum.
  EXPECT_EQ(answer->result["intervalP95Ms"], 85);
  EXPECT_EQ(answer->result["intervalMaxMs"], 90);
  EXPECT_EQ(answer->result["x"], 300.0);
  // A move alone never marks the page as resizing.
  EXPECT_TRUE(scripts.empty());
}

TEST_F(WindowMethods, ANewRequestInterruptsTheRunningAnimation) {
  auto first = callLater("window-frame", nlohmann::json{{"x", 300}, {"durationMs", 500}});
  motion.tick(100.016);
  // By the time this call returns, the earlier request has been answered too, marked as
  // interrupted and with the one frame it had drawn.
  auto second = call("window-frame", nlohmann::json{{"x", 0}, {"durationMs", 0}});
  ASSERT_TRUE(first->answered);
  EXPECT_EQ(first->result["interrupted"], true);
  EXPECT_EQ(first->result["frames"], 1);
  EXPECT_EQ(second.result["animated"], false);
  EXPECT_EQ(window.windowFrame.x, 0);
  // Close interrupts too.
  auto third = callLater("window-frame", nlohmann::json{{"x", 300}, {"durationMs", 500}});
  // close() goes through this teardown hook to stop a running animation, so the test connects it
  // to the model.
  product->teardown.cancelFrameAnimation = [this] { product->cancelFrameAnimation(false); };
  // TearDown closes this product once more, so a second close must do no harm.
  product->close();
  EXPECT_TRUE(third->answered);
  EXPECT_EQ(third->result["interrupted"], true);
}

TEST_F(WindowMethods, KeyframePathsStartFromTheCurrentFrameAndReorderOnTime) {
  // The first keyframe at 125 ms: the path starts from the current frame at time 0.
  auto answer = callLater(
      "window-frame",
      nlohmann::json{{"path",
                      {{{"t", 125}, {"x", 500}, {"y", 100}, {"width", 300}, {"height", 580}, {"order", "back"}},
                       {{"t", 250}, {"x", 600}, {"y", 100}, {"width", 150.5}, {"height", 580}}}}});
  // Two keyframes were sent, but the first is at 125 ms, so a point at time 0 with the current
  // frame is put in front and the path has three.
  ASSERT_TRUE(product->framePath);
  EXPECT_EQ(product->framePath->times, std::vector<double>({0, 0.125, 0.25}));
  EXPECT_EQ(product->framePath->frames[0], (PageRect{100, 100, 300, 580}));
  EXPECT_EQ(product->framePath->frames[2].width, 200);  // raised, never rounded
  EXPECT_TRUE(product->frameResizing);
  // Halfway to the first keyframe. Its order request must not go out before its time.
  motion.tick(100.0625);
  EXPECT_TRUE(motion.calls.empty());
  motion.tick(100.125);
  EXPECT_EQ(motion.calls, std::vector<std::string>({"order back"}));
  EXPECT_EQ(window.windowFrame, (PageRect{500, 100, 300, 580}));
  motion.tick(100.25);
  ASSERT_TRUE(answer->answered);
  // One frame for each tick: 62.5, 125 and 250 ms.
  EXPECT_EQ(answer->result["frames"], 3);
  EXPECT_EQ(window.windowFrame, (PageRect{600, 100, 200, 580}));

  // A start in the future waits without recording intervals; a single keyframe at 0 finishes
  // at the first frame after the start with one interval.
  motion.now = 200;
  // startAt is in epoch milliseconds, here one second after the request, so the start falls at
  // 201.0 on the tick clock.
  answer = callLater("window-frame",
                     nlohmann::json{{"path", {{{"t", 0}, {"x", 1}, {"y", 2}, {"width", 300}, {"height", 300}}}},
                                    {"startAt", (motion.epoch + 1) * 1000}});
  motion.tick(200.5);
  EXPECT_FALSE(answer->answered);
  EXPECT_EQ(window.windowFrame.x, 600);
  motion.tick(201.0);
  ASSERT_TRUE(answer->answered);
  EXPECT_EQ(answer->result["frames"], 1);
  // A keyframe's size is taken as sent: 300 × 300 is not fitted to the device's proportions.
  EXPECT_EQ(window.windowFrame, (PageRect{1, 2, 300, 300}));
}

TEST_F(WindowMethods, EdgeResizeFollowsTheMouseUntilTheButtonIsUp) {
  product->state()["scale"] = "pixel";
  // The right edge of the window, 100 + 300. The drag is measured from here, so moving to 440 adds
  // 40 to the width.
  motion.mouse = ScreenPoint{400, 100};
  EXPECT_FALSE(call("resize", "e").error);
  EXPECT_EQ(product->state()["scale"], "fit");
  EXPECT_EQ(scripts.back(), "document.documentElement.toggleAttribute('data-tarvo-window-resizing', true)");
  motion.mouse = ScreenPoint{440, 100};
  motion.tick(100.016);
  // Proportions kept: (340 − 40) ÷ 100 × 200 + 60 = 660.
  EXPECT_EQ(window.windowFrame, (PageRect{100, 100, 340, 660}));
  // The release is noticed at the next tick, which stops the link, clears the page's mark and
  // saves the bounds.
  motion.buttonDown = false;
  motion.tick(100.033);
  EXPECT_EQ(motion.runningLinks(), 0u);
  EXPECT_EQ(scripts.back(), "document.documentElement.toggleAttribute('data-tarvo-window-resizing', false)");
  EXPECT_EQ(readHome(windowStateFileName)["default"]["bounds"]["width"], 340.0);
}

TEST_F(WindowMethods, SolidDragAndPassthrough) {
  // The 7 is not a rectangle and is skipped. Writing the state directly changes no input region;
  // that happens with the call below.
  product->state()["hit-rects"] = {{{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}, 7};
  // The edge zone is appended to the page's rectangles, so the frame's edges still take the mouse
  // when the page lists none.
  product->motion.frameEdgeZone = [] { return std::vector<PageRect>{{0, 0, 300, 14}}; };
  call("mouse-passthrough", 1);
  EXPECT_EQ(motion.calls, std::vector<std::string>({"input 10.0,20.0 30.0x40.0 0.0,0.0 300.0x14.0"}));
  EXPECT_TRUE(product->passingThrough);
  // New rectangles reach the input region at once.
  call("hit-rects", nlohmann::json::array());
  EXPECT_EQ(motion.calls.back(), "input 0.0,0.0 300.0x14.0");
  motion.calls.clear();
  call("solid", 1);
  // Turning solid on also ends passthrough: the whole window takes input again and the wish for
  // passthrough is dropped.
  EXPECT_EQ(motion.calls, std::vector<std::string>({"solid", "input all"}));
  EXPECT_FALSE(product->passthroughWanted);
  EXPECT_TRUE(product->solid);
  motion.calls.clear();
  call("drag");
  EXPECT_EQ(motion.calls, std::vector<std::string>({"drag"}));
  EXPECT_TRUE(product->windowDrag);
  call("gesture-end");
  EXPECT_FALSE(product->windowDrag);

  // Not the key window: passthrough waits.
  product->links.windowIsKey = [] { return false; };
  motion.calls.clear();
  call("mouse-passthrough", 1);
  EXPECT_TRUE(motion.calls.empty());
  // The left edge belongs to the rectangle and the right edge does not.
  EXPECT_TRUE(pointInRect({0, 0, 10, 10}, 0, 9.99));
  EXPECT_FALSE(pointInRect({0, 0, 10, 10}, 10, 5));
}

TEST_F(WindowMethods, DeviceStateKeys) {
  product->state()["posture"] = {{"posture", "open"}, {"foldActive", false}};
  product->state()["orientation"] = "landscape";
  product->state()["device"] = "phone";
  // The same posture: nothing, not even sizing.
  call("posture", nlohmann::json{{"posture", "open"}, {"foldActive", false}});
  EXPECT_EQ(sizings, 0);
  call("posture", nlohmann::json{{"posture", "closed"}, {"foldActive", 0}});
  EXPECT_EQ(sizings, 1);
  // Sizing consumes the previous posture.
  EXPECT_FALSE(product->state().contains("previous-posture"));
  // A new device drops posture and orientation before it is stored; sizing writes them back.
  product->sizing.size = [this](const nlohmann::json& state, const nlohmann::json&) -> std::optional<nlohmann::json> {
    ++sizings;
    // Checked inside the hook because the order counts: by the time sizing runs, the old keys are
    // gone and the new device is stored.
    EXPECT_FALSE(state.contains("orientation"));
    EXPECT_FALSE(state.contains("posture"));
    EXPECT_EQ(state["device"], "tablet");
    return metrics;
  };
  call("device", "tablet");
  EXPECT_EQ(sizings, 2);
  // An unknown device changes nothing.
  call("device", "toaster");
  EXPECT_EQ(sizings, 2);

  // The same scale while the window drifted from the metrics size sizes again; at the metrics
  // size it does not.
  product->sizing.size = [this](const nlohmann::json&, const nlohmann::json&) -> std::optional<nlohmann::json> {
    ++sizings;
    return metrics;
  };
  product->state()["scale"] = "point";
  window.windowFrame = {100, 100, 300, 580};
  call("scale", "point");
  EXPECT_EQ(sizings, 2);
  // Ten points wider than the metrics' 300, which is enough for the same scale to be sized again.
  window.windowFrame = {100, 100, 310, 580};
  call("scale", "point");
  EXPECT_EQ(sizings, 3);

  motion.calls.clear();
  call("device-rect", nlohmann::json{{"x", 1}});
  call("scope-id", "s");
  product->links.windowIsKey = [] { return true; };
  call("simulator-id", "sim");
  EXPECT_EQ(motion.calls, std::vector<std::string>({"position devtools", "retarget devtools", "menu"}));
  EXPECT_EQ(product->state()["device-rect"], nlohmann::json({{"x", 1}}));
  // No value removes the key instead of storing null.
  call("device-rect");
  EXPECT_FALSE(product->state().contains("device-rect"));
}

TEST_F(WindowMethods, DeviceTurnThroughTheBridge) {
  window.windowFrame = {100, 100, 391, 600};
  call("device-turn", nlohmann::json{{"width", 400}, {"height", 300}});
  EXPECT_TRUE(product->turning);
  // 400 is 9 wider than 391, which cannot be split evenly in whole points, so the window grows by
  // 10 to 401. Each side moves 5, which puts x at 95 and keeps the centre at 295.5. The asked
  // height of 300 is below 600, so the height stays.
  EXPECT_EQ(window.windowFrame, (PageRect{95, 100, 401, 600}));
  call("device-turn");
  EXPECT_FALSE(product->turning);
  EXPECT_EQ(window.windowFrame.width, 300);  // sized again at the turn's end
}

}  // namespace
}  // namespace tarvo::test
