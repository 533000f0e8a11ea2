// "scan": the daemon's answer from /__server-scan of the runtime URL.
#include "LoopbackServer.h"
#include "MainLoop.h"

#include "tarvo/product/bridge/server_scan.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using web::testing::LoopbackServer;

// Each case starts a loopback server of its own and compares the whole answer. An empty array is a
// result in its own right, while an object, an empty body, text that is not JSON and a 404 page
// all end in the same failure text.
TEST(ServerScan, PassesArraysOnAndRefusesEverythingElse) {
  struct Case {
    const char* label;
    std::optional<std::string> body;  // none: no /__server-scan route (404 page)
    std::optional<nlohmann::json> result;
  };
  const Case cases[] = {
      {"array", R"([{"name":"web","port":5173},{"name":"expo"}])",
       nlohmann::json::parse(R"([{"name":"web","port":5173},{"name":"expo"}])")},
      {"empty array", "[]", nlohmann::json::array()},
      {"object", R"({"servers":[]})", std::nullopt},
      {"empty body", "", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
      {"missing route", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, LoopbackServer::Document> documents;
    if (c.body) documents["/__server-scan"] = {"application/json", *c.body};
    LoopbackServer server(documents);
    // The scan is handed the page's URL with its path and query, yet the array cases pass only if
    // it asks /__server-scan on the same host and port.
    std::string requestedURL = server.url("/runtime/index.html?device=phone");
    ServerScan scan([&](auto completion) { completion(requestedURL, std::nullopt); });

    std::optional<BridgeAnswer> answer;
    scan.scan([&answer](BridgeAnswer a) { answer = std::move(a); });
    // The answer arrives through the main loop, so the loop has to run here.
    ASSERT_TRUE(web::testing::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(20))) << c.label;
    if (c.result) {
      EXPECT_TRUE(answer->ok()) << c.label;
      EXPECT_EQ(answer->result, *c.result) << c.label;
    } else {
      EXPECT_EQ(answer->error, std::optional<std::string>("server discovery failed")) << c.label;
    }
  }
}

// An error instead of a runtime URL is passed on word for word, and before scan() returns: the
// test never runs the main loop.
TEST(ServerScan, RuntimeErrorsAreTheAnswer) {
  ServerScan scan([](auto completion) { completion(std::nullopt, std::string("the daemon did not start")); });
  std::optional<BridgeAnswer> answer;
  scan.scan([&answer](BridgeAnswer a) { answer = std::move(a); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, std::optional<std::string>("the daemon did not start"));
}

TEST(ServerScan, AScanOutlivedByItsCompletionAnswersNothing) {
  std::function<void(std::optional<std::string>, std::optional<std::string>)> pending;
  bool answered = false;
  {
    // The block ends the scan's life while its completion is still held in pending, so the call
    // below reaches a completion whose scan is gone.
    ServerScan scan([&pending](auto completion) { pending = std::move(completion); });
    scan.scan([&answered](BridgeAnswer) { answered = true; });
  }
  pending(std::string("http://127.0.0.1:1"), std::nullopt);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tarvo
