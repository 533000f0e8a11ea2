#include "tarvo/desktop/desktop_options.h"

#include "net/Url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/launch_url.h"

namespace tarvo {
namespace {

// "--snapshot-folder" names the one folder besides the runtime folder that the harness's
// snapshots may be written to.
constexpr std::array<std::string_view, 14> valueOptions = {
    "--url",     "--profile", "--device", "--owner-pid", "--capture", "--capture-after", "--eval",
    "--measure", "--stats",   "--record", "--video",     "--serve",   "--compositor",    "--snapshot-folder"};

// The whole text is a number of seconds ("5", "0.5", "1e3"), with nothing before or after it.
bool isNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

int int32Value(std::string_view text) {
  return static_cast<int>(std::clamp<long long>(leadingInteger(text), INT_MIN, INT_MAX));
}

void store(DesktopOptions& options, std::string_view name, const std::string& value) {
  if (name == "--url") options.url = value;
  else if (name == "--profile") {
    auto profile = validProfileName(value);
    options.profileInvalid = !profile;
    options.profileEmpty = value.empty();
    options.profile = profile.value_or(value);
  } else if (name == "--device") options.device = value;
  else if (name == "--owner-pid") options.ownerPid = int32Value(value);
  else if (name == "--capture") options.capture = value;
  else if (name == "--capture-after" || name == "--measure") {
    (name == "--measure" ? options.measure : options.captureAfter) = leadingNumber(value);
    if (!isNumber(value) && !options.notANumber) options.notANumber = std::string(name) + ": \"" + value + "\"";
  } else if (name == "--eval") options.eval = value;
  else if (name == "--stats") options.stats = value;
  else if (name == "--record") options.record = value;
  else if (name == "--video") options.video = value;
  else if (name == "--serve") options.serve = value;
  else if (name == "--snapshot-folder") options.snapshotFolder = value;
  else if (name == "--compositor") options.compositor = (value == "webkit" || value == "node") ? value : "native";
}

DesktopOptions& processOptions() {
  static DesktopOptions options;
  return options;
}

}  // namespace

bool DesktopOptions::bare() const {
  // A tarvo link that does not parse still makes the launch one with a link (which is then
  // refused), not a bare one that opens a window.
  return !url && !launchTarvoURL && !unparsedTarvoURL && !capture && !serve && !eval;
}

std::optional<int> DesktopOptions::owner() const {
  if (ownerPid < 2) return std::nullopt;
  return ownerPid;
}

std::string defaultMeasurePath() { return (runtimeFolder() / "tarvo-desktop-measure.json").string(); }

DesktopOptions parseCommandLine(const std::vector<std::string>& arguments) {
  DesktopOptions options;
  options.arguments = arguments;
  options.stats = defaultMeasurePath();
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--product") options.product = true;
    else if (argument == "--varnette" || argument == "tarvo://varnette") options.varnette = true;
    else if (argument == "--ephemeral-profile") options.ephemeralProfile = true;
    else if (argument == "--help" || argument == "-h") options.help = true;
    else if (argument.starts_with("tarvo://")) {
      // A later one replaces an earlier one, even when it does not parse.
      if (net::isValidURL(argument)) {
        options.launchTarvoURL = argument;
        options.unparsedTarvoURL.reset();
      } else {
        options.launchTarvoURL.reset();
        options.unparsedTarvoURL = argument;
      }
    } else if (argument.starts_with("http://") || argument.starts_with("https://")) options.url = argument;
    else {
      auto equals = argument.find('=');
      std::string_view name = std::string_view(argument).substr(0, equals);
      if (std::find(valueOptions.begin(), valueOptions.end(), name) == valueOptions.end()) continue;
      if (equals != std::string::npos) {
        store(options, name, argument.substr(equals + 1));
      } else if (i + 1 < arguments.size()) {
        store(options, name, arguments[i + 1]);  // consumed even when it begins with "--"
        ++i;
      }
    }
  }
  return options;
}

std::optional<std::string> harnessPortProblem(const std::string& portText) {
  if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos)
    return "not a number: \"" + portText + "\"";
  // Digits only: anything longer than five of them is out of range too.
  if (portText.size() > 5 || std::stoi(portText) > 65535)
    return "out of range: " + portText + " (a port is 0 to 65535; 0 takes a free one)";
  return std::nullopt;
}

CommandLineCheck validateCommandLine(DesktopOptions& options) {
  // The refusal's own line first (scripts look for it), then what exactly is wrong.
  auto refused = [](const std::string& detail) {
    return CommandLineCheck{false, "[host] invalid launch URL or profile\n[host] " + detail + "\n", 2};
  };
  const char* profileRule = "letters, digits, '.', '_' and '-', starting with a letter or digit";
  if (options.profileEmpty)
    return refused(std::string("empty profile name: name one (") + profileRule +
                   "), or leave --profile out for the profile \"default\"");
  if (options.profileInvalid) return refused("invalid profile: \"" + options.profile + "\" (" + profileRule + ")");
  if (options.url && !validLaunchURL(*options.url))
    return refused("invalid launch URL: \"" + *options.url + "\" (an http or https URL with a host and no user name)");
  if (options.notANumber)
    return {false, "[host] " + *options.notANumber + " is not a number of seconds (such as 5 or 0.5)\n", 2};
  // These run only inside a capture run, which ends the process: without "--capture" the
  // window would stay open and nothing would ever be run or written.
  for (auto [given, name] : {std::pair{bool(options.eval), "--eval"},
                             {bool(options.video), "--video"},
                             {options.measure > 0, "--measure"},
                             {bool(options.record), "--record"}}) {
    if (given && !options.capture)
      return {
          false,
          std::string("[host] ") + name + " needs --capture: it runs in a capture run, which writes the PNG and ends\n",
          2};
  }
  if (options.serve) {
    if (auto problem = harnessPortProblem(*options.serve)) return {false, "[host] --serve: " + *problem + "\n", 2};
  }
  if (options.capture) {
    // Said now, not after the run's wait and its page load.
    std::filesystem::path folder = std::filesystem::path(*options.capture).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    auto status = std::filesystem::status(folder, error);
    std::string problem = !std::filesystem::exists(status)         ? "the folder " + folder.string() + " does not exist"
                          : !std::filesystem::is_directory(status) ? folder.string() + " is not a folder"
                                                                   : "";
    if (!problem.empty())
      return {false, "[host] --capture: cannot write " + *options.capture + ": " + problem + "\n", 2};
  }
  if (options.url && options.device) options.url = urlWithDevice(*options.url, *options.device);
  return {};
}

std::vector<std::string> handOverURLs(const DesktopOptions& options) {
  if (options.varnette || options.capture || options.eval || options.serve) return {};
  auto escaped = [](const std::string& text) { return net::percentEncoded(text); };
  std::vector<std::string> urls;
  bool devURL = false;
  if (options.launchTarvoURL) {
    auto uri = net::parseURL(*options.launchTarvoURL);
    devURL = uri && uri->host == "dev";
  }
  // The window this launch would open itself: the launch URL's, or the runtime page's of a
  // bare launch. A "tarvo://dev" URL opens its own window instead.
  if (!devURL && (options.url || options.bare())) {
    std::vector<std::string> items;
    if (options.url) items.push_back("url=" + escaped(*options.url));
    items.push_back("profile=" + escaped(options.profile));
    if (options.device) items.push_back("device=" + escaped(*options.device));
    if (options.ephemeralProfile) items.push_back("ephemeral=1");
    if (options.ownerPid != 0) items.push_back("ownerPid=" + std::to_string(options.ownerPid));
    std::string url = "tarvo://dev";
    for (size_t i = 0; i < items.size(); ++i) url += (i == 0 ? "?" : "&") + items[i];
    urls.push_back(url);
  }
  if (options.launchTarvoURL) urls.push_back(*options.launchTarvoURL);
  if (options.unparsedTarvoURL)
    urls.push_back(*options.unparsedTarvoURL);  // the running process says what is wrong with it
  return urls;
}

const DesktopOptions& desktopOptions() { return processOptions(); }

void setDesktopOptions(DesktopOptions options) { processOptions() = std::move(options); }

}  // namespace tarvo
