#pragma once
// The splash page of the install tree: what a window (or an embedded web view) shows while its
// page cannot be shown, with a title, a detail and a hint saying what to do.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo {

inline constexpr const char* splashHint = "Check the Tarvo daemon, then quit and reopen this window.";

// "<resources>/splash.html" as a file URL, with the "title", "detail" and hint query items when a
// title is given.
std::string splashURL(const std::filesystem::path& resources, const std::optional<std::string>& title,
                      const std::optional<std::string>& detail, const std::string& hint = splashHint);

}  // namespace tarvo
