/*
 * Runs a small probe program inside throwaway install trees and checks whether it exits normally
 * or aborts, and what it prints. Each case builds its own tree, puts a good, a broken or no art
 * file in it, and hands the copied probe to run(), which reports how the process ended along with
 * its merged output. The probe needs a process of its own because an abort would take the test
 * runner down with it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool aborted = false;
  int exitCode = -1;
  std::string output;
};

Outcome run(const fs::path& program) {
  Outcome o;
  FILE* pipe = ::popen(("'" + program.string() + "' 2>&1").c_str(), "r");
  if (!pipe) return o;
  std::array<char, 256> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) o.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // popen goes through a shell. If the shell replaces itself with the probe, the abort shows as a
  // signal; if it waits for the probe as a child, it exits with 128 plus the signal number, 128 +
  // 6 = 134 on Linux. Both count as aborted.
  o.aborted = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT);
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// The probe is copied into a fresh tree bin/ + share/tarvo/ with the given art (or none).
TEST(FrameArtLoading, TheInstallTreeArtLoadsOrStopsTheProcess) {
  const fs::path probe = fs::path(TARVO_BUILD_DIR) / "tests" / "tarvoframe_load_probe";
  const fs::path art = fs::path(TARVO_TEST_SOURCE_DIR) / ".." / ".." / "resources" / "frame-art.json";
  const struct {
    const char* what;
    const char* content;
    bool copyShipped;
    bool stops;
    const char* message;
  } cases[] = {
      {"shipped art", nullptr, true, false, "4 devices"},
      {"missing art", nullptr, false, true, "[frame] fatal error in TarvoFrame/frame: frame-art.json: cannot open"},
      {"malformed art", "{\"defaultDevice\": [", false, true, "TarvoFrame/frame: frame-art.json: malformed JSON"},
      {"missing key", "{\"defaultDevice\": \"phone\"}", false, true, "\"/minScale\" is missing"},
  };
  for (const auto& c : cases) {
    std::string pattern = (fs::temp_directory_path() / "tarvo-frame-tree-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path tree = pattern;
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share" / "tarvo");
    fs::copy_file(probe, tree / "bin" / "probe");
    if (c.copyShipped) fs::copy_file(art, tree / "share" / "tarvo" / "frame-art.json");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the probe starts.
    if (c.content) std::ofstream(tree / "share" / "tarvo" / "frame-art.json") << c.content;
    const Outcome o = run(tree / "bin" / "probe");
    EXPECT_EQ(o.aborted, c.stops) << c.what << ": " << o.output;
    if (!c.stops) {
      EXPECT_EQ(o.exitCode, 0) << c.what;
    }
    EXPECT_NE(o.output.find(c.message), std::string::npos) << c.what << ": " << o.output;
    fs::remove_all(tree);
  }
}

}  // namespace
