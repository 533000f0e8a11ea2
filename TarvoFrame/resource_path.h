// Where the install tree's resources live: share/tarvo beside the program's bin/.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo::frame {

// The resource "name.ext" at the top of the resource folder.
std::filesystem::path resourcePath(std::string_view name, std::string_view ext);

}  // namespace tarvo::frame
