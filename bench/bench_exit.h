// The benches' main. Google Benchmark prints a run that gave up (SkipWithError) and still
// exits 0, so a bench that could not measure would look like a pass; this main lists each
// such run on stderr with its reason and exits 1. Its reporter hands every report on to the
// one the standard flags choose (--benchmark_format=console|json|csv on stdout; the library
// itself writes --benchmark_out's file), so scripts that read the usual flags get their format.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarvo::bench {

class FailureRecordingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override { return display().ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) failures_.push_back(run.benchmark_name() + ": " + run.error_message);
    display().ReportRuns(runs);
  }
  void Finalize() override { display().Finalize(); }
  const std::vector<std::string>& failures() const { return failures_; }

 protected:
  // Whether stdout carries the console's table (not JSON or CSV), where a bench may add its own
  // lines.
  static bool consoleFormat() { return dynamic_cast<benchmark::ConsoleReporter*>(&display()) != nullptr; }

 private:
  // The library's reporter for --benchmark_format (read once Initialize has parsed the flags).
  static benchmark::BenchmarkReporter& display() { return *benchmark::CreateDefaultDisplayReporter(); }

  std::vector<std::string> failures_;
};

// Runs the benchmarks that Initialize selected through `reporter`; 0 only when every one of
// them measured.
inline int runBenchmarksOrFail(FailureRecordingReporter& reporter) {
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string& failure : reporter.failures())
    std::fprintf(stderr, "[bench] not measured: %s\n", failure.c_str());
  return reporter.failures().empty() ? 0 : 1;
}

inline int runBenchmarksOrFail() {
  FailureRecordingReporter reporter;
  return runBenchmarksOrFail(reporter);
}

// A bench's main with its own reporter: the command line, then the benchmarks it selects.
inline int runBenchmarksMain(int argc, char** argv, FailureRecordingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int status = runBenchmarksOrFail(reporter);
  benchmark::Shutdown();
  return status;
}

}  // namespace tarvo::bench

#define TARVO_BENCHMARK_MAIN()                                    \
  int main(int argc, char** argv) {                               \
    tarvo::bench::FailureRecordingReporter reporter;              \
    return tarvo::bench::runBenchmarksMain(argc, argv, reporter); \
  }
