#include "tarvo/desktop/desktop_options.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/launch_url.h"

namespace tarvo {
namespace {

// "--snapshot-folder" names the one folder besides the runtime folder that the harness's
// snapshots may be written to.
constexpr std::array<std::string_view, 14> valueOptions = {"--url", "--profile", "--device", "--owner-pid",
    "--capture", "--capture-after", "--eval", "--measure", "--stats", "--record", "--video", "--serve",
    "--compositor", "--snapshot-folder"};

int int32Value(std::string_view text)
{
    return static_cast<int>(std::clamp<long long>(leadingInteger(text), INT_MIN, INT_MAX));
}

void store(DesktopOptions& options, std::string_view name, const std::string& value)
{
    if (name == "--url")
        options.url = value;
    else if (name == "--profile") {
        auto profile = validProfileName(value);
        options.profileInvalid = !profile;
        options.profile = profile.value_or(value);
    } else if (name == "--device")
        options.device = value;
    else if (name == "--owner-pid")
        options.ownerPid = int32Value(value);
    else if (name == "--capture")
        options.capture = value;
    else if (name == "--capture-after")
        options.captureAfter = leadingNumber(value);
    else if (name == "--eval")
        options.eval = value;
    else if (name == "--measure")
        options.measure = leadingNumber(value);
    else if (name == "--stats")
        options.stats = value;
    else if (name == "--record")
        options.record = value;
    else if (name == "--video")
        options.video = value;
    else if (name == "--serve")
        options.serve = value;
    else if (name == "--snapshot-folder")
        options.snapshotFolder = value;
    else if (name == "--compositor")
        options.compositor = (value == "webkit" || value == "node") ? value : "native";
}

DesktopOptions& processOptions()
{
    static DesktopOptions options;
    return options;
}

} // namespace

bool DesktopOptions::bare() const
{
    return !url && !launchTarvoURL && !capture && !serve && !eval;
}

std::optional<int> DesktopOptions::owner() const
{
    if (ownerPid < 2)
        return std::nullopt;
    return ownerPid;
}

std::string defaultMeasurePath()
{
    return (runtimeFolder() / "tarvo-desktop-measure.json").string();
}

DesktopOptions parseCommandLine(const std::vector<std::string>& arguments)
{
    DesktopOptions options;
    options.arguments = arguments;
    options.stats = defaultMeasurePath();
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--product")
            options.product = true;
        else if (argument == "--varnette" || argument == "tarvo://varnette")
            options.varnette = true;
        else if (argument == "--ephemeral-profile")
            options.ephemeralProfile = true;
        else if (argument.starts_with("tarvo://")) {
            // A later one replaces an earlier one, even when it does not parse.
            if (g_uri_is_valid(argument.c_str(), G_URI_FLAGS_ENCODED, nullptr))
                options.launchTarvoURL = argument;
            else
                options.launchTarvoURL.reset();
        }
        else if (argument.starts_with("http://") || argument.starts_with("https://"))
            options.url = argument;
        else {
            auto equals = argument.find('=');
            std::string_view name = std::string_view(argument).substr(0, equals);
            if (std::find(valueOptions.begin(), valueOptions.end(), name) == valueOptions.end())
                continue;
            if (equals != std::string::npos) {
                store(options, name, argument.substr(equals + 1));
            } else if (i + 1 < arguments.size()) {
                store(options, name, arguments[i + 1]); // consumed even when it begins with "--"
                ++i;
            }
        }
    }
    return options;
}

CommandLineCheck validateCommandLine(DesktopOptions& options)
{
    const CommandLineCheck invalid{false, "[host] invalid launch URL or profile\n", 2};
    if (options.profileInvalid)
        return invalid;
    if (options.url && !validLaunchURL(*options.url))
        return invalid;
    if (options.url && options.device)
        options.url = urlWithDevice(*options.url, *options.device);
    return {};
}

const DesktopOptions& desktopOptions()
{
    return processOptions();
}

void setDesktopOptions(DesktopOptions options)
{
    processOptions() = std::move(options);
}

} // namespace tarvo
