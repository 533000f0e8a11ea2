#pragma once
// The window-size script: the device catalogue, sizes, grid arrangement and setting defaults,
// evaluated once in a private script context and called through its tarvoDesktop* globals.
// Values go in as plain objects and come out as JSON. Main thread only.

#include "js/GlobalContext.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

class WindowSizeScript {
 public:
  // Evaluates the script text in a fresh context; an exception goes to the crash log.
  explicit WindowSizeScript(std::string_view source, std::string_view sourceURL = "js/window-size.js");
  // Reads the file as UTF-8 (a missing file evaluates as an empty script).
  static WindowSizeScript fromFile(const std::filesystem::path& path);

  WindowSizeScript(WindowSizeScript&&) noexcept = default;
  WindowSizeScript& operator=(WindowSizeScript&&) noexcept = default;

  // tarvoDesktopSize(state, screen): the metrics when the result is an object.
  std::optional<nlohmann::json> size(const nlohmann::json& state, const nlohmann::json& screen) const;
  // tarvoDesktopPostureResize({currentWidth, currentHeight, targetWidth, targetHeight, foldActive}).
  bool postureResize(double currentWidth, double currentHeight, double targetWidth, double targetHeight,
                     bool foldActive) const;
  // tarvoDesktopDeviceChoices(): the list when it is an array.
  std::optional<nlohmann::json> deviceChoices() const;
  // String(tarvoDesktopDefaultDevice): read, not called; "undefined" when the script has none.
  std::string defaultDevice() const;
  // tarvoDesktopGridLayout(cells or [], width, height, options or {}): the frames when an array.
  std::optional<nlohmann::json> gridLayout(const std::optional<nlohmann::json>& cells,
                                           const std::optional<nlohmann::json>& options, double width,
                                           double height) const;
  // tarvoDesktopValidDevice(device) is truthy.
  bool validDevice(const std::string& device) const;
  // tarvoDesktopDeviceSettingDefaults(): the object to merge into the settings.
  std::optional<nlohmann::json> deviceSettingDefaults() const;

  // Calls a global function with JSON arguments; none when it throws (logged) or gives undefined.
  std::optional<nlohmann::json> call(std::string_view global, const nlohmann::json& arguments) const;

  JSGlobalContextRef context() const noexcept { return context_.get(); }

 private:
  JSValueRef invoke(std::string_view global, const nlohmann::json& arguments) const;
  std::optional<nlohmann::json> toJSON(JSValueRef value) const;
  void logException(const js::ScriptException& exception) const;

  js::GlobalContext context_;
};

// The process's script, made from the resource "js/window-size.js" on first use.
const WindowSizeScript& windowSizeContext();

// Shortcuts on the process's script.
std::optional<nlohmann::json> deviceChoices();
std::string defaultDevice();
std::optional<nlohmann::json> gridLayout(const std::optional<nlohmann::json>& cells,
                                         const std::optional<nlohmann::json>& options, double width, double height);

}  // namespace tarvo
