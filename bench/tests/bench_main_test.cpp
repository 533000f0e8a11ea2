// The benches' common main under the standard output flags: stdout carries the format asked for
// (JSON and CSV whole, with no console table mixed in), --benchmark_out writes its file, and a run
// that could not measure still ends the program with 1, whatever the format.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the probe program as a child process through the shell and checks what it leaves behind.
// Each test hands its flags to runProbe, which sends stdout and stderr to separate files, reads
// them back into a Ran and deletes them, so the tests can tell which stream a text went to. A
// status of -1 means the probe did not exit by itself, for example when a signal ended it.
struct Ran {
  int status = -1;
  std::string out, err;
};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The probe with the arguments; its exit status, stdout and stderr.
Ran runProbe(const std::string& arguments) {
  const auto folder = std::filesystem::temp_directory_path() / ("bench-main-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto out = folder / "out", err = folder / "err";
  // The arguments go in unquoted, so the shell splits them at spaces into separate flags.
  const std::string command =
      std::string(TARVO_BENCH_MAIN_PROBE) + " " + arguments + " >" + out.string() + " 2>" + err.string();
  const int raw = std::system(command.c_str());
  // Both files must be read before the folder is removed.
  Ran ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readAll(out), readAll(err)};
  std::filesystem::remove_all(folder);
  return ran;
}

TEST(BenchMain, StdoutCarriesTheFormatAskedFor) {
  const struct {
    const char* format;
    bool json, csv, table;
  } cases[] = {{"json", true, false, false}, {"csv", false, true, false}, {"console", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The filter leaves out BM_CannotMeasure, whose error would turn the expected status 0 into 1.
    const Ran ran = runProbe(std::string("--benchmark_filter=BM_Measures --benchmark_format=") + c.format);
    EXPECT_EQ(ran.status, 0) << ran.err;
    if (c.json) {
      // With exceptions off, stray text around the JSON gives a discarded value, and the assertion
      // can then print the output.
      const auto parsed = nlohmann::json::parse(ran.out, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << ran.out;
      ASSERT_EQ(parsed["benchmarks"].size(), 1u);
      EXPECT_EQ(parsed["benchmarks"][0]["name"], "BM_Measures/iterations:10");
      EXPECT_EQ(parsed["benchmarks"][0]["ours_ms"], 1.5);
    }
    if (c.csv) EXPECT_EQ(ran.out.rfind("name,iterations,", 0), 0u) << ran.out;
    // The closing table follows the console's rows only.
    EXPECT_EQ(ran.out.find("measured row         1.50") != std::string::npos, c.table) << ran.out;
  }
}

TEST(BenchMain, ARunThatCouldNotMeasureEndsWithOneInEveryFormat) {
  for (const char* format : {"json", "console"}) {
    SCOPED_TRACE(format);
    const Ran ran = runProbe(std::string("--benchmark_format=") + format);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("[bench] not measured: BM_CannotMeasure/iterations:10: the reference did not start"),
              std::string::npos)
        << ran.err;
    if (std::string(format) == "json") {
      const auto parsed = nlohmann::json::parse(ran.out, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << ran.out;
      // Without a filter both rows run, and the failed one is still listed.
      EXPECT_EQ(parsed["benchmarks"].size(), 2u);
    }
  }
}

TEST(BenchMain, TheOutFlagWritesItsFileBesideTheConsole) {
  // This file lies outside runProbe's folder, which is gone once runProbe returns.
  const auto file = std::filesystem::temp_directory_path() / ("bench-main-out-" + std::to_string(::getpid()));
  const Ran ran =
      runProbe("--benchmark_filter=BM_Measures --benchmark_out_format=json --benchmark_out=" + file.string());
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("BM_Measures"), std::string::npos);
  const auto parsed = nlohmann::json::parse(readAll(file), nullptr, false);
  // Removed before the assertion, which leaves the test on failure.
  std::filesystem::remove(file);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["benchmarks"][0]["name"], "BM_Measures/iterations:10");
}

}  // namespace
