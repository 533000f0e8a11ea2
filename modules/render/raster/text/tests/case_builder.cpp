// Paragraphs from the JSON cases the fidelity and pixel tests share with CanvasKit.
#include "case_builder.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvo::render::text {

// Turns JSON test cases into laid-out-ready paragraphs and fetches CanvasKit's results for the
// same cases. A case file parsed here goes two ways: whole to the oracle, a node process fed
// through a temporary file, and piece by piece to the builders. Fonts are registered first, since
// building a paragraph takes the finished collection. Styles of paragraphs and spans are read by
// one function, so both take the same keys and defaults. Nothing here calls layout; the caller
// does that with the case's width.
nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Takes the request by value, so the key added below stays out of the caller's JSON.
nlohmann::json runOracle(nlohmann::json request) {
  request["canvaskit"] = std::string(TARVO_SOURCE_DIR) + "/third_party/canvaskit-wasm@0.42.0/bin";
  // The process id keeps test processes running at the same time from overwriting each other's
  // request.
  const auto requestPath =
      std::filesystem::temp_directory_path() / ("tarvo-paragraph-oracle-" + std::to_string(getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(requestPath) << request.dump();
  const std::string command =
      "node '" + std::string(TARVO_TEST_SOURCE_DIR) + "/paragraph_oracle.js' '" + requestPath.string() + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  // pclose has waited for node to exit, so the file is no longer being read.
  std::filesystem::remove(requestPath);
  // No output gives null. Output that is not JSON gives a discarded value instead of an exception,
  // so callers check is_array() to cover both.
  return out.empty() ? nlohmann::json() : nlohmann::json::parse(out, nullptr, false);
}

std::shared_ptr<FontCollection> fontsFrom(const nlohmann::json& fonts, bool* allRegistered) {
  auto collection = std::make_shared<FontCollection>();
  collection->setUseSystemFonts(false);
  // With system fonts and fallback both off, results depend on the listed files and not on the
  // machine's fonts.
  collection->enableFontFallback(false);
  *allRegistered = true;
  for (const auto& font : fonts) {
    std::ifstream in(font[1].get<std::string>(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *allRegistered &= collection->registerTypeface(std::move(bytes), font[0].get<std::string>());
  }
  return collection;
}

// "families" and "size" must be present, because operator[] on a const object does not check for
// the key; the other keys are optional.
TextStyle styleFrom(const nlohmann::json& s) {
  TextStyle style;
  for (const auto& f : s["families"]) style.fontFamilies.push_back(f.get<std::string>());
  style.fontSize = s["size"].get<float>();
  style.fontStyle.weight = s.value("weight", 400);
  if (s.contains("slant")) style.fontStyle.slant = FontSlant(s["slant"].get<int>());
  style.letterSpacing = s.value("letterSpacing", 0.0f);
  style.wordSpacing = s.value("wordSpacing", 0.0f);
  for (const auto& f : s.value("features", nlohmann::json::array())) {
    style.fontFeatures.push_back({f[0].get<std::string>(), f[1].get<int>()});
  }
  for (const auto& v : s.value("variations", nlohmann::json::array())) {
    style.fontVariations.push_back({v[0].get<std::string>(), v[1].get<float>()});
  }
  if (s.contains("color")) {
    const auto& c = s["color"];
    style.color = Color{c[0].get<float>(), c[1].get<float>(), c[2].get<float>(), c[3].get<float>()};
  }
  style.decoration = s.value("decoration", 0u);
  style.decorationThickness = s.value("decorationThickness", 1.0f);
  style.decorationStyle = DecorationStyle(s.value("decorationStyle", 0));
  if (s.contains("shadow")) {
    const auto& sh = s["shadow"];
    Shadow shadow;
    shadow.color = Color{sh["color"][0].get<float>(), sh["color"][1].get<float>(), sh["color"][2].get<float>(),
                         sh["color"][3].get<float>()};
    shadow.offsetX = sh["offset"][0].get<float>();
    shadow.offsetY = sh["offset"][1].get<float>();
    // Scripts give a blur radius; the blur takes a sigma, as CanvasKit converts it.
    const double radius = sh["blurRadius"].get<double>();
    // A radius of 4 gives 4 × 0.57735 + 0.5 = 2.8094. Zero is kept apart, or the added 0.5 would
    // blur a sharp shadow.
    shadow.blurSigma = radius > 0 ? radius * 0.57735 + 0.5 : 0;
    style.shadows.push_back(shadow);
  }
  // "halfLeading" counts only together with "height"; alone it is ignored.
  if (s.contains("height")) {
    style.heightMultiplier = s["height"].get<float>();
    style.heightOverride = true;
    style.halfLeading = s.value("halfLeading", false);
  }
  return style;
}

std::unique_ptr<Paragraph> buildParagraph(const nlohmann::json& p, const std::shared_ptr<FontCollection>& fonts) {
  ParagraphStyle style;
  style.textStyle = styleFrom(p["style"]);
  style.textAlign = TextAlign(p.value("align", 0));
  style.textDirection = p.value("rtl", false) ? TextDirection::RTL : TextDirection::LTR;
  if (p.contains("maxLines")) style.maxLines = p["maxLines"].get<size_t>();
  style.textHeightBehavior = TextHeightBehavior(p.value("heightBehavior", 0));
  style.replaceTabCharacters = p.value("replaceTabs", false);
  style.hintingEnabled = !p.value("disableHinting", false);
  if (p.contains("ellipsis")) style.ellipsis = utf8ToUtf16(p["ellipsis"].get<std::string>());
  if (p.contains("strut")) {
    const auto& s = p["strut"];
    style.strutStyle.strutEnabled = true;
    for (const auto& f : s["families"]) style.strutStyle.fontFamilies.push_back(f.get<std::string>());
    style.strutStyle.fontSize = s["size"].get<float>();
    style.strutStyle.heightMultiplier = s.value("height", 1.0f);
    // Set even when the strut names no height, so the default multiplier of 1 is applied as an
    // explicit one.
    style.strutStyle.heightOverride = true;
    style.strutStyle.forceStrutHeight = s.value("force", false);
  }
  ParagraphBuilder builder(style, fonts);
  for (const auto& span : p["spans"]) {
    if (span.contains("placeholder")) {
      PlaceholderStyle placeholder;
      placeholder.width = span["placeholder"]["width"].get<float>();
      placeholder.height = span["placeholder"]["height"].get<float>();
      placeholder.alignment = PlaceholderAlignment(span["placeholder"].value("alignment", 0));
      placeholder.baselineOffset = span["placeholder"].value("offset", 0.0f);
      builder.addPlaceholder(placeholder);
      // Leaves before the style push, so a "style" on a placeholder span has no effect.
      continue;
    }
    if (span.contains("style")) builder.pushStyle(styleFrom(span["style"]));
    // JSON text cannot hold a lone surrogate, so such cases list numbers. A character beyond
    // U+FFFF takes two entries: U+1F600 is 55357, 56832.
    if (span.contains("units")) {
      // UTF-16 code units as they are, ill-formed ones included.
      std::u16string units;
      for (const auto& unit : span["units"]) units += char16_t(unit.get<int>());
      builder.addText(units);
    } else {
      builder.addText(span["text"].get<std::string>());
    }
    // Tests the same key as the push, keeping the two paired so the next span starts from the
    // paragraph's own style.
    if (span.contains("style")) builder.pop();
  }
  return builder.build();
}

}  // namespace tarvo::render::text
