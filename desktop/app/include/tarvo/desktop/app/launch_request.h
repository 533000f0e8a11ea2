#pragma once
// What a URL handed to the application asks for: a "tarvo" URL's host, and the window request
// of a "tarvo://dev" URL or of a plain launch URL.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tarvo {

// The host of a URL whose scheme is "tarvo" (any case); none for other URLs.
std::optional<std::string> tarvoURLHost(const std::string& url);

struct LaunchRequest {
  std::optional<std::string> target;  // checked launch URL, its "device" item replaced
  bool noURL = false;                 // a "tarvo://dev" URL without "url": the runtime page
  std::optional<std::string> device;
  std::optional<std::string> profile;  // none: the profile name is not allowed
  bool ephemeral = false;
  bool newWindow = false;
  int owner = 0;

  // Worth acting on: a target or the runtime page, and an allowed profile.
  bool acceptable() const { return (target || noURL) && profile; }
};

// Reads a "tarvo://dev" URL's query items, or takes any other URL as a launch URL with the
// command line's profile and owner process.
LaunchRequest launchRequest(const std::string& url, const std::string& commandLineProfile, int commandLineOwner);

// Longest "tarvo" link acted on: any program may send one, and nothing it carries needs more.
inline constexpr std::size_t maxTarvoLinkLength = 32768;

// What is wrong with a URL handed to the application, in words for standard error (without the
// "[host] " prefix); none when the application can act on it. `validDevice` answers whether a
// device identifier names a device of the catalogue.
std::optional<std::string> launchURLProblem(const std::string& url,
                                            const std::function<bool(const std::string& device)>& validDevice);

}  // namespace tarvo
