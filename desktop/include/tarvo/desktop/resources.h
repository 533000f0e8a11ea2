#pragma once
// Locates the install tree relative to the running executable:
// <prefix>/bin/<program>, <prefix>/lib/tarvo, <prefix>/share/tarvo.

#include <filesystem>
#include <string>

namespace tarvo {

std::filesystem::path executablePath();
// <prefix>/share/tarvo, or the path of `relative` inside it.
std::filesystem::path resourcePath(const std::string& relative = {});
// <prefix>/lib/tarvo: loadable libraries and addons.
std::filesystem::path libraryDirectory();

}  // namespace tarvo
