#pragma once
// The desktop process's command line: parsed and checked once at start, read-only afterwards.

#include <optional>
#include <string>
#include <vector>

namespace tarvo {

struct DesktopOptions {
  bool product = false;
  bool varnette = false;
  bool ephemeralProfile = false;
  bool help = false;                            // "--help" or "-h": the options are printed and nothing starts
  std::optional<std::string> launchTarvoURL;    // a bare "tarvo://" argument
  std::optional<std::string> unparsedTarvoURL;  // the last "tarvo://" argument when it did not parse
  std::optional<std::string> url;               // "--url" or a bare http(s) argument
  std::string profile = "default";
  bool profileInvalid = false;  // "--profile" named a profile that is not allowed
  bool profileEmpty = false;    // "--profile" was given an empty name
  std::optional<std::string> device;
  int ownerPid = 0;
  std::optional<std::string> capture;
  double captureAfter = 20;
  // The first "--capture-after" or "--measure" whose value is not a number, as "--measure: \"x\"".
  std::optional<std::string> notANumber;
  std::optional<std::string> eval;
  double measure = 0;
  std::string stats;  // parseCommandLine gives defaultMeasurePath()
  std::optional<std::string> record;
  std::optional<std::string> video;
  std::optional<std::string> serve;
  std::optional<std::string> snapshotFolder;  // where harness snapshots may go besides the runtime folder
  std::string compositor = "native";          // "native", "webkit" or "node"
  std::vector<std::string> arguments;         // as given, after the program name

  // None of a launch URL, a launch tarvo URL (one that does not parse included), "--capture",
  // "--serve" and "--eval" was given.
  bool bare() const;
  // Owner process ids below 2 mean none.
  std::optional<int> owner() const;
};

// "tarvo-desktop-measure.json" in this user's runtime folder (never in the shared /tmp, where
// another user could plant the file or a link in its place).
std::string defaultMeasurePath();

// Reads the arguments after the program name; arguments it does not name are ignored.
DesktopOptions parseCommandLine(const std::vector<std::string>& arguments);

struct CommandLineCheck {
  bool ok = true;
  std::string message;  // for standard error, with its newline
  int exitStatus = 0;
};

// Checks the profile, the launch URL, the harness port and that the options of a capture run
// come with "--capture", then applies "--device" to the launch URL.
CommandLineCheck validateCommandLine(DesktopOptions& options);

// What is wrong with a harness port text ("not a number", "out of range …"), or none.
std::optional<std::string> harnessPortProblem(const std::string& portText);

// The text "--help" prints: every option and what it does.
std::string commandLineHelp();

// What a launch hands to the running process of this user instead of running on its own, as
// URLs for that process's URL handler: the launch tarvo URL, and a "tarvo://dev" URL that asks
// for this launch's window (its URL, profile, device, owner and ephemeral profile). Empty for
// the launches that run in a process of their own: capture runs, "--eval", "--serve" and the
// companion mode.
std::vector<std::string> handOverURLs(const DesktopOptions& options);

// The options of this process (set once by the program entry before the application runs).
const DesktopOptions& desktopOptions();
void setDesktopOptions(DesktopOptions options);

}  // namespace tarvo
