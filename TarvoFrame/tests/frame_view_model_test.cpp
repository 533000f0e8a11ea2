// The frame view's decisions: native layout from the window's state, the page's frame messages
// with their adoption rule, held content and hover.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame_view_model.h"
#include "geometry.h"

namespace tarvo::frame {
namespace {

namespace fs = std::filesystem;

// The tests below rely on numbers from this art, such as the phone pose of 414 × 868, so a change
// to the shipped file can change what they must expect.
Art shippedArt() {
  std::ifstream in(fs::path(TARVO_TEST_SOURCE_DIR) / ".." / ".." / "resources" / "frame-art.json");
  std::ostringstream text;
  text << in.rdbuf();
  return decodeFrameArt(text.str());
}

// Stands in for the window around a FrameViewModel. The view callbacks write to calls, screen and
// hidden, and read width, height and now, so a test drives the model by setting fields and then
// checks what was recorded.
class FrameViewModelTest : public testing::Test {
 protected:
  Art art = shippedArt();
  nlohmann::json state = nlohmann::json::object();
  double width = 462, height = 916;
  std::vector<std::string> calls;
  double now = 10;
  bool screen = false;
  bool hidden = false;
  // Declared last so that it is destroyed first, before the fields its callbacks use.
  std::optional<FrameViewModel> model;

  // Tests also call this by hand to get a fresh model. It replaces only the model: calls, hidden,
  // screen, state and the clock keep their values.
  void SetUp() override {
    FrameViewModel::View view;
    view.size = [this] { return std::pair{width, height}; };
    view.render = [this](bool showScreen) {
      calls.push_back(showScreen ? "render with screen" : "render");
      screen = showScreen;
    };
    view.renderButtons = [this] { calls.push_back("buttons"); };
    view.setHidden = [this](bool h) { hidden = h; };
    view.screenShown = [this] { return screen; };
    view.hoverLink = [this](bool running) { calls.push_back(running ? "link on" : "link off"); };
    view.mediaTime = [this] { return now; };
    view.epochSeconds = [] { return 1000.1234; };
    // With the epoch time fixed at 1000.1234 s, the first native frame comes 0.1234 s after the
    // start, which gives the 123 ms in the expected log line.
    view.processStartSeconds = 1000;
    view.log = [this](const std::string& line) { calls.push_back(line); };
    model.emplace(
        art, [this] { return state; }, std::move(view));
  }

  // An at-rest frame of the phone as the page lays it out in this view.
  nlohmann::json restingFrame(std::int64_t sequence = 7) const {
    // The numbers agree with each other and with the fixture: 414 + 2 × 24 = 462 and 868 + 2 × 24
    // = 916, the view's size. Posture is an explicit null because leaving the key out prevents
    // adoption.
    return {{"type", "frame"},       {"sequence", sequence}, {"model", "phone"},   {"pose", "portrait"},
            {"rest", true},          {"posture", nullptr},   {"size", {414, 868}}, {"layout", {10.004, 20.008}},
            {"translate", {24, 24}}, {"offset", {0, 0}},     {"scale", 1},         {"viewport", {width, height}}};
  }
};

TEST_F(FrameViewModelTest, NativeLayoutPicksThePoseFromTheState) {
  model->nativeLayout();
  ASSERT_TRUE(model->pose());
  EXPECT_EQ(model->pose()->kind, "phone");  // no device: the art's default, with bezels, portrait
  EXPECT_EQ(model->pose()->width, 414);
  EXPECT_EQ(calls, std::vector<std::string>({"render with screen", "[frame] native device frame at 123 ms"}));
  EXPECT_EQ(model->hover(), std::vector<double>(4, 0.0));
  // The same geometry again draws nothing and logs once only.
  calls.clear();
  // An unchanged layout must not reach the render callback, so calling this repeatedly costs no
  // drawing.
  model->nativeLayout();
  EXPECT_TRUE(calls.empty());

  // Unlike findPose(), the model falls back: the unknown device "toaster" gives the default phone,
  // and "landscape" selects landscape-left.
  state = {{"device", "toaster"}, {"bezels", false}, {"orientation", "landscape"}};
  model->nativeLayout();
  EXPECT_EQ(model->pose()->kind, "bare");
  EXPECT_EQ(model->pose()->width, 844);  // bare:landscape-left
  EXPECT_TRUE(model->hover().empty());   // no buttons: hover values reset

  // An empty view has no room for a frame, so the model hides it instead of drawing.
  width = 0;
  model->nativeLayout();
  EXPECT_TRUE(hidden);
}

// The return value alone cannot tell the refusals apart, so each case also names the mode that
// must follow: handing over to the page, or staying native.
struct MessageCase {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  bool adopted;
  FrameModeKind mode;
};

// A frame is adopted only if it is at rest and agrees with the art and the view; each case breaks
// or varies one of these conditions. A frame that names a model but is refused still starts the
// handover.
TEST_F(FrameViewModelTest, FrameMessagesAndTheAdoptionRule) {
  const MessageCase cases[] = {
      {"at rest and matching", [](nlohmann::json&) {}, true, FrameModeKind::adopted},
      {"not at rest", [](nlohmann::json& b) { b["rest"] = false; }, false, FrameModeKind::handingOver},
      {"posture absent", [](nlohmann::json& b) { b.erase("posture"); }, false, FrameModeKind::handingOver},
      {"posture an object",
       [](nlohmann::json& b) {
         b["posture"] = {{"posture", "open"}};
       },
       false, FrameModeKind::handingOver},
      {"unknown model", [](nlohmann::json& b) { b["model"] = "toaster"; }, false, FrameModeKind::handingOver},
      {"size off by one",
       [](nlohmann::json& b) {
         b["size"] = {415, 868};
       },
       false, FrameModeKind::handingOver},
      {"size of three",
       [](nlohmann::json& b) {
         b["size"] = {414, 868, 1};
       },
       false, FrameModeKind::handingOver},
      {"layout of one number", [](nlohmann::json& b) { b["layout"] = {1}; }, false, FrameModeKind::handingOver},
      {"layout of three numbers",
       [](nlohmann::json& b) {
         // Lengths are treated differently: extra layout numbers are ignored, while a size must
         // have exactly two.
         b["layout"] = {10.004, 20.008, 5};
       },
       true, FrameModeKind::adopted},
      {"scale as text", [](nlohmann::json& b) { b["scale"] = "1"; }, false, FrameModeKind::handingOver},
      {"another viewport",
       [](nlohmann::json& b) {
         b["viewport"] = {400, 916};
       },
       false, FrameModeKind::handingOver},
      {"bare pose key",
       [](nlohmann::json& b) {
         // Without the "bezels" key the frame means the pose with bezels. Setting it to false
         // selects the bare pose, whose size is 390 × 844, so the size has to change as well.
         b["bezels"] = false;
         b["size"] = {390, 844};
       },
       true, FrameModeKind::adopted},
      // No model after boot: the native layout stays in charge.
      {"no model", [](nlohmann::json& b) { b.erase("model"); }, false, FrameModeKind::native},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new model, the mode left by one case would carry over into the next.
    SetUp();
    model->handleBody({{"type", "boot"}});
    auto body = restingFrame();
    c.change(body);
    EXPECT_EQ(model->handleBody(body), c.adopted);
    EXPECT_EQ(model->mode().kind, c.mode);
    if (c.mode == FrameModeKind::handingOver) EXPECT_EQ(model->mode().sequence, 7);
  }
  // The adopted placement is on the 1/64 grid.
  SetUp();
  ASSERT_TRUE(model->handleBody(restingFrame()));
  EXPECT_EQ(model->placement()->layoutX, 10);
  // Rounded to the nearest step, not cut: 20.008 × 64 = 1280.512 becomes 1281, and 1281 / 64 =
  // 20.015625. Cutting would give 20.
  EXPECT_EQ(model->placement()->layoutY, 20.015625);
  EXPECT_FALSE(screen) << "an adopted frame shows no placeholder";

  // "web-shown" of the handed-over sequence hides the view; another sequence does not.
  auto handed = restingFrame(9);
  handed["rest"] = false;
  model->handleBody(handed);
  // The sequence ties the reply to the frame that was handed over, so a late "web-shown" for an
  // earlier one cannot hide the view too soon.
  model->handleBody({{"type", "web-shown"}, {"sequence", 8}});
  EXPECT_FALSE(hidden);
  model->handleBody({{"type", "web-shown"}, {"sequence", 9}});
  EXPECT_TRUE(hidden);

  // After stepping aside nothing brings the view back.
  model->stepAside();
  // Stepping aside is final for this model: a frame that would otherwise be adopted is refused,
  // and even a boot does not return it to native.
  EXPECT_FALSE(model->handleBody(restingFrame()));
  model->handleBody({{"type", "boot"}});
  EXPECT_EQ(model->mode().kind, FrameModeKind::steppedAside);
  EXPECT_TRUE(hidden);
}

TEST_F(FrameViewModelTest, HeldContentKeepsAnAdoptedFrameBackUntilReleased) {
  model->nativeLayout();
  calls.clear();
  model->contentHeld(300, 600);
  // Adoption is answered at once, and only the drawing waits. That is why the result is true while
  // calls stays empty.
  EXPECT_TRUE(model->handleBody(restingFrame()));
  EXPECT_TRUE(model->waiting());
  EXPECT_TRUE(calls.empty());
  model->contentReleased();
  EXPECT_FALSE(model->waiting());
  // Exactly one render, and without the screen placeholder, since the frame was adopted.
  EXPECT_EQ(calls, std::vector<std::string>({"render"}));
  // Handing over with nothing waiting: released content hides the view.
  auto moving = restingFrame();
  moving["rest"] = false;
  model->handleBody(moving);
  model->contentHeld(300, 600);
  model->contentReleased();
  // No "web-shown" message was sent here; releasing the content is enough to hide the view during
  // a handover.
  EXPECT_TRUE(hidden);
}

TEST_F(FrameViewModelTest, MessagesThatOnlyLogOrHover) {
  model->nativeLayout();
  calls.clear();
  // The page reports milliseconds since the epoch and the process start is in seconds: 1000123.4 -
  // 1000 × 1000 gives 123. A time before the start is logged as negative, not raised to 0.
  model->handleBody({{"type", "painted"}, {"at", 1000123.4}});
  model->handleBody({{"type", "painted"}, {"at", 999999.0}});
  EXPECT_EQ(calls,
            std::vector<std::string>({"[frame] page device frame at 123 ms", "[frame] page device frame at -1 ms"}));
  calls.clear();
  EXPECT_FALSE(model->handleBody({{"type", "hover"}, {"index", 9}, {"on", true}}));  // outside: ignored
  EXPECT_FALSE(model->handleBody({{"type", "hover"}, {"index", -1}, {"on", true}}));
  EXPECT_TRUE(calls.empty());
  model->handleBody({{"type", "hover"}, {"index", 1}, {"on", true}});
  EXPECT_EQ(calls, std::vector<std::string>({"link on"}));
  // 160 ms from 0 to 1.
  now += 0.08;
  // The step takes its time from mediaTime, so moving now by 0.08 s is half of the 160 ms.
  model->stepHover();
  EXPECT_GT(model->hover()[1], 0);
  EXPECT_LT(model->hover()[1], 1);
  now += 0.08;
  model->stepHover();
  // Compared with hoverEase(1) rather than 1, because the curve's end is only known to be within
  // 1e-6 of 1.
  EXPECT_EQ(model->hover()[1], hoverEase(1));
  // The last step redraws the buttons before it stops the link, so the final hover value is on
  // screen.
  EXPECT_EQ(calls, std::vector<std::string>({"link on", "buttons", "buttons", "link off"}));
  EXPECT_NEAR(hoverEase(1), 1, 1e-6);
  EXPECT_NEAR(hoverEase(0), 0, 1e-6);
  EXPECT_FALSE(model->handleBody(nlohmann::json::array()));
  EXPECT_FALSE(model->handleBody({{"type", "unknown"}}));
}

// FrameMessages puts off at-rest frames until the callback given to afterPresentation runs. By
// then a newer frame, a boot or a detach may have overtaken them, and each still has to be
// answered exactly once.
TEST_F(FrameViewModelTest, OnlyTheNewestRestingFrameIsAdoptedAfterThePresentation) {
  FrameMessages messages(&*model);
  std::vector<std::function<void()>> presentations;
  // Stores the callback so that the test chooses when the presentation happens. Returning true
  // promises that it will run; false means that it will not.
  auto afterPresentation = [&](std::function<void()> then) {
    presentations.push_back(std::move(then));
    return true;
  };
  std::vector<std::string> replies;
  auto reply = [&](const char* name) {
    // The name is captured by value because the reply may run after reply() has returned and its
    // parameter is gone.
    return [&, name](bool adopted) { replies.push_back(std::string(name) + (adopted ? " true" : " false")); };
  };

  messages.receive(restingFrame(1), afterPresentation, reply("first"));
  messages.receive(restingFrame(2), afterPresentation, reply("second"));
  EXPECT_TRUE(replies.empty()) << "at-rest frames wait for the presentation";
  for (auto& run : presentations) run();
  EXPECT_EQ(replies, std::vector<std::string>({"first false", "second true"}));

  // A boot between the frame and the presentation cancels the adoption.
  replies.clear();
  presentations.clear();
  messages.receive(restingFrame(3), afterPresentation, reply("third"));
  messages.receive({{"type", "boot"}}, afterPresentation, reply("boot"));
  for (auto& run : presentations) run();
  // The boot is not put off, so its answer comes before that of the older frame, which is refused
  // when its callback finally runs.
  EXPECT_EQ(replies, std::vector<std::string>({"boot false", "third false"}));

  // The page's web view is gone: answered false at once, nothing changes.
  replies.clear();
  messages.receive(
      restingFrame(4), [](std::function<void()>) { return false; }, reply("gone"));
  EXPECT_EQ(replies, std::vector<std::string>({"gone false"}));
  EXPECT_EQ(model->mode().kind, FrameModeKind::native);

  // The view is gone: a waiting frame is answered false.
  replies.clear();
  presentations.clear();
  messages.receive(restingFrame(5), afterPresentation, reply("late"));
  // Detaching does not remove the stored callbacks; they still run afterwards and must then answer
  // false.
  messages.detach();
  for (auto& run : presentations) run();
  EXPECT_EQ(replies, std::vector<std::string>({"late false"}));
}

}  // namespace
}  // namespace tarvo::frame
