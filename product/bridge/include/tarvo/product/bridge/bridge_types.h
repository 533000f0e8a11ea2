#pragma once
// The values that cross the desktop bridge: the answer to one request, the reply that carries it,
// and what the web process reports about the frame that posted the request.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvo {

// Exactly one of result and error counts: a set error rejects the page's promise with that text,
// otherwise the promise resolves with the result (JSON null for methods that return nothing).
struct BridgeAnswer {
  nlohmann::json result;
  std::optional<std::string> error;

  static BridgeAnswer value(nlohmann::json result) { return {std::move(result), std::nullopt}; }
  static BridgeAnswer failure(std::string text) { return {nullptr, std::move(text)}; }
  bool ok() const noexcept { return !error.has_value(); }
};

// Answers one request; called once, now or later, on the main thread.
using DesktopBridgeReply = std::function<void(BridgeAnswer)>;

// The frame a request came from, as the web process saw it when the page posted.
struct BridgeFrame {
  std::uint64_t id = 0;
  bool mainFrame = false;
  // URL of the document the frame showed when it posted (empty for an opaque origin).
  std::string url;
  // The user had just acted in that document (clicked, typed) when it posted.
  bool userGesture = false;
};

// Error texts the page sees.
namespace bridge_error {
inline constexpr const char* untrusted = "untrusted desktop request";
inline constexpr const char* invalidMethod = "invalid desktop method";
inline constexpr const char* unsupported = "unsupported desktop method";
inline constexpr const char* settingsNotWritten = "could not write settings";
inline constexpr const char* discoveryFailed = "server discovery failed";
inline constexpr const char* browserWindowNotOpened = "could not open browser window";
inline constexpr const char* unsupportedExternalURL = "unsupported external URL";
inline constexpr const char* externalURLNotOpened = "could not open external URL";
inline constexpr const char* invalidLaunchURL = "invalid launch URL";
inline constexpr const char* needsInput = "only a click or key press in the page allows this";
}  // namespace bridge_error

}  // namespace tarvo
