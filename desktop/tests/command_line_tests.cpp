/*
 * Checks how arguments become a DesktopOptions, which command lines are refused, and which links a
 * launch hands to a process that is already running. Most tests feed a table of argument lists
 * through parseCommandLine, which returns options even for bad input and leaves a default, a zero
 * or a marker field behind. validateCommandLine then turns those traces into a refusal with a
 * message and an exit status. Tests that compare accepted launches run the two in that order
 * before they look at the URL or call handOverURLs. The LaunchURL tests call the profile and URL
 * helpers directly, without a command line.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tarvo/desktop/desktop_options.h"
#include "tarvo/desktop/launch_url.h"

using namespace tarvo;

namespace {

// The list starts at the first real argument, with no program name in front. The vector parameter
// lets a test pass a plain brace list.
DesktopOptions parse(std::vector<std::string> arguments) { return parseCommandLine(arguments); }

}  // namespace

// Both forms are mixed in one long list on purpose: an option that took one argument too many or
// too few would shift what follows and break the later checks.
TEST(CommandLine, ValueOptionsWithEqualsOrTheNextArgument) {
  auto o = parse({"--url=https://a.test/x",
                  "--profile",
                  "work",
                  "--device=pixel-9",
                  "--owner-pid",
                  "4242",
                  "--capture",
                  "/tmp/shot.png",
                  "--capture-after=2.5",
                  "--eval",
                  "1+1",
                  "--measure",
                  "3",
                  "--stats=/tmp/s.json",
                  "--record",
                  "/tmp/frames",
                  "--video=/tmp/v.mp4",
                  "--serve",
                  "9000",
                  "--compositor=node",
                  "--snapshot-folder",
                  "/tmp/shots"});
  EXPECT_EQ(o.url, "https://a.test/x");
  EXPECT_EQ(o.profile, "work");
  EXPECT_FALSE(o.profileInvalid);
  EXPECT_EQ(o.device, "pixel-9");
  EXPECT_EQ(o.ownerPid, 4242);
  // ownerPid is the plain number, while owner() is an optional that is empty when no usable owner
  // was named, as with no option at all or with pid 1.
  EXPECT_EQ(o.owner(), 4242);
  EXPECT_EQ(o.capture, "/tmp/shot.png");
  EXPECT_DOUBLE_EQ(o.captureAfter, 2.5);
  EXPECT_EQ(o.eval, "1+1");
  EXPECT_DOUBLE_EQ(o.measure, 3);
  EXPECT_EQ(o.stats, "/tmp/s.json");
  EXPECT_EQ(o.record, "/tmp/frames");
  EXPECT_EQ(o.video, "/tmp/v.mp4");
  // The port stays text after parsing, so that validation can quote exactly what was typed when it
  // is not a number.
  EXPECT_EQ(o.serve, "9000");
  EXPECT_EQ(o.compositor, "node");
  EXPECT_EQ(o.snapshotFolder, "/tmp/shots");
  EXPECT_FALSE(o.bare());
}

TEST(CommandLine, DefaultsAndBareLaunch) {
  // No arguments at all still gives a complete set of options, so code that reads them needs no
  // fallback of its own for the profile, the delay, the stats path or the compositor.
  auto o = parse({});
  EXPECT_EQ(o.profile, "default");
  EXPECT_DOUBLE_EQ(o.captureAfter, 20);
  EXPECT_DOUBLE_EQ(o.measure, 0);
  EXPECT_EQ(o.stats, defaultMeasurePath());
  EXPECT_FALSE(o.stats.starts_with("/tmp/")) << "never a fixed name in the shared /tmp";
  EXPECT_EQ(o.compositor, "native");
  EXPECT_FALSE(o.owner());
  EXPECT_TRUE(o.bare());
}

// These cases stop after parsing. Several of them, such as a bad profile or seconds that are not a
// number, would be refused by validation, and what is checked here is the trace that parsing
// leaves for it.
TEST(CommandLine, ArgumentRules) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // A function per case, because each one looks at different fields; an expected DesktopOptions
    // would have to spell out all the others too.
    std::function<void(const DesktopOptions&)> check;
  };
  const Case cases[] = {
      {"trailing value option without value is ignored",
       {"--url"},
       [](const DesktopOptions& o) {
         EXPECT_FALSE(o.url);
         EXPECT_TRUE(o.bare());
       }},
      {"the next argument is consumed even when it is an option",
       {"--capture", "--profile", "x y"},
       [](const DesktopOptions& o) {
         // --profile is taken as the file name, so no profile option is left to receive the last
         // argument.
         EXPECT_EQ(o.capture, "--profile");
         EXPECT_FALSE(o.profileInvalid) << "\"x y\" is then an unnamed argument";
       }},
      {"bare http argument",
       {"http://example.test/a"},
       [](const DesktopOptions& o) {
         EXPECT_EQ(o.url, "http://example.test/a");
         EXPECT_FALSE(o.bare());
       }},
      {"bare https argument",
       {"https://example.test"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.url, "https://example.test"); }},
      {"bare tarvo argument",
       {"tarvo://dev?url=https%3A%2F%2Fa.test"},
       [](const DesktopOptions& o) {
         // The link is kept whole. The page address inside it is not unpacked into url, which
         // stays empty for an address given on its own.
         EXPECT_EQ(o.launchTarvoURL, "tarvo://dev?url=https%3A%2F%2Fa.test");
         EXPECT_FALSE(o.url);
         EXPECT_FALSE(o.bare());
       }},
      {"a later tarvo argument replaces an earlier one",
       {"tarvo://dev?a=1", "tarvo://dev?a=2"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.launchTarvoURL, "tarvo://dev?a=2"); }},
      {"tarvo://varnette is the companion flag",
       {"tarvo://varnette"},
       [](const DesktopOptions& o) {
         // This one link sets the same field as --varnette and is not stored as a link.
         EXPECT_TRUE(o.varnette);
         EXPECT_FALSE(o.launchTarvoURL);
       }},
      {"flags",
       {"--product", "--varnette", "--ephemeral-profile", "--check-for-updates"},
       [](const DesktopOptions& o) {
         EXPECT_TRUE(o.product);
         EXPECT_TRUE(o.varnette);
         EXPECT_TRUE(o.ephemeralProfile);
       }},
      {"unknown name=value and unknown arguments are ignored",
       {"--colour=red", "--nope", "stray", "--url=http://a.test"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.url, "http://a.test"); }},
      {"value keeps later equals signs", {"--eval=a=b"}, [](const DesktopOptions& o) { EXPECT_EQ(o.eval, "a=b"); }},
      {"repeated option replaces",
       {"--profile=a", "--profile=b"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.profile, "b"); }},
      {"empty profile is default",
       {"--profile="},
       [](const DesktopOptions& o) {
         // The name falls back to "default" and does not count as invalid, so profileEmpty is the
         // only one of these three fields that tells an empty name from no profile option.
         EXPECT_EQ(o.profile, "default");
         EXPECT_FALSE(o.profileInvalid);
         EXPECT_TRUE(o.profileEmpty);  // which validation refuses
       }},
      {"profile with a space is invalid",
       {"--profile", "my work"},
       [](const DesktopOptions& o) { EXPECT_TRUE(o.profileInvalid); }},
      {"a valid profile after an invalid one",
       {"--profile=a b", "--profile=ok"},
       [](const DesktopOptions& o) {
         // The mark belongs to the last value given: "a b" sets it and "ok" clears it again. If it
         // stayed set, a corrected option later on the line would still be refused.
         EXPECT_FALSE(o.profileInvalid);
         EXPECT_EQ(o.profile, "ok");
       }},
      {"compositor webkit",
       {"--compositor=webkit"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.compositor, "webkit"); }},
      {"any other compositor is native",
       {"--compositor", "metal"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.compositor, "native"); }},
      {"numbers that are not numbers read as 0",
       {"--capture-after=soon", "--owner-pid=abc", "--measure=x"},
       [](const DesktopOptions& o) {
         // A 0 here does not mean that the text was accepted. Validation refuses such seconds for
         // --capture-after, and for --measure in a capture run, quoting the original text.
         EXPECT_DOUBLE_EQ(o.captureAfter, 0);
         EXPECT_EQ(o.ownerPid, 0);
         EXPECT_DOUBLE_EQ(o.measure, 0);
       }},
      {"owner pid 1 means none", {"--owner-pid=1"}, [](const DesktopOptions& o) { EXPECT_FALSE(o.owner()); }},
      {"owner pid clamps to 32 bits",
       {"--owner-pid=99999999999"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.ownerPid, 2147483647); }},
      {"capture alone is not bare", {"--capture=/tmp/a.png"}, [](const DesktopOptions& o) { EXPECT_FALSE(o.bare()); }},
      {"serve alone is not bare", {"--serve=1"}, [](const DesktopOptions& o) { EXPECT_FALSE(o.bare()); }},
      {"eval alone is not bare", {"--eval=x"}, [](const DesktopOptions& o) { EXPECT_FALSE(o.bare()); }},
      {"device alone is bare", {"--device=x"}, [](const DesktopOptions& o) { EXPECT_TRUE(o.bare()); }},
  };
  // The checks run inside a function stored in the table, so the trace is what names the failing
  // case in the output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(parse(c.arguments));
  }
}

// Parsing has already replaced or zeroed the bad values by this point, so these messages depend on
// the options still carrying the text as it was typed.
TEST(CommandLine, ValidationRejectsBadProfilesAndURLsWithStatusTwo) {
  // The refusal's own line, then on a line of its own what is wrong: the profile or the launch
  // URL, with the value given.
  const std::string refused = "[host] invalid launch URL or profile\n";
  const std::string badProfile = refused + "[host] invalid profile: ";
  const std::string badURL = refused + "[host] invalid launch URL: ";
  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    // The default lets accepted cases leave the message out; it is compared only for refused ones.
    std::string message = {};
  };
  // The whole text has to be a number of seconds. "5s" and " 5" are refused although a number can
  // be read out of them, while "1e1" and "-3" are numbers and pass. A missing value and an empty
  // one also differ: "--url" at the end counts as not given and passes, but "--url=" gives an
  // empty address and is refused.
  const Case cases[] = {
      {{"--profile", "a b"}, false, badProfile + "\"a b\""},
      {{"--profile=-dash"}, false, badProfile + "\"-dash\""},
      // An empty name is a mistake (a variable left unset), not a wish for "default".
      {{"--profile", ""}, false, refused + "[host] empty profile name: "},
      {{"--profile="}, false, refused + "[host] empty profile name: "},
      // Seconds that are not a number would start the run at once.
      {{"--capture-after", "abc"}, false, "[host] --capture-after: \"abc\" is not a number of seconds"},
      {{"--capture-after=5s"}, false, "[host] --capture-after: \"5s\" is not a number of seconds"},
      {{"--capture-after", " 5"}, false, "[host] --capture-after: \" 5\" is not a number of seconds"},
      {{"--capture", "/tmp/a.png", "--measure", "x"}, false, "[host] --measure: \"x\" is not a number of seconds"},
      {{"--capture-after", "0.5"}, true},
      {{"--capture-after", "1e1"}, true},
      {{"--capture-after", "-3"}, true},
      {{"--url=ftp://a.test/file"}, false, badURL + "\"ftp://a.test/file\""},
      {{"ftp://a.test"}, true},  // not a URL argument at all: ignored
      {{"--url=http://user:pw@a.test"}, false, badURL + "\"http://user:pw@a.test\""},
      {{"--url=http://"}, false, badURL + "\"http://\""},
      {{"--url="}, false, badURL + "\"\""},
      {{"--url=HTTP://A.test/x"}, true},
      {{"--url"}, true},
      {{}, true},
      // Both wrong: the profile is named first.
      {{"--profile", "a b", "--url=ftp://a.test"}, false, badProfile + "\"a b\""},
  };
  for (const auto& c : cases) {
    auto options = parse(c.arguments);
    auto check = validateCommandLine(options);
    EXPECT_EQ(check.ok, c.ok) << testing::PrintToString(c.arguments);
    if (!c.ok) {
      // rfind with position 0 can match only at the very start, so this is a "starts with" test.
      // The table gives the beginning of each message, and any text after it may change without
      // breaking a case.
      EXPECT_EQ(check.message.rfind(c.message, 0), 0u) << check.message;
      // The message brings its own final newline, so it can be printed as it is.
      EXPECT_EQ(check.message.back(), '\n');
      EXPECT_EQ(check.exitStatus, 2);
    }
  }
}

// The options that work on a capture run are refused without --capture, and --serve does not stand
// in for it. A single --capture satisfies all four of them at once.
TEST(CommandLine, CaptureRunOptionsWithoutACaptureAndBadHarnessPortsAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // empty: accepted
  };
  // A port is written in digits only and lies within 0 to 65535, so "-1" counts as not a number
  // and not as out of range. The twenty-digit value is larger than a 64-bit integer can hold and
  // must still be reported as out of range, with its digits unchanged. The /etc/passwd case relies
  // on that path being an ordinary file on the machine that runs the tests.
  const Case cases[] = {
      {{"--eval", "return 1"}, "[host] --eval needs --capture"},
      {{"--video", "/tmp/v.mp4"}, "[host] --video needs --capture"},
      {{"--measure", "2"}, "[host] --measure needs --capture"},
      {{"--record", "/tmp/frames"}, "[host] --record needs --capture"},
      {{"--serve", "0", "--eval", "return 1"}, "[host] --eval needs --capture"},
      {{"--capture", "/tmp/a.png", "--eval", "1", "--video", "/tmp/v.mp4", "--measure", "2", "--record", "/tmp/f"}, ""},
      {{"--measure", "0"}, ""},  // no measurement at all
      {{"--serve", "http"}, "[host] --serve: not a number: \"http\""},
      {{"--serve", "12ab"}, "[host] --serve: not a number: \"12ab\""},
      {{"--serve="}, "[host] --serve: not a number: \"\""},
      {{"--serve", "-1"}, "[host] --serve: not a number: \"-1\""},
      {{"--serve", "65536"}, "[host] --serve: out of range: 65536"},
      {{"--serve", "99999999999999999999"}, "[host] --serve: out of range: 99999999999999999999"},
      {{"--serve", "65535"}, ""},
      // A picture that can never be written is said at once, with the path and why.
      {{"--capture", "/nonexistent-tarvo/a.png"},
       "[host] --capture: cannot write /nonexistent-tarvo/a.png: the folder /nonexistent-tarvo does not exist\n"},
      {{"--capture", "/etc/passwd/a.png"},
       "[host] --capture: cannot write /etc/passwd/a.png: /etc/passwd is not a folder\n"},
      {{"--capture", "a.png"}, ""},  // beside the working folder
      {{"--serve", "0"}, ""},
  };
  for (const auto& c : cases) {
    auto options = parse(c.arguments);
    auto check = validateCommandLine(options);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // An empty expected message stands for an accepted command line, so the two have to agree in
    // both directions.
    EXPECT_EQ(check.ok, c.message.empty()) << check.message;
    if (!c.message.empty()) {
      EXPECT_EQ(check.message.rfind(c.message, 0), 0u) << check.message;
      EXPECT_EQ(check.exitStatus, 2);
    }
  }
}

// The flag counts wherever it stands on the line, as long as no option before it takes it as a
// value. It must also match exactly: "--helpful", "-help" and "--help=1" do not set it.
TEST(CommandLine, HelpIsAFlagAndItsTextNamesEveryOption) {
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"--url", "https://a.test/", "--help"}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_FALSE(parse({"--helpful", "-help", "--help=1"}).help);  // other unknown arguments stay ignored
  // The value of an option is never the flag.
  EXPECT_FALSE(parse({"--eval", "--help"}).help);
  auto text = commandLineHelp();
  // The option is looked for with two spaces in front and one behind. The space behind keeps
  // "--capture" from being found in "--capture-after", and the spaces in front keep
  // "--personal-home" from being found inside "--no-personal-home". An option listed in the help
  // with other spacing fails here.
  for (const char* option : {"--url",
                             "--profile",
                             "--device",
                             "--owner-pid",
                             "--capture",
                             "--capture-after",
                             "--eval",
                             "--measure",
                             "--stats",
                             "--record",
                             "--video",
                             "--serve",
                             "--compositor",
                             "--product",
                             "--varnette",
                             "--ephemeral-profile",
                             "--snapshot-folder",
                             "--no-personal-home",
                             "--personal-home",
                             "--help"})
    EXPECT_NE(text.find(std::string("  ") + option + " "), std::string::npos) << option;
  // How to open the grid, which no option names.
  EXPECT_NE(text.find("{\"settings\": {\"singleWindow\": true}}"), std::string::npos) << text;
  EXPECT_NE(text.find("tarvo://dev?url=URL&new=1"), std::string::npos) << text;
}

TEST(CommandLine, ALinkThatDoesNotParseIsNotABareLaunch) {
  // Taken as no link at all, it would open a window of its own.
  auto options = parse({"tarvo://dev?url=%%%"});
  // "%%%" is not valid percent-encoding. The link goes into a field of its own, so launchTarvoURL
  // holds only links that parsed, and that second field is also what makes the launch not bare.
  EXPECT_FALSE(options.launchTarvoURL);
  EXPECT_EQ(options.unparsedTarvoURL, "tarvo://dev?url=%%%");
  EXPECT_FALSE(options.bare());
  EXPECT_EQ(handOverURLs(options), std::vector<std::string>{"tarvo://dev?url=%%%"});
  // A later link that parses replaces it.
  auto replaced = parse({"tarvo://dev?url=%%%", "tarvo://dev"});
  EXPECT_EQ(replaced.launchTarvoURL, "tarvo://dev");
  // Clearing the earlier text matters because a launch is not bare while it is set, and the broken
  // link would otherwise still be there beside the good one.
  EXPECT_FALSE(replaced.unparsedTarvoURL);
}

// An empty list means that nothing is handed over, and the launch goes on in its own process.
TEST(CommandLine, LaunchesHandedToTheRunningProcess) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {{}, {"tarvo://dev?profile=default"}},
      {{"--profile", "work", "--device", "duo", "--ephemeral-profile", "--owner-pid", "4242"},
       {"tarvo://dev?profile=work&device=duo&ephemeral=1&ownerPid=4242"}},
      {{"https://a.test/app?x=1&y=2"}, {"tarvo://dev?url=https%3A%2F%2Fa.test%2Fapp%3Fx%3D1%26y%3D2&profile=default"}},
      {{"tarvo://dev?url=https%3A%2F%2Fa.test%2F", "--url", "https://b.test/"},
       {"tarvo://dev?url=https%3A%2F%2Fa.test%2F"}},
      {{"tarvo://auth-callback?code=1", "--url", "https://b.test/"},
       {"tarvo://dev?url=https%3A%2F%2Fb.test%2F&profile=default", "tarvo://auth-callback?code=1"}},
      // Runs with a process of their own.
      {{"--capture", "/tmp/a.png"}, {}},
      {{"--serve", "0"}, {}},
      {{"--capture", "/tmp/a.png", "--eval", "1"}, {}},
      {{"--varnette"}, {}},
  };
  for (const auto& c : cases) {
    auto options = parse(c.arguments);
    // The assertion ends the test at the first refused command line, since the links of a launch
    // that would not start say nothing.
    ASSERT_TRUE(validateCommandLine(options).ok) << testing::PrintToString(c.arguments);
    EXPECT_EQ(handOverURLs(options), c.urls) << testing::PrintToString(c.arguments);
  }
}

// Both old device items go, the first and the last, and one new item is added after x=1 and in
// front of #top. The space becomes %20 in the address only; the device option itself keeps the
// name as typed.
TEST(CommandLine, DeviceRewritesTheLaunchURL) {
  auto options = parse({"--device", "pixel 9", "https://a.test/app?device=old&x=1&device=older#top"});
  ASSERT_TRUE(validateCommandLine(options).ok);
  EXPECT_EQ(options.url, "https://a.test/app?x=1&device=pixel%209#top");
  EXPECT_EQ(options.device, "pixel 9");

  // A device without an address must not create one: url stays empty, so the launch still counts
  // as having no page of its own.
  auto noURL = parse({"--device=pixel"});
  ASSERT_TRUE(validateCommandLine(noURL).ok);
  EXPECT_FALSE(noURL.url);
}

// The helper turns an empty name into "default". Refusing an empty --profile is therefore left to
// command line validation and does not happen here. A dot, a dash or an underscore may stand
// inside a name, but a dash or a dot at the front, a space, a slash or a line break gives no name
// at all.
TEST(LaunchURL, ProfileAndURLRules) {
  struct ProfileCase {
    const char* name;
    std::optional<std::string> expected;
  };
  for (const auto& c :
       {ProfileCase{"", "default"}, ProfileCase{"work", "work"}, ProfileCase{"a.b_c-9", "a.b_c-9"},
        ProfileCase{"-a", std::nullopt}, ProfileCase{".a", std::nullopt}, ProfileCase{"a b", std::nullopt},
        ProfileCase{"a/b", std::nullopt}, ProfileCase{"a\nb", std::nullopt}})
    EXPECT_EQ(validProfileName(c.name), c.expected) << c.name;

  for (const char* good : {"http://a.test", "https://a.test:8443/p?q=1#f", "HTTP://A.test", "http://127.0.0.1:7668"})
    EXPECT_TRUE(validLaunchURL(good)) << good;
  // A user name or a password in front of the host is refused, even when only one of the two is
  // there.
  for (const char* bad : {"", "file:///etc/passwd", "http://", "http:///path", "https://user@a.test",
                          "https://:pw@a.test", "tarvo://dev", "not a url", "ftp://a.test"})
    EXPECT_FALSE(validLaunchURL(bad)) << bad;
}

// Existing device items are removed wherever they stand, the others keep their order, and the new
// item goes last.
TEST(LaunchURL, UrlWithDeviceKeepsOtherItemsInOrder) {
  struct Case {
    const char* url;
    const char* device;
    const char* expected;
  };
  // Item names are compared after decoding: %76 is the letter v, so "de%76ice" counts as device
  // and is replaced. The new value is encoded, so "a&b=c" becomes a%26b%3Dc and stays one item. An
  // empty device adds nothing, not even an empty item.
  const Case cases[] = {
      {"http://a.test/", "d1", "http://a.test/?device=d1"},
      {"http://a.test/?a=1&device=x&b=2", "d1", "http://a.test/?a=1&b=2&device=d1"},
      {"http://a.test:81/p?device=x", "a&b=c", "http://a.test:81/p?device=a%26b%3Dc"},
      {"http://a.test/?a=1", "", "http://a.test/?a=1"},
      {"http://a.test/?de%76ice=x&a=1", "d", "http://a.test/?a=1&device=d"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlWithDevice(c.url, c.device), c.expected) << c.url;
}

// Every capture option in both forms, and what each makes of a missing or unusable value.
TEST(CommandLine, CaptureOptionTable) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<void(const DesktopOptions&)> check;
  };
  // Kept in a local because one case compares with it through a lambda that captures by reference;
  // the table and this string both last until the test ends.
  const std::string measureDefault = defaultMeasurePath();
  // A missing value leaves the option as if it had not been given, so capture stays unset and the
  // delay stays 20, whereas "--capture=" sets it to an empty string. Parsing reads the number at
  // the front of the text: "0.25s" gives 0.25 and "soon" gives 0. A value may start with a dash,
  // which is why "-1" is read as the number for --measure.
  const Case cases[] = {
      {{"--capture=out.png"}, [](const DesktopOptions& o) { EXPECT_EQ(o.capture, "out.png"); }},
      {{"--capture", "out.png"}, [](const DesktopOptions& o) { EXPECT_EQ(o.capture, "out.png"); }},
      {{"--capture"}, [](const DesktopOptions& o) { EXPECT_FALSE(o.capture); }},
      {{"--capture="}, [](const DesktopOptions& o) { EXPECT_EQ(o.capture, ""); }},
      {{"--capture-after", "1"}, [](const DesktopOptions& o) { EXPECT_DOUBLE_EQ(o.captureAfter, 1); }},
      {{"--capture-after=0.25s"}, [](const DesktopOptions& o) { EXPECT_DOUBLE_EQ(o.captureAfter, 0.25); }},
      {{"--capture-after"}, [](const DesktopOptions& o) { EXPECT_DOUBLE_EQ(o.captureAfter, 20); }},
      {{"--eval", "return document.title"},
       [](const DesktopOptions& o) { EXPECT_EQ(o.eval, "return document.title"); }},
      {{"--eval", "--record"},
       [](const DesktopOptions& o) {
         // --record was used up as the script text, so recording must not be switched on as well.
         EXPECT_EQ(o.eval, "--record");
         EXPECT_FALSE(o.record);
       }},
      {{"--measure=2"}, [](const DesktopOptions& o) { EXPECT_DOUBLE_EQ(o.measure, 2); }},
      {{"--measure", "-1"}, [](const DesktopOptions& o) { EXPECT_DOUBLE_EQ(o.measure, -1); }},
      {{"--measure=soon"}, [](const DesktopOptions& o) { EXPECT_DOUBLE_EQ(o.measure, 0); }},
      {{"--stats", "m.json"}, [](const DesktopOptions& o) { EXPECT_EQ(o.stats, "m.json"); }},
      {{"--stats"}, [&](const DesktopOptions& o) { EXPECT_EQ(o.stats, measureDefault); }},
      {{"--record=rec"}, [](const DesktopOptions& o) { EXPECT_EQ(o.record, "rec"); }},
      {{"--record", "a", "--record", "b"}, [](const DesktopOptions& o) { EXPECT_EQ(o.record, "b"); }},
      {{"--video", "v.mov"}, [](const DesktopOptions& o) { EXPECT_EQ(o.video, "v.mov"); }},
      {{"--video"}, [](const DesktopOptions& o) { EXPECT_FALSE(o.video); }},
  };
  for (const auto& c : cases) {
    // These cases have no names, so the arguments joined with spaces identify the one that failed.
    std::string trace;
    for (const auto& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    c.check(parse(c.arguments));
  }
}

TEST(LaunchURL, AWindowWithoutAPageStartsOnTheRuntimesHomeScreen) {
  // #home is added only when the address has no fragment yet, and after any query. An address
  // without a path gets its slash first, so the first two rows end up the same. Text that is not
  // an address comes back unchanged, so the caller gets no separate sign of failure.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:7668", "http://127.0.0.1:7668/#home"},
      {"http://127.0.0.1:7668/", "http://127.0.0.1:7668/#home"},
      {"http://127.0.0.1:7668/?device=duo", "http://127.0.0.1:7668/?device=duo#home"},
      {"http://127.0.0.1:7668/#compositor", "http://127.0.0.1:7668/#compositor"},  // a mode of its own stays
      {"not a url", "not a url"},
  };
  for (const auto& [runtime, home] : cases) EXPECT_EQ(runtimeHomeURL(runtime), home) << runtime;
  // The device item goes in front of the fragment.
  EXPECT_EQ(urlWithDevice(runtimeHomeURL("http://127.0.0.1:7668"), "duo"), "http://127.0.0.1:7668/?device=duo#home");
}
