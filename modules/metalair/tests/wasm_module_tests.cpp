// The wasm32 build as the module host sees it: no imports, exactly the exports it registers,
// and the memory it declares, read from wasm2c's translation and the section listing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

// A file that cannot be opened is reported but does not stop the test. The text is then empty, and
// searches for something absent would pass on it, so this expectation is what makes such a run
// fail.
std::string read_text(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compared as a set, so the order is free, but the length counts: the tests below use it as the
// exact number of functions.
const std::vector<std::string> kFunctions{"air_alloc",          "air_compile_compute", "air_compile_library",
                                          "air_compile_render", "air_describe",        "air_free",
                                          "air_result_code",    "air_result_error",    "air_result_error_len",
                                          "air_result_free",    "air_result_metadata", "air_result_metadata_len",
                                          "air_result_ok",      "air_result_wgsl",     "air_result_wgsl_len"};

// Both the section listing and the wasm2c header are searched, each for its own way of marking an
// import.
TEST(WasmModule, HasNoImports) {
  const std::string sections = read_text(METALAIR_WASM_SECTIONS);
  EXPECT_EQ(sections.find("Import["), std::string::npos);
  EXPECT_EQ(sections.find(" <- "), std::string::npos);
  const std::string header = read_text(METALAIR_WASM2C_HEADER);
  EXPECT_EQ(header.find("/* import:"), std::string::npos);
  EXPECT_EQ(header.find("Z_wasi"), std::string::npos);
}

TEST(WasmModule, ExportsExactlyTheMemoryAndFifteenFunctions) {
  const std::string sections = read_text(METALAIR_WASM_SECTIONS);
  // Captures the kind and the exported name. The raw string needs the re delimiter because the
  // pattern itself contains a parenthesis followed by a quote, which would end a plain one.
  const std::regex export_line(R"re(- (memory|func|global|table)\[\d+\] .*-> "([^"]+)")re");
  std::vector<std::pair<std::string, std::string>> exports;
  for (auto it = std::sregex_iterator(sections.begin(), sections.end(), export_line); it != std::sregex_iterator();
       ++it) {
    exports.push_back({(*it)[1], (*it)[2]});
  }
  // Has to stop the test, since front() on an empty vector is undefined.
  ASSERT_FALSE(exports.empty());
  EXPECT_EQ(exports.front(), (std::pair<std::string, std::string>{"memory", "memory"}));
  std::set<std::string> functions;
  // Starts at 1 because entry 0 is the memory checked above.
  for (std::size_t i = 1; i < exports.size(); ++i) {
    EXPECT_EQ(exports[i].first, "func") << exports[i].second;
    functions.insert(exports[i].second);
  }
  // The set would hide a name listed twice; the count of the lines does not.
  EXPECT_EQ(exports.size(), 1 + kFunctions.size());
  EXPECT_EQ(functions, std::set<std::string>(kFunctions.begin(), kFunctions.end()));
  // wasm2c declares one accessor per export, so the host binding sees the same list.
  const std::string header = read_text(METALAIR_WASM2C_HEADER);
  for (const auto& name : kFunctions) EXPECT_NE(header.find("/* export: '" + name + "' */"), std::string::npos) << name;
  EXPECT_NE(header.find("/* export: 'memory' */"), std::string::npos);
}

TEST(WasmModule, EveryFunctionTakesAndReturns32BitIntegers) {
  const std::string header = read_text(METALAIR_WASM2C_HEADER);
  // Matches the export comment together with the prototype after it and captures the name, the
  // result type and the parameter list.
  const std::regex signature(R"(/\* export: '(air_\w+)' \*/\s*\n\s*(\w+) [^(]*\(([^)]*)\);)");
  std::size_t seen = 0;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), signature); it != std::sregex_iterator(); ++it) {
    ++seen;
    const std::string result = (*it)[2], params = (*it)[3];
    EXPECT_TRUE(result == "u32" || result == "void") << (*it)[1];
    EXPECT_EQ(params.find("u64"), std::string::npos) << (*it)[1];
    EXPECT_EQ(params.find("f32"), std::string::npos) << (*it)[1];
    EXPECT_EQ(params.find("f64"), std::string::npos) << (*it)[1];
  }
  // Without this count a pattern that matched nothing would pass, as the loop would have checked
  // no function.
  EXPECT_EQ(seen, kFunctions.size());
}

TEST(WasmModule, DeclaresEighteenPagesGrowingToTheFullRange) {
  const std::string sections = read_text(METALAIR_WASM_SECTIONS);
  // A page is 64 KiB, so 18 pages are 1,179,648 bytes, and 65536 pages are 4 GiB, all that a
  // 32-bit address can reach.
  EXPECT_NE(sections.find("memory[0] pages: initial=18 max=65536"), std::string::npos);
  // The translation allocates the same limits for each instance.
  const std::string code = read_text(METALAIR_WASM2C_SOURCE);
  EXPECT_NE(code.find("wasm_rt_allocate_memory(&instance->w2c_memory, 18, 65536)"), std::string::npos);
  // Neither start-up function may appear in the listing, so a host has none of that name to call
  // before the exports.
  EXPECT_EQ(sections.find("_initialize"), std::string::npos);
  EXPECT_EQ(sections.find("_start"), std::string::npos);
}

}  // namespace
