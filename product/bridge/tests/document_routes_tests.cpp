// The table of what each kind of document may reach, and how a document is told apart.

#include "tarvo/product/bridge/bridge_methods.h"
#include "tarvo/product/bridge/document_routes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarvo {
namespace {

// Every method of the bridge has its row, and no method row names a method the bridge lacks.
TEST(DocumentRoutes, EveryBridgeMethodHasItsRow) {
  std::set<std::string> methods, rows;
  for (const auto& method : bridgeMethods()) methods.emplace(method.name);
  for (const auto& route : documentRoutes()) {
    if (route.kind == RouteKind::method) EXPECT_TRUE(rows.emplace(route.name).second) << route.name << " twice";
  }
  EXPECT_EQ(rows, methods);
}

// A document of another origin reaches no method; what the table does not name is refused.
TEST(DocumentRoutes, OtherDocumentsAndUnknownRoutesAreRefused) {
  for (const auto& route : documentRoutes()) {
    if (route.kind == RouteKind::method || route.kind == RouteKind::scheme)
      EXPECT_EQ(route.answers[size_t(DocumentKind::other)], RouteAnswer::refused) << route.name;
  }
  for (auto kind : {DocumentKind::trusted, DocumentKind::launchSite, DocumentKind::other}) {
    EXPECT_EQ(routeAnswer(RouteKind::method, "no-such-method", kind), RouteAnswer::refused);
    EXPECT_EQ(routeAnswer(RouteKind::scheme, "scan", kind), RouteAnswer::refused) << "a method is no scheme";
  }
  // Pop-ups and the clipboard's reads need the user's input everywhere but in the own page.
  EXPECT_EQ(routeAnswer(RouteKind::clipboard, clipboardReadRoute, DocumentKind::trusted), RouteAnswer::served);
  EXPECT_EQ(routeAnswer(RouteKind::clipboard, clipboardReadRoute, DocumentKind::launchSite), RouteAnswer::afterInput);
  for (auto kind : {DocumentKind::trusted, DocumentKind::launchSite, DocumentKind::other})
    EXPECT_EQ(routeAnswer(RouteKind::popup, windowOpenRoute, kind), RouteAnswer::afterInput);
}

TEST(DocumentRoutes, DocumentsAreToldApartByOriginAndTheLaunch) {
  const std::string launch = "http://127.0.0.1:7000/?app=1";
  struct Case {
    const char* document;
    bool privileged;
    DocumentKind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7000/other.html", true, DocumentKind::trusted},
      {"http://127.0.0.1:7000/other.html", false, DocumentKind::launchSite},
      {"http://127.0.0.1:7001/", true, DocumentKind::other},
      {"http://127.0.0.2:7000/", true, DocumentKind::other},
      {"https://127.0.0.1:7000/", true, DocumentKind::other},
      {"", true, DocumentKind::other},
  };
  for (const auto& c : cases)
    EXPECT_EQ(documentKind(c.document, launch, c.privileged), c.kind) << c.document << " " << c.privileged;
  EXPECT_EQ(documentKind("http://127.0.0.1:7000/", std::nullopt, true), DocumentKind::other);
}

}  // namespace
}  // namespace tarvo
