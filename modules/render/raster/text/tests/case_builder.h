// Paragraphs from the JSON cases the fidelity and pixel tests share with CanvasKit.
#pragma once

#include "text/paragraph.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tarvo::render::text {

TextStyle styleFrom(const nlohmann::json& style);
nlohmann::json readJson(const std::string& path);
// CanvasKit's answers for a request of cases (run with node); null when it did not run.
nlohmann::json runOracle(nlohmann::json request);
// A collection of exactly the fonts listed ([family, file] pairs), no system fonts.
std::shared_ptr<FontCollection> fontsFrom(const nlohmann::json& fonts, bool* allRegistered);
std::unique_ptr<Paragraph> buildParagraph(const nlohmann::json& paragraph,
                                          const std::shared_ptr<FontCollection>& fonts);

}  // namespace tarvo::render::text
