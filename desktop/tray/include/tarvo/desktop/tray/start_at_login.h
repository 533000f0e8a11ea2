#pragma once
// "Start at Login" as an XDG autostart entry: a desktop entry file in the user's autostart folder
// that the session starts when the user logs in.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::tray {

// $XDG_CONFIG_HOME/autostart/tarvo-desktop.desktop (~/.config when the variable is unset or relative).
std::filesystem::path autostartFilePath();

// The entry exists and is not hidden.
bool startAtLoginEnabled();

// Writes the entry (starting the executable at the path) atomically, or removes it. The error text
// when that failed.
std::optional<std::string> setStartAtLogin(bool enabled, const std::filesystem::path& executable);

// The executable as an Exec value of a desktop entry: quoted, with the characters the format
// reserves escaped. None for a path holding control characters, which no quoting can carry.
std::optional<std::string> desktopEntryExec(const std::string& path);

}  // namespace tarvo::tray
