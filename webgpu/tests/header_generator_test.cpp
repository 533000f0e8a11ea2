// tools/gen_webgpu_header.py on cut-down copies of the two input headers: what it renumbers, that a
// second run leaves the output alone, and that input lacking an expected section stops it with a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as it is on disk, so whole headers can be compared with ==. A path
// that cannot be opened gives an empty string and no error, which is why SetUp asserts that both
// fixtures are non-empty.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before the
// generator is started on the file. The directory must already exist.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Replaces the first `from` in `text`; the fixture must contain it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  // EXPECT and not ASSERT, because ASSERT macros only compile in functions that return void. On a
  // miss the text comes back unchanged after the failure is recorded.
  EXPECT_NE(at, std::string::npos) << "fixture lacks: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct GeneratorRun {
  // The shell's exit code, which passes on that of python3, or -1 if the shell did not exit
  // normally.
  int exitCode;
  std::string output;  // stdout and stderr together
};

// Gives each test its own temporary directory holding the inputs, the log and the output. Tests
// pass altered copies of the two fixture texts to generate() and leave the members as loaded.
class HeaderGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and dir_
    // may only be set from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "tarvo-webgpu-gen-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    newHeader_ = readFile(fs::path(TARVO_TEST_SOURCE_DIR) / "generator_fixtures/new_webgpu.h");
    oldHeader_ = readFile(fs::path(TARVO_TEST_SOURCE_DIR) / "generator_fixtures/old_webgpu.h");
    ASSERT_FALSE(newHeader_.empty());
    ASSERT_FALSE(oldHeader_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // No test creates include/webgpu, so the generator has to make these directories on its first
  // run.
  fs::path out() const { return dir_ / "include/webgpu/webgpu.h"; }

  // Writes both inputs, runs the script and waits for it. The output of an earlier call is left
  // where it is, which the tests of repeated and failing runs depend on. With writeOld false an
  // old.h already present also stays, so the caller must remove it to test a missing file.
  GeneratorRun generate(const std::string& newText, const std::string& oldText, bool writeOld = true) {
    writeFile(dir_ / "new.h", newText);
    if (writeOld) writeFile(dir_ / "old.h", oldText);
    // The generator's path is a string literal joined in at compile time. Quotes keep paths with
    // spaces in one argument. 2>&1 has to come after the redirect to the log, or stderr would go
    // to the test's own stdout.
    const std::string command = "python3 '" WEBGPU_HEADER_GENERATOR "' --new '" + (dir_ / "new.h").string() +
                                "' --old '" + (dir_ / "old.h").string() + "' --out '" + out().string() + "' > '" +
                                (dir_ / "log").string() + "' 2>&1";
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked before it can
    // be compared with 0 or 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir_ / "log")};
  }

  fs::path dir_;
  std::string newHeader_;
  std::string oldHeader_;
};

TEST_F(HeaderGenerator, RenumbersEnumsAndReshapesTheInstanceDescriptor) {
  GeneratorRun run = generate(newHeader_, oldHeader_);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string header = readFile(out());

  // Matched as exact text, spacing and commas included. The entries with line breaks also pin
  // member order: nothing may stand between nextInChain and capabilities, or after capabilities.
  // Subgroups shows the renumbering: it is 0x12 in the new fixture and must come out as 0x11.
  const char* present[] = {
      // TextureFormat takes the older header's numbers, including those that moved to the 0x5xxxx range.
      "WGPUTextureFormat_R8Unorm = 0x00000001,",
      "WGPUTextureFormat_RGBA8Unorm = 0x00000012,",
      "WGPUTextureFormat_BGRA8Unorm = 0x00000017,",
      "WGPUTextureFormat_R16Unorm = 0x00050000,",
      // FeatureName: Dawn's core order, CoreFeaturesAndLimits last, Tier1 moved out.
      "WGPUFeatureName_DepthClipControl = 0x00000001,",
      "WGPUFeatureName_TimestampQuery = 0x00000003,",
      "WGPUFeatureName_IndirectFirstInstance = 0x00000009,",
      "WGPUFeatureName_Subgroups = 0x00000011,",
      "WGPUFeatureName_CoreFeaturesAndLimits = 0x00000012,",
      "WGPUFeatureName_TextureFormatsTier1 = 0x0005003A,",
      "WGPUFeatureName_DawnInternalUsages = 0x00050000,",
      "WGPUWGSLLanguageFeatureName_SizedBindingArray = 0x00000005,",
      "WGPUWGSLLanguageFeatureName_TexelBuffers = 0x00000006,",
      "WGPUWGSLLanguageFeatureName_ChromiumPrint = 0x00050007,",
      "struct WGPUInstanceCapabilities;\nstruct WGPUInstanceDescriptor;",
      "    WGPUBool timedWaitAnyEnable;\n    size_t timedWaitAnyMaxCount;\n} WGPUInstanceCapabilities",
      "    WGPUChainedStruct * nextInChain;\n    WGPUInstanceCapabilities capabilities;\n} WGPUInstanceDescriptor",
      "/*.capabilities=*/WGPU_INSTANCE_CAPABILITIES_INIT",
      "typedef WGPUStatus (*WGPUProcGetInstanceCapabilities)(WGPUInstanceCapabilities * capabilities)",
      "WGPU_EXPORT WGPUStatus wgpuGetInstanceCapabilities(WGPUInstanceCapabilities * capabilities)",
      "WGPU_EXPORT WGPUProc wgpuGetProcAddress(",
  };
  for (const char* text : present) EXPECT_NE(header.find(text), std::string::npos) << text;

  // Searched for in the whole output, so a name left behind in a macro, a function pointer type or
  // a comment fails as well.
  const char* absent[] = {
      "TextureFormatsTier2",          "PrimitiveIndex",        "TextureComponentSwizzle",
      "ChromiumExperimentalBindless", "AdapterPropertiesWGPU", "requiredFeatureCount",
      "wgpuGetInstanceFeatures",      "wgpuGetInstanceLimits", "wgpuHasInstanceFeature",
      "WGPUProcGetInstanceFeatures",
  };
  for (const char* text : absent) EXPECT_EQ(header.find(text), std::string::npos) << text;
}

TEST_F(HeaderGenerator, SecondRunLeavesTheOutputUntouched) {
  ASSERT_EQ(generate(newHeader_, oldHeader_).exitCode, 0);
  struct stat first {};
  ASSERT_EQ(stat(out().c_str(), &first), 0);

  GeneratorRun again = generate(newHeader_, oldHeader_);
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("unchanged"), std::string::npos) << again.output;
  struct stat second {};
  ASSERT_EQ(stat(out().c_str(), &second), 0);
  // The two checks complement each other: writing a new file and renaming it over the old one
  // changes the inode, and rewriting in place changes the modification time. Nanoseconds are
  // compared because both runs can fall within the same second.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

  // A stale or hand-edited output is replaced, not kept.
  const std::string good = readFile(out());
  writeFile(out(), "stale\n");
  ASSERT_EQ(generate(newHeader_, oldHeader_).exitCode, 0);
  EXPECT_EQ(readFile(out()), good);
}

TEST_F(HeaderGenerator, MissingInputStopsWithAMessageAndKeepsTheOldOutput) {
  // A good output has to exist first, since each failing case below is checked against it.
  ASSERT_EQ(generate(newHeader_, oldHeader_).exitCode, 0);
  const std::string good = readFile(out());

  struct Case {
    const char* name;
    std::string newText;
    std::string oldText;
    const char* message;
  };
  // Each case alters one input and leaves the other whole, so the message can only come from that
  // change. In "two formats on one value", for instance, R16Unorm is given 0x00000001, which
  // R8Unorm already holds.
  const Case cases[] = {
      {"no TextureFormat enum", replaced(newHeader_, "typedef enum WGPUTextureFormat {", "enum Other {"), oldHeader_,
       "new.h: expected enum WGPUTextureFormat not found"},
      {"a core feature is missing", replaced(newHeader_, "    WGPUFeatureName_Subgroups = 0x00000012,\n", ""),
       oldHeader_, "new.h: expected WGPUFeatureName_Subgroups not found"},
      {"no WGSL feature to renumber",
       replaced(newHeader_, "WGPUWGSLLanguageFeatureName_TexelBuffers", "WGPUWGSLLanguageFeatureName_Texels"),
       oldHeader_, "expected WGPUWGSLLanguageFeatureName_TexelBuffers not found"},
      {"a format the older header lacks", newHeader_,
       replaced(oldHeader_, "    WGPUTextureFormat_R16Unorm = 0x00050000,\n", ""),
       "old.h: WGPUTextureFormat_R16Unorm has no older value"},
      {"two formats on one value", newHeader_,
       replaced(oldHeader_, "WGPUTextureFormat_R16Unorm = 0x00050000", "WGPUTextureFormat_R16Unorm = 0x00000001"),
       "both have value 0x00000001"},
      {"instance descriptor of another shape", replaced(newHeader_, "    size_t requiredFeatureCount;\n", ""),
       oldHeader_,
       "expected WGPUInstanceDescriptor (with required features and limits) and "
       "WGPU_INSTANCE_DESCRIPTOR_INIT not found"},
      {"no instance feature functions",
       replaced(newHeader_, "WGPU_EXPORT WGPUBool wgpuHasInstanceFeature(", "WGPU_EXPORT WGPUBool wgpuHasFeature("),
       oldHeader_, "expected wgpuGetInstanceFeatures / Limits / HasInstanceFeature declarations not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratorRun run = generate(c.newText, c.oldText);
    EXPECT_EQ(run.exitCode, 1);
    // An uncaught Python exception also exits with 1, so the prefix is what tells a deliberate
    // message from a traceback.
    EXPECT_NE(run.output.find("[gen_webgpu_header] error: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // Catches a generator that truncates or partly writes its output before it finds the problem.
    EXPECT_EQ(readFile(out()), good);
  }

  // The cases above left an old.h behind, and writeOld=false only skips writing a new one.
  fs::remove(dir_ / "old.h");
  GeneratorRun run = generate(newHeader_, oldHeader_, /*writeOld=*/false);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("cannot read " + (dir_ / "old.h").string()), std::string::npos) << run.output;
}

}  // namespace
