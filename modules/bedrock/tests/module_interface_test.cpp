// The built module's imports and exports, read back with wasm-objdump.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& command) {
  // The deleter closes the pipe on each way out, including the early return, where a null pointer
  // means the deleter is not called.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  // Output is appended in blocks with their exact byte count, until fread returns zero.
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// "(i32, i64) -> f64" as signature text "iI:d".
std::string signatureText(const std::string& params, const std::string& result) {
  auto letter = [](const std::string& type) -> std::string {
    if (type == "i32") return "i";
    if (type == "i64") return "I";
    if (type == "f32") return "f";
    if (type == "f64") return "d";
    // An unlisted type stays visible in the text, so the comparison fails and shows its name.
    return "?" + type;
  };
  std::string text;
  std::stringstream list(params);
  std::string type;
  while (std::getline(list, type, ',')) {
    // Removes the space after each comma. For a piece made only of spaces find_first_not_of
    // returns npos, the whole piece is erased, and the check below skips it.
    type.erase(0, type.find_first_not_of(' '));
    if (!type.empty()) text += letter(type);
  }
  text += ":";
  // A function without a result has nothing after the colon, so "() -> nil" becomes ":".
  if (result != "nil") text += letter(result);
  return text;
}

struct ModuleInterface {
  // While the dump is being read, the second member holds the type index; readInterface replaces
  // it with the signature before returning.
  std::vector<std::pair<std::string, std::string>> imports;  // field, signature text
  std::vector<std::pair<std::string, std::string>> exports;  // name, kind or signature text
  std::string memory;
  std::string table;
};

// Reads the dump line by line into index tables first and resolves signatures after the loop, so
// the result does not depend on the order of the sections. An export leads to a function index,
// that to a type index, and that to signature text.
ModuleInterface readInterface() {
  // Error output is merged into the dump; lines that fit none of the patterns are ignored.
  std::string dump = run(WASM_OBJDUMP " -x " BEDROCK_WASM " 2>&1");
  ModuleInterface m;
  std::map<std::string, std::string> types, functionTypes;
  std::smatch match;
  std::istringstream lines(dump);
  std::string line;
  static const std::regex typeLine(R"re(^ - type\[(\d+)\] \((.*)\) -> (\w+)$)re");
  // Only functions imported from module "a" fit. An import from another module would fall through
  // to functionLine and be missing from the import list.
  static const std::regex importLine(R"re(^ - func\[(\d+)\] sig=(\d+) .*<- a\.(\w+)$)re");
  static const std::regex functionLine(R"re(^ - func\[(\d+)\] sig=(\d+))re");
  static const std::regex exportLine(R"re(^ - (func|memory|table)\[(\d+)\] .*-> "(.+)"$)re");
  static const std::regex memoryLine(R"re(^ - memory\[0\] pages: (.*)$)re");
  static const std::regex tableLine(R"re(^ - table\[0\] type=funcref (.*)$)re");
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> rawExports;
  while (std::getline(lines, line)) {
    // The order of the tests matters: functionLine checks only the start of a line and would also
    // accept an import line, so importLine has to come first.
    if (std::regex_match(line, match, typeLine)) {
      types[match[1]] = signatureText(match[2], match[3]);
    } else if (std::regex_match(line, match, importLine)) {
      // Imported functions share one index space with the module's own and come first in it, so
      // they are recorded here too, or an exported import could not be resolved.
      functionTypes[match[1]] = match[2];
      m.imports.emplace_back(match[3], match[2]);
    } else if (std::regex_match(line, match, exportLine)) {
      rawExports.push_back({match[3], {match[1], match[2]}});
    } else if (std::regex_match(line, match, memoryLine)) {
      m.memory = match[1];
    } else if (std::regex_match(line, match, tableLine)) {
      m.table = match[1];
    } else if (std::regex_search(line, match, functionLine)) {
      functionTypes[match[1]] = match[2];
    }
  }
  // An index that was not seen gives an empty string, which differs from the shortest real
  // signature, ":".
  for (auto& [field, type] : m.imports) type = types[type];
  // Memory and table exports have no signature and keep their kind as the second value.
  for (auto& [name, what] : rawExports)
    m.exports.emplace_back(name, what.first == "func" ? types[functionTypes[what.second]] : what.first);
  return m;
}

TEST(ModuleInterface, ImportsAreTheHostFunctionsOfModuleA) {
  std::map<std::string, std::string> expected = {
      {"a", "iiii:"}, {"b", "iI:i"},  {"c", "iiiI:i"}, {"d", "iiiI:i"},  {"e", "i:i"},    {"f", ":i"},
      {"g", "ii:i"},  {"h", "iii:i"}, {"i", "i:"},     {"j", ":"},       {"k", "id:i"},   {"l", "i:i"},
      {"m", "Ii:"},   {"n", "iiii:"}, {"o", ":d"},     {"p", ":"},       {"q", "iiii:i"}, {"r", "iii:i"},
      {"s", "ii:i"},  {"t", "i:"},    {"u", "iiii:i"}, {"v", "iiiii:i"}, {"w", "ii:i"},   {"x", "ii:i"},
      {"y", "ii:i"},  {"z", "ii:i"},  {"A", "ii:i"},   {"B", "iiii:i"},  {"C", "iii:i"}};
  auto m = readInterface();
  std::map<std::string, std::string> actual(m.imports.begin(), m.imports.end());
  // The map would merge repeated field names, so the count is checked on the list itself.
  EXPECT_EQ(m.imports.size(), 29u);
  EXPECT_EQ(actual, expected);
}

// Compares ordered lists, so a moved export fails even when its name and signature are unchanged.
// Imports, in contrast, are compared without regard to order.
TEST(ModuleInterface, ExportsInIndexOrderWithTheirSignatures) {
  std::vector<std::pair<std::string, std::string>> expected = {
      {"D", "memory"},    {"E", ":"},        {"F", "i:"},     {"G", "iiiii:i"}, {"H", "i:i"},    {"I", "ii:I"},
      {"J", "i:i"},       {"K", "iiiii:i"},  {"L", "i:i"},    {"M", "iiii:i"},  {"N", "ii:i"},   {"O", "i:i"},
      {"P", "i:i"},       {"Q", "i:i"},      {"R", "i:i"},    {"S", "i:i"},     {"T", "i:d"},    {"U", "i:I"},
      {"V", "i:i"},       {"W", "iiii:"},    {"X", "id:"},    {"Y", "iii:"},    {"Z", "ii:"},    {"_", "iI:"},
      {"$", "i:"},        {"aa", "iiii:"},   {"ba", "i:i"},   {"ca", "i:i"},    {"da", "ii:i"},  {"ea", "ii:i"},
      {"fa", "ii:d"},     {"ga", "ii:i"},    {"ha", "ii:i"},  {"ia", "ii:i"},   {"ja", "ii:i"},  {"ka", "ii:i"},
      {"la", "ii:i"},     {"ma", "iiiii:i"}, {"na", "iid:i"}, {"oa", "iii:i"},  {"pa", "iiI:i"}, {"qa", "ii:i"},
      {"ra", "iiiii:i"},  {"sa", "i:i"},     {"ta", "ii:i"},  {"ua", "ii:i"},   {"va", "i:i"},   {"wa", "i:i"},
      {"xa", "i:i"},      {"ya", "i:I"},     {"za", "i:i"},   {"Aa", "i:i"},    {"Ba", "i:i"},   {"Ca", "iiiiiiiii:i"},
      {"Da", "iii:i"},    {"Ea", "iii:i"},   {"Fa", "iii:i"}, {"Ga", "iiii:i"}, {"Ha", "i:i"},   {"Ia", "ii:i"},
      {"Ja", "iii:i"},    {"Ka", "i:"},      {"La", "ii:i"},  {"Ma", "iii:i"},  {"Na", "ii:i"},  {"Oa", "iiii:i"},
      {"Pa", "iiiiii:i"}, {"Qa", "i:i"},     {"Ra", "i:"},    {"Sa", "table"},  {"Ta", "id:"},   {"Ua", "i:"},
      {"Va", "i:i"},      {"Wa", ":i"}};
  EXPECT_EQ(readInterface().exports, expected);
}

TEST(ModuleInterface, MemoryStartsAt256PagesAndGrowsTo8192) {
  auto m = readInterface();
  // A WebAssembly page is 64 KiB, so the memory starts at 16 MiB and may grow to 512 MiB.
  EXPECT_EQ(m.memory, "initial=256 max=8192");
  EXPECT_EQ(m.table.find("max="), std::string::npos) << "scripts add their callbacks to the table: " << m.table;
}

}  // namespace
