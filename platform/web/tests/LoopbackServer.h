#pragma once

#include <libsoup/soup.h>

#include <map>
#include <string>

namespace tarvo::web::testing {

// An HTTP server on 127.0.0.1 at a port the system picks, serving fixed documents from the
// default main context (it answers only while that context runs).
class LoopbackServer {
 public:
  struct Document {
    std::string contentType;
    std::string body;
  };
  // A document of this type answers "302 Found" to its body, a URL.
  static constexpr const char* kRedirect = "redirect";

  explicit LoopbackServer(std::map<std::string, Document> documents);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  // How many requests for `path` were answered, found or not.
  int served(const std::string& path) const;

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
  std::map<std::string, Document> documents_;
  std::map<std::string, int> served_;
  SoupServer* server_;
  int port_ = 0;
};

}  // namespace tarvo::web::testing
