// Headless capture runs of the built program against a small local page.

#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "spawned_program.h"
#include "test_home.h"

using namespace std::chrono_literals;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;
using tarvo::test::waitForExit;

namespace {

// A capture run's folder: the page served on a loopback port and the run's home.
class CaptureProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home.path / "site");
    std::ofstream(home.path / "site" / "index.html")
        << "<!doctype html><title>Capture page</title>"
           "<body style='margin:0;background:#1e90ff'><div style='width:200px;height:120px;background:#ffd700'>"
           "Hello</div></body>";
    port = freeLoopbackPort();
    server =
        std::make_unique<Program>("/usr/bin/python3",
                                  std::vector<std::string>{"-m", "http.server", std::to_string(port), "--bind",
                                                           "127.0.0.1", "--directory", (home.path / "site").string()},
                                  std::vector<std::string>{}, true);
    server->readUntil("Serving HTTP", 10s);
  }

  std::unique_ptr<Program> run(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    environment.push_back("TARVO_HOME=" + home.path.string());
    environment.push_back("XDG_RUNTIME_DIR");  // the lock in this test's home
    return std::make_unique<Program>(TARVO_DESKTOP_PROGRAM, std::move(arguments), std::move(environment));
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  // Waits for the end and answers its exit status (-1 when it did not exit normally).
  static int finish(Program& program, const std::string& last, std::string& output) {
    output = program.readUntil(last, 120s);
    auto status = waitForExit(program.pid, 60s);
    program.pid = -1;
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  tarvo::test::TemporaryHome home;
  int port = 0;
  std::unique_ptr<Program> server;
};

int commandStatus(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  std::string text;
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (output) *output = text;
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Number of distinct colours in a PNG file (0 when it cannot be read).
std::size_t distinctColours(const std::filesystem::path& path, int* width = nullptr, int* height = nullptr) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return 0;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
  if (width) *width = static_cast<int>(image.width);
  if (height) *height = static_cast<int>(image.height);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
    colours.insert(pixels[i] << 24 | pixels[i + 1] << 16 | pixels[i + 2] << 8 | pixels[i + 3]);
  return colours.size();
}

// The share of a PNG file's pixels that have the colour (within a little), 0 when it cannot be read.
double colourShare(const std::filesystem::path& path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return 0;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) || pixels.empty()) return 0;
  std::size_t matching = 0;
  auto near = [](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) <= 6; };
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
    matching += near(pixels[i], r) && near(pixels[i + 1], g) && near(pixels[i + 2], b);
  return double(matching) / double(pixels.size() / 4);
}

}  // namespace

TEST_F(CaptureProgram, CaptureWithRecordingAndEvalWritesThePictureTheFramesAndTheirList) {
  auto out = home.path / "out.png";
  auto rec = home.path / "rec";
  auto program =
      run({"--url", url(), "--capture", out.string(), "--capture-after", "1", "--record", rec.string(),
           // The run goes on as soon as the page's document commits (a late commit under load leaves no
           // time to spare): the script waits until the page is loaded and painted.
           "--eval",
           "await new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r));"
           "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
           "await new Promise((r) => setTimeout(r, 500));"
           "return document.title"});
  std::string output;
  int status = finish(*program, "[host] capture ", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[host] eval \"Capture page\"\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[host] recorded "), std::string::npos) << output;
  EXPECT_NE(output.find("[host] capture " + out.string() + ": written\n"), std::string::npos) << output;
  // The page's blue, its yellow block and its text at least: not a blank picture.
  EXPECT_GE(distinctColours(out), 3u);
  // Frames are taken back to back from the start: every one is a picture, and those after the
  // page painted show it.
  std::size_t frames = 0;
  std::size_t mostColours = 0;
  for (; std::filesystem::exists(rec / (std::to_string(100000 + frames).substr(1) + ".png")); ++frames) {
    std::size_t colours = distinctColours(rec / (std::to_string(100000 + frames).substr(1) + ".png"));
    EXPECT_GT(colours, 0u) << frames;
    mostColours = std::max(mostColours, colours);
  }
  EXPECT_GE(frames, 1u);
  EXPECT_GE(mostColours, 3u);
  std::ifstream list(rec / "frames.ffconcat");
  std::string first;
  std::getline(list, first);
  EXPECT_EQ(first, "ffconcat version 1.0");
  std::string probe;
  EXPECT_EQ(commandStatus("ffprobe -v error -f concat -safe 0 -show_entries stream=codec_name -of csv=p=0 '" +
                              (rec / "frames.ffconcat").string() + "' 2>&1",
                          &probe),
            0)
      << probe;
  EXPECT_NE(probe.find("png"), std::string::npos) << probe;
}

TEST_F(CaptureProgram, VideoIsEvenSizedH264LastingTheRun) {
  auto out = home.path / "out.png";
  auto video = home.path / "v.mov";
  auto program = run({"--url", url(), "--capture", out.string(), "--capture-after", "1", "--video", video.string(),
                      "--eval", "await new Promise(r => setTimeout(r, 1000)); return 1"});
  std::string output;
  EXPECT_EQ(finish(*program, "[host] capture ", output), 0) << output;
  EXPECT_NE(output.find("[host] video: "), std::string::npos) << output;
  std::string facts;
  ASSERT_EQ(commandStatus("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,duration "
                          "-of default=nw=1 '" +
                              video.string() + "'",
                          &facts),
            0)
      << facts;
  EXPECT_NE(facts.find("codec_name=h264"), std::string::npos) << facts;
  auto number = [&](const std::string& key) {
    auto at = facts.find(key + "=");
    return at == std::string::npos ? -1.0 : std::stod(facts.substr(at + key.size() + 1));
  };
  EXPECT_EQ(static_cast<int>(number("width")) % 2, 0) << facts;
  EXPECT_EQ(static_cast<int>(number("height")) % 2, 0) << facts;
  // The video runs from its start to its stop: the script's second, and the script call around it.
  EXPECT_GE(number("duration"), 1.0 - 1.0 / 60) << facts;
  EXPECT_LE(number("duration"), 1.6) << facts;
}

namespace {

// A PNG file's pixels as R, G, B, A rows; empty when it cannot be read.
std::vector<std::uint8_t> readPixels(const std::filesystem::path& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

// The columns of the gold block on the picture's row y: first and last, or {-1, -1}.
std::pair<int, int> goldColumns(const std::vector<std::uint8_t>& pixels, int width, int y) {
  std::pair<int, int> found{-1, -1};
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    if (p[0] > 200 && p[1] > 160 && p[2] < 100) {
      if (found.first < 0) found.first = x;
      found.second = x;
    }
  }
  return found;
}

}  // namespace

TEST_F(CaptureProgram, VideoOfAMovingPageShowsItMovingAndEndsOnTheCapture) {
  // A gold block walks right on every animation frame until the script stops it; the capture
  // is taken after the video ends, so the video's last picture is the captured one. The script
  // returns once two more animation frames have begun, so the block's last step has been
  // drawn, however slowly the page draws on a busy machine.
  std::ofstream(home.path / "site" / "moving.html")
      << "<!doctype html><title>Moving</title><body style='margin:0;background:#203040'>"
         "<div id=b style='position:absolute;left:0;top:100px;width:120px;height:120px;background:#ffd700'></div>"
         "<script>let step = 0; function f() { step++; b.style.left = (step * 6 % 600) + 'px';"
         " if (!window.stopped) requestAnimationFrame(f); } requestAnimationFrame(f);</script></body>";
  auto out = home.path / "out.png";
  auto video = home.path / "v.mp4";
  auto program = run({"--url", url() + "moving.html", "--capture", out.string(), "--capture-after", "1", "--video",
                      video.string(), "--eval",
                      "await new Promise(r => document.readyState === 'complete' ? r() : addEventListener('load', r));"
                      " await new Promise(r => setTimeout(r, 1000)); window.stopped = true;"
                      " await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                      " await new Promise(r => setTimeout(r, 300)); return 1"});
  std::string output;
  ASSERT_EQ(finish(*program, "[host] capture ", output), 0) << output;
  EXPECT_EQ(output.find("libx264"), std::string::npos) << "the encoder's own lines are kept quiet: " << output;
  auto frames = home.path / "frames";
  std::filesystem::create_directories(frames);
  std::string decoded;
  ASSERT_EQ(commandStatus("ffmpeg -v error -i '" + video.string() + "' -vsync passthrough '" +
                              (frames / "%03d.png").string() + "' 2>&1",
                          &decoded),
            0)
      << decoded;

  int width = 0, height = 0;
  auto captured = readPixels(out, width, height);
  ASSERT_FALSE(captured.empty());
  auto capturedBlock = goldColumns(captured, width, 150);
  ASSERT_GE(capturedBlock.first, 0) << "the capture shows the block";
  std::set<std::pair<int, int>> positions;
  std::pair<int, int> last{-1, -1};
  bool pageShown = false;
  std::vector<std::uint8_t> lastPicture;
  for (int i = 1; std::filesystem::exists(frames / (std::to_string(1000 + i).substr(1) + ".png")); ++i) {
    int w = 0, h = 0;
    auto picture = readPixels(frames / (std::to_string(1000 + i).substr(1) + ".png"), w, h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    last = goldColumns(picture, w, 150);
    // The video starts when the document commits, so its first frames may come before the
    // page painted; from the first frame that shows the page on, every frame does.
    if (last.first >= 0) pageShown = true;
    else EXPECT_FALSE(pageShown) << "frame " << i << " does not show the page";
    positions.insert(last);
    lastPicture = std::move(picture);
  }
  std::string seen;
  for (const auto& [left, right] : positions) seen += " " + std::to_string(left) + "-" + std::to_string(right);
  EXPECT_GE(positions.size(), 3u) << "the video does not show the block moving; its columns:" << seen << "\n" << output;
  EXPECT_NEAR(last.first, capturedBlock.first, 1) << "the last frame is not what the capture shows";
  EXPECT_NEAR(last.second, capturedBlock.second, 1);
  // The background too: the colours of the page, not a flat grey.
  const std::uint8_t* corner = &lastPicture[(static_cast<std::size_t>(height - 10) * width + 10) * 4];
  EXPECT_NEAR(corner[0], 0x20, 8);
  EXPECT_NEAR(corner[1], 0x30, 8);
  EXPECT_NEAR(corner[2], 0x40, 8);
}

// The picture of a run shows what its script did, though the script returns before the page has
// drawn the change.
TEST_F(CaptureProgram, ThePictureShowsWhatTheScriptJustChanged) {
  struct Case {
    const char* name;
    const char* script;
    std::uint8_t rgb[3];
  };
  // The run evaluates once the document has committed; on a busy machine its parser may not
  // have reached the body by then, so the scripts wait for it as a page's own script would.
  const std::string parsed =
      "await new Promise((parsed) => document.readyState === 'loading' ? "
      "addEventListener('DOMContentLoaded', parsed) : parsed()); ";
  const Case cases[] = {
      {"a style", "document.body.style.background = 'rgb(200, 0, 100)'; return 1", {200, 0, 100}},
      {"the page's content",
       "document.body.innerHTML = '<div style=\"position:fixed;inset:0;background:rgb(0, 160, 60)\"></div>'; return 1",
       {0, 160, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = home.path / "changed.png";
    std::filesystem::remove(out);
    auto program =
        run({"--url", url(), "--capture", out.string(), "--capture-after", "1", "--eval", parsed + c.script});
    std::string output;
    ASSERT_EQ(finish(*program, "[host] capture ", output), 0) << output;
    EXPECT_GT(colourShare(out, c.rgb[0], c.rgb[1], c.rgb[2]), 0.6) << output;
  }
}

TEST_F(CaptureProgram, MeasureWritesItsThreeArrays) {
  auto out = home.path / "out.png";
  auto stats = home.path / "m.json";
  auto program = run(
      {"--url", url(), "--capture", out.string(), "--capture-after", "1", "--measure", "1", "--stats", stats.string()});
  std::string output;
  EXPECT_EQ(finish(*program, "[host] capture ", output), 0) << output;
  EXPECT_NE(output.find(" web commits -> " + stats.string() + "\n"), std::string::npos) << output;
  std::ifstream file(stats);
  auto document = nlohmann::json::parse(file, nullptr, false);
  ASSERT_TRUE(document.is_object()) << output;
  for (const char* key : {"native", "ticks", "web"}) EXPECT_TRUE(document[key].is_array()) << key;
  EXPECT_FALSE(document["web"].empty()) << "the page drew at least once while measured";
}

TEST_F(CaptureProgram, APageThatNeverCommitsFailsTheRun) {
  // A server that takes the connection and never answers.
  int silent = freeLoopbackPort();
  Program mute("/usr/bin/python3",
               {"-c",
                "import socket,sys,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                "s.bind(('127.0.0.1'," +
                    std::to_string(silent) +
                    "))\ns.listen(8)\nprint('listening',flush=True)\n"
                    "held=[]\nwhile True: held.append(s.accept())"},
               {}, true);
  mute.readUntil("listening", 10s);
  auto program = run({"--url", "http://127.0.0.1:" + std::to_string(silent) + "/", "--capture",
                      (home.path / "never.png").string(), "--capture-after", "0"});
  std::string output;
  EXPECT_EQ(finish(*program, "capture failed", output), 1) << output;
  EXPECT_NE(output.find("[host] capture failed: engine document did not commit within 10s of --capture-after\n"),
            std::string::npos)
      << output;
  EXPECT_FALSE(std::filesystem::exists(home.path / "never.png"));
}

TEST_F(CaptureProgram, RunsThatCannotSucceedSayWhyAndFail) {
  // Nothing listens on the closed port: the load fails at once, and so does the run, long before
  // its capture time. A measurement that cannot be written fails the run.
  int closed = freeLoopbackPort();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"unreachable page",
       {"--url", "http://127.0.0.1:" + std::to_string(closed) + "/", "--capture-after", "600"},
       "[host] capture failed: Could not connect"},
      // A port the engine will not open: it shows a blank document instead of failing the load,
      // which the user hears of as the refusal it is.
      {"refused port",
       {"--url", "http://127.0.0.1:9/", "--capture-after", "600"},
       "[host] capture failed: cannot load http://127.0.0.1:9/: the web engine refused to open it (it blocks some "
       "addresses, such as the ports of other services)\n"},
      {"unwritable measurement",
       {"--url", url(), "--capture-after", "0", "--measure", "0.5", "--stats",
        (home.path / "missing" / "m.json").string()},
       "[host] measure failed: cannot write " + (home.path / "missing" / "m.json").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = home.path / "never.png";
    auto arguments = c.arguments;
    arguments.insert(arguments.end(), {"--capture", out.string()});
    auto program = run(arguments);
    std::string output = program->readUntil(c.message, 60s);
    ASSERT_NE(output.find(c.message), std::string::npos) << output;
    auto status = waitForExit(program->pid, 30s);
    program->pid = -1;
    ASSERT_TRUE(status) << output;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << output;
    EXPECT_EQ(output.find("loaded about:blank"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A HOME folder that does not exist (a fresh account, a container) is made, with or without
// TARVO_HOME and for a window as for a capture run; one that cannot be made is said and the run
// ends with status 1. No run ends by a signal.
TEST_F(CaptureProgram, AMissingHomeFolderIsMadeOrSaidAndNoRunEndsWithASignal) {
  const auto missingHome = [&](const char* name) { return home.path / "gone" / name / "home"; };
  struct Case {
    const char* label;
    std::filesystem::path userHome;
    bool tarvoHome;
    bool capture;
  };
  const Case cases[] = {
      {"capture with TARVO_HOME", missingHome("a"), true, true},
      {"capture without TARVO_HOME", missingHome("b"), false, true},
      {"window with TARVO_HOME", missingHome("c"), true, false},
      {"window without TARVO_HOME", missingHome("d"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto out = home.path / (std::string(c.label) + ".png");
    std::vector<std::string> arguments = {"--url", url()};
    if (c.capture) arguments.insert(arguments.end(), {"--capture", out.string(), "--capture-after", "0"});
    std::vector<std::string> environment = {
        "HOME=" + c.userHome.string(), "XDG_RUNTIME_DIR",
        c.tarvoHome ? "TARVO_HOME=" + (home.path / "tarvo").string() : std::string("TARVO_HOME")};
    Program program(TARVO_DESKTOP_PROGRAM, arguments, environment);
    const std::string awaited = c.capture ? "[host] capture " : "[host] loaded " + url();
    std::string output = program.readUntil(awaited, 90s);
    EXPECT_NE(output.find(awaited), std::string::npos) << output;
    if (!c.capture) kill(program.pid, SIGTERM);  // a window runs until it is told to end
    auto status = waitForExit(program.pid, 60s);
    program.pid = -1;
    ASSERT_TRUE(status) << output;
    EXPECT_FALSE(WIFSIGNALED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << program.readAvailable();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.readAvailable();
    if (c.capture) EXPECT_TRUE(std::filesystem::exists(out));
    struct stat info {};
    ASSERT_EQ(::stat(c.userHome.c_str(), &info), 0) << "the home folder was made";
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  // A home folder nobody can make: said, and a status below 128.
  const std::string impossible = "/proc/self/no-such-home";
  Program program(TARVO_DESKTOP_PROGRAM, {"--url", url(), "--capture", (home.path / "never.png").string()},
                  {"HOME=" + impossible, "XDG_RUNTIME_DIR", "TARVO_HOME=" + (home.path / "tarvo").string()});
  const std::string said = "[host] home folder " + impossible + " cannot be made (";
  std::string output = program.readUntil(said, 60s);
  EXPECT_NE(output.find(said), std::string::npos) << output;
  auto status = waitForExit(program.pid, 30s);
  program.pid = -1;
  ASSERT_TRUE(status) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << program.readAvailable();
}

TEST_F(CaptureProgram, TwoRunsTakeTurnsOnTheLock) {
  // The first holds the lock from its start until its capture, ten seconds after its page
  // loaded: time enough for the second to start and reach the lock on a busy machine.
  auto first = run({"--url", url(), "--capture", (home.path / "a.png").string(), "--capture-after", "10"});
  first->readUntil("[host] loaded", 60s);
  auto second = run({"--url", url(), "--capture", (home.path / "b.png").string(), "--capture-after", "0"});
  std::string waiting = second->readUntil("waiting for another capture run", 30s);
  EXPECT_NE(waiting.find("[host] waiting for another capture run on this machine\n"), std::string::npos) << waiting;
  EXPECT_FALSE(std::filesystem::exists(home.path / "b.png"));
  std::string output;
  EXPECT_EQ(finish(*first, "[host] capture ", output), 0) << output;
  EXPECT_EQ(finish(*second, "[host] capture ", output), 0) << output;
  EXPECT_TRUE(std::filesystem::exists(home.path / "a.png"));
  EXPECT_TRUE(std::filesystem::exists(home.path / "b.png"));
}
