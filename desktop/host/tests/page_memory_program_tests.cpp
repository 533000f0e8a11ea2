// The built tarvo-desktop with pages that allocate without end, in their web process or in a realm:
// the process is ended alone, the window and standard error say so, and the other window keeps
// drawing or the page starts again. The test runs inside a memory-limited control group, so a
// program that failed to bound the page could not take the machine's memory with it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../../../platform/capture/tests/png_test_support.h"
#include "harness_client.h"
#include "memory_limited_group.h"
#include "query_escape.h"
#include "settles.h"
#include "spawned_program.h"

namespace {

using namespace std::chrono_literals;
using tarvo::test::freeLoopbackPort;
using tarvo::test::MemoryLimitedGroup;
using tarvo::test::Program;
using tarvo::test::escapedQueryValue;
using tarvo::test::settlesWithin;
using tarvo::test::waitForExit;
namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;
// Each page process may keep this much; the whole program, its two windows and their processes
// stay well within the group's limit unless a page runs away with memory.
constexpr int pageBoundMiB = 256;
constexpr std::uint64_t groupLimit = 3072 * MiB;

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-page-memory-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The numbers of the "[page] log drawn N" lines from `from` on.
std::vector<long> drawnCounts(const std::string& output, std::size_t from) {
  std::vector<long> counts;
  static const std::regex drawn(R"(\[page\] log drawn (\d+)\n)");
  for (auto at = std::sregex_iterator(output.begin() + long(from), output.end(), drawn); at != std::sregex_iterator();
       ++at)
    counts.push_back(std::stol((*at)[1]));
  return counts;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(PageMemoryProgram, APageAllocatingWithoutEndIsEndedAloneWhileTheOtherWindowKeepsDrawing) {
  MemoryLimitedGroup group(groupLimit);  // first made, last gone: everything below runs in it
  ASSERT_FALSE(group.problem()) << *group.problem();

  TemporaryFolder home;
  fs::create_directories(home.path / "site");
  // One page draws and says how many frames it has drawn, twice a second; the other allocates
  // in a loop that never gives its process's main thread back.
  std::ofstream(home.path / "site" / "steady.html")
      << "<!doctype html><title>steady</title><body><script>let frames = 0;"
         "const draw = () => { frames++; document.body.style.background = frames % 2 ? '#123' : '#321';"
         "requestAnimationFrame(draw); }; requestAnimationFrame(draw);"
         "setInterval(() => console.log('drawn ' + frames), 500);</script></body>";
  std::ofstream(home.path / "site" / "endless.html")
      << "<!doctype html><title>endless</title><script>console.log('allocating'); const kept = [];"
         "for (;;) kept.push(new Array(100000).fill(1.5));</script>";
  const int sitePort = freeLoopbackPort();
  Program site("/usr/bin/python3",
               {"-m", "http.server", std::to_string(sitePort), "--bind", "127.0.0.1", "--directory",
                (home.path / "site").string()},
               {}, true);
  site.readUntil("Serving HTTP", 10s);
  const std::string origin = "http://127.0.0.1:" + std::to_string(sitePort);

  const std::vector<std::string> env = {"TARVO_HOME=" + home.path.string(),
                                        "TARVO_RUNTIME_PORT=" + std::to_string(freeLoopbackPort()),
                                        "TARVO_PAGE_MEMORY_MB=" + std::to_string(pageBoundMiB)};
  Program desktop(TARVO_DESKTOP_PROGRAM, {"tarvo://dev?url=" + escapedQueryValue(origin + "/steady.html")}, env);
  ASSERT_NE(desktop.readUntil("[page] log drawn ", 60s).find("[page] log drawn "), std::string::npos)
      << desktop.readUntil("", 0ms);

  // A second window, in the running program, for the page that allocates.
  Program later(TARVO_DESKTOP_PROGRAM, {"tarvo://dev?new=1&url=" + escapedQueryValue(origin + "/endless.html")}, env);
  ASSERT_TRUE(waitForExit(later.pid, 20s)) << "the later launch hands its window over and ends";
  later.pid = -1;

  const std::string ended = "[host] web content process terminated: the page used ";
  std::string output = desktop.readUntil(ended, 60s);
  const std::size_t endedAt = output.find(ended);
  ASSERT_NE(endedAt, std::string::npos) << output;
  ASSERT_NE(output.find("[page] log allocating"), std::string::npos) << output;
  std::smatch said;
  const std::string line = output.substr(endedAt, output.find('\n', endedAt) - endedAt);
  ASSERT_TRUE(std::regex_match(
      line, said,
      std::regex(
          R"(\[host\] web content process terminated: the page used (\d+) MB of memory, more than its bound of )" +
          std::to_string(pageBoundMiB) + R"( MB, and was ended)")))
      << line;
  EXPECT_GT(std::stoi(said[1]), pageBoundMiB);

  // The ended page's window says so.
  const std::string splash = "splash.html?title=Page%20ended&detail=The%20page%20used%20more%20than%20" +
                             std::to_string(pageBoundMiB) + "%20MB%20of%20memory";
  output = desktop.readUntil(splash, 30s);
  EXPECT_NE(output.find(splash, endedAt), std::string::npos) << output.substr(endedAt);

  // The other window draws on: frames counted after the end outnumber those before it.
  const auto before = drawnCounts(output, 0);
  long latest = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    auto after = drawnCounts(desktop.readUntil("\x01", 200ms), endedAt);  // a line never written: reads a while
    if (!after.empty()) latest = after.back();
    if (!before.empty() && latest > before.back() + 10) break;
  }
  ASSERT_FALSE(before.empty());
  EXPECT_GT(latest, before.back() + 10) << "the steady window stopped drawing";
  output = desktop.readUntil("", 0ms);
  EXPECT_EQ(occurrences(output, "[host] web content process terminated"), 1u) << output;
  EXPECT_EQ(desktop.pid > 0 ? waitpid(desktop.pid, nullptr, WNOHANG) : -1, 0) << "the program still runs";

  // Nothing in the group came near its limit or met the kernel's out-of-memory killer.
  EXPECT_EQ(group.outOfMemoryKills(), 0u);
  auto peak = group.peakBytes();
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak, groupLimit - 256 * MiB) << *peak / MiB << " MB at the most";
}

// Grey or darker pixels of a window snapshot: the page below is white, so they are what lies over it.
std::size_t darkPixels(const tarvo::test::HarnessAddress& harness, const fs::path& picture) {
  // A snapshot fails while the page is being loaded again: the caller asks again.
  if (call(harness, "/snapshot") != nlohmann::json({{"ok", true}, {"path", picture.string()}})) return 0;
  auto image = tarvo::capture::test::readPNG(picture);
  std::size_t dark = 0;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    dark += image.rgba[i] < 160 && image.rgba[i + 1] < 160 && image.rgba[i + 2] < 160;
  return dark;
}

// A realm the page starts allocates without end: its realm process is ended alone, standard error
// says so, the window shows a notice over the page for a while, and the page loads again over a
// new realm process (this time starting a realm that keeps to itself).
TEST(PageMemoryProgram, ARealmAllocatingWithoutEndIsEndedAndTheWindowSaysSoWhileThePageStartsAgain) {
  MemoryLimitedGroup group(groupLimit);
  ASSERT_FALSE(group.problem()) << *group.problem();

  TemporaryFolder home;
  fs::create_directories(home.path / "site");
  std::ofstream(home.path / "site" / "realm.html")
      << "<!doctype html><title>realm</title><body style='background:#fff'><script>"
         "const again = sessionStorage.getItem('hoarded'); sessionStorage.setItem('hoarded', '1');"
         "console.log(again ? 'starting its realm again' : 'starting its realm');"
         "__tarvoCompositor.post('s', 1, 'hoarder', JSON.stringify({name: 'hoarder', origin: location.origin,"
         "url: 'data:text/javascript,' + encodeURIComponent(again ? 'globalThis.quiet = 1;'"
         " : 'const kept = []; for (;;) kept.push(new Array(100000).fill(1.5));')}));</script></body>";
  const int sitePort = freeLoopbackPort();
  Program site("/usr/bin/python3",
               {"-m", "http.server", std::to_string(sitePort), "--bind", "127.0.0.1", "--directory",
                (home.path / "site").string()},
               {}, true);
  site.readUntil("Serving HTTP", 10s);
  const std::string origin = "http://127.0.0.1:" + std::to_string(sitePort);

  // Without XDG_RUNTIME_DIR the per-user runtime folder is <home>/run/.
  const std::vector<std::string> env = {"TARVO_HOME=" + home.path.string(), "XDG_RUNTIME_DIR",
                                        "TARVO_RUNTIME_PORT=" + std::to_string(freeLoopbackPort()),
                                        "TARVO_PAGE_MEMORY_MB=" + std::to_string(pageBoundMiB)};
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--serve", "0", "--url", origin + "/realm.html"}, env, true);
  std::string output = desktop.readUntil("harness ready on ", 60s);
  std::smatch ready;
  ASSERT_TRUE(std::regex_search(output, ready, std::regex("harness ready on (\\d+)\n"))) << output;
  const tarvo::test::HarnessAddress harness{std::stoi(ready[1]), tarvo::test::harnessSecretIn(home.path / "run")};
  const fs::path picture = home.path / "run" / "tarvo-desktop-snapshot.png";

  const std::string ended = " MB, and was ended; starting another for its window";
  output = desktop.readUntil(ended, 60s);
  const std::size_t endedAt = output.find(ended);
  ASSERT_NE(endedAt, std::string::npos) << output;
  const std::size_t lineAt = output.rfind('\n', endedAt) + 1;
  const std::string line = output.substr(lineAt, endedAt + ended.size() - lineAt);
  std::smatch said;
  ASSERT_TRUE(std::regex_match(line, said,
                               std::regex(R"(\[realm process\] \d+ used (\d+) MB of memory, more than its bound of )" +
                                          std::to_string(pageBoundMiB) + ended)))
      << line;
  EXPECT_GT(std::stoi(said[1]), pageBoundMiB);

  // The notice shows over the white page, then goes by itself.
  std::size_t shown = 0, after = 0;
  EXPECT_TRUE(settlesWithin(6s, [&] { return (shown = darkPixels(harness, picture)) > 2000; }))
      << shown << " dark pixels while the notice should show";
  EXPECT_TRUE(settlesWithin(20s, [&] { return (after = darkPixels(harness, picture)) < shown / 4; }))
      << after << " dark pixels after the notice, " << shown << " with it";

  // The page was loaded again over a new realm process and started its realm once more.
  output = desktop.readUntil("[page] log starting its realm again", 10s);
  EXPECT_NE(output.find("[page] log starting its realm again", endedAt), std::string::npos) << output.substr(endedAt);
  EXPECT_EQ(output.find("[host] web content process terminated"), std::string::npos) << output;
  EXPECT_EQ(occurrences(output, ended), 1u) << output;
  EXPECT_EQ(desktop.pid > 0 ? waitpid(desktop.pid, nullptr, WNOHANG) : -1, 0) << "the program still runs";

  EXPECT_EQ(group.outOfMemoryKills(), 0u);
  auto peak = group.peakBytes();
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak, groupLimit - 256 * MiB) << *peak / MiB << " MB at the most";
}

// The most resident memory process `pid` has had (VmHWM), in bytes; 0 when unknown.
std::uint64_t peakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "VmHWM:  123 kB"
  return 0;
}

// A page's realm that posts to the page in a tight loop, as fast as it can, for 20 seconds: the
// desktop process keeps well under 1 GB (the realm is made to wait for the page, which gets every
// message in order), and the harness answers all along.
TEST(PageMemoryProgram, ARealmPostingWithoutEndToItsPageLeavesTheDesktopWithinItsBound) {
  MemoryLimitedGroup group(groupLimit);
  ASSERT_FALSE(group.problem()) << *group.problem();

  TemporaryFolder home;
  fs::create_directories(home.path / "site");
  std::ofstream(home.path / "site" / "post.html")
      << "<!doctype html><title>post</title><body><script>"
         "let received = 0, next = 0, disordered = 0;"
         "addEventListener('tarvo-compositor', (e) => { if (e.detail.call !== 'deliver') return;"
         "  const message = JSON.parse(e.detail.args[2]); if (message.n !== next) disordered++;"
         "  next = message.n + 1; received++; });"
         "setInterval(() => console.log('received ' + received + ' disordered ' + disordered), 1000);"
         "__tarvoCompositor.post('s', 1, 'poster', JSON.stringify({name: 'poster', origin: location.origin,"
         "url: 'data:text/javascript,' + encodeURIComponent("
         "'const pad = \"x\".repeat(1000); for (let n = 0;; n++) __native.post(\"w\", 0, JSON.stringify({n, pad}));')"
         "}));</script></body>";
  const int sitePort = freeLoopbackPort();
  Program site("/usr/bin/python3",
               {"-m", "http.server", std::to_string(sitePort), "--bind", "127.0.0.1", "--directory",
                (home.path / "site").string()},
               {}, true);
  site.readUntil("Serving HTTP", 10s);
  const std::string origin = "http://127.0.0.1:" + std::to_string(sitePort);

  const std::vector<std::string> env = {"TARVO_HOME=" + home.path.string(), "XDG_RUNTIME_DIR",
                                        "TARVO_RUNTIME_PORT=" + std::to_string(freeLoopbackPort()),
                                        "TARVO_PAGE_MEMORY_MB=" + std::to_string(pageBoundMiB)};
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--serve", "0", "--url", origin + "/post.html"}, env, true);
  std::string output = desktop.readUntil("harness ready on ", 60s);
  std::smatch ready;
  ASSERT_TRUE(std::regex_search(output, ready, std::regex("harness ready on (\\d+)\n"))) << output;
  const tarvo::test::HarnessAddress harness{std::stoi(ready[1]), tarvo::test::harnessSecretIn(home.path / "run")};
  output = desktop.readUntil("[page] log received ", 60s);
  ASSERT_NE(output.find("[page] log received "), std::string::npos) << output;

  // Twenty seconds of posting; the harness is asked once a second and must answer within 5 s.
  static const std::regex progress(R"(\[page\] log received (\d+) disordered (\d+)\n)");
  const auto latest = [&] {
    std::pair<long, long> last{-1, -1};
    for (auto at = std::sregex_iterator(output.begin(), output.end(), progress); at != std::sregex_iterator(); ++at)
      last = {std::stol((*at)[1]), std::stol((*at)[2])};
    return last;
  };
  const long receivedAtStart = latest().first;
  int unanswered = 0;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    const std::string body = "{}";
    tarvo::test::Request request(harness.port, tarvo::test::head(harness, "/windows", body.size()), body);
    auto reply = request.finish(5s);
    if (!reply || reply->status != 200) ++unanswered;
    output = desktop.readUntil("\x01", 1s);  // a line never written: reads a while
  }
  EXPECT_EQ(unanswered, 0) << "the harness did not answer while the realm posted";
  const auto [received, disordered] = latest();
  EXPECT_GT(received, receivedAtStart + 1000) << "the page stopped getting the realm's messages";
  EXPECT_EQ(disordered, 0) << "messages reached the page out of order or not at all";

  ASSERT_GT(desktop.pid, 0);
  EXPECT_EQ(waitpid(desktop.pid, nullptr, WNOHANG), 0) << "the program still runs";
  const std::uint64_t peak = peakResidentBytes(desktop.pid);
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, 1024 * MiB) << peak / MiB << " MB at the most in the desktop process";
  EXPECT_EQ(output.find(" MB, and was ended"), std::string::npos) << "nothing was ended for its memory";
  EXPECT_EQ(group.outOfMemoryKills(), 0u);
}

}  // namespace
