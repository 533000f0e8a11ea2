/*
 * Drives NotificationEvents through two callbacks, one collecting the names it delivers and one
 * counting releases. Events go in through report(), and either a terminal event or end() brings
 * the single release.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodehost/notification_events.h"

using tarvo::nodehost::NotificationEvents;

TEST(NotificationEvents, AtMostOneShowThenOneTerminalEvent) {
  struct Case {
    std::vector<std::string> reported;
    std::vector<std::string> delivered;
  };
  // A repeated show is dropped, "denied" arrives as "error", and what follows a click, close or
  // error is dropped, so show, click, close delivers just show and click.
  const Case cases[] = {
      {{"show", "click", "close"}, {"show", "click"}},
      {{"show", "show", "close"}, {"show", "close"}},
      {{"show", "denied"}, {"show", "error"}},
      {{"error", "show", "click"}, {"error"}},
      {{"close", "close"}, {"close"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> delivered;
    int releases = 0;
    NotificationEvents events([&](const std::string& name) { delivered.push_back(name); }, [&] { ++releases; });
    for (const auto& event : c.reported) events.report(event);
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(releases, 1) << "the way to the script is let go once, after the terminal event";
    events.end();
    EXPECT_EQ(releases, 1);
  }
}

TEST(NotificationEvents, EndingBeforeAnyEventReleasesAndSilences) {
  std::vector<std::string> delivered;
  int releases = 0;
  NotificationEvents events([&](const std::string& name) { delivered.push_back(name); }, [&] { ++releases; });
  events.report("show");
  // No terminal event has come yet, so end() itself must release; the later click is then dropped.
  events.end();
  events.report("click");
  EXPECT_EQ(delivered, std::vector<std::string>{"show"});
  EXPECT_EQ(releases, 1);
}
