#pragma once
// An HTTP client session (libsoup) that stores nothing on disk, on the main context.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::net {

struct HttpResponse {
  // 0 when no response came (a transport failure, or the request was cancelled).
  unsigned status = 0;
  bool cancelled = false;
  std::optional<std::string> location;  // the Location header
  std::optional<std::string> body;

  bool redirection() const { return status >= 300 && status < 400; }
  bool successful() const { return status >= 200 && status < 300; }
};

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  enum class Redirects { Followed, Returned };

  // GETs `url` with the extra request headers; `done` is called once, on the main context, also
  // for a cancelled request. Redirects are followed, or returned for the caller to decide on.
  // False (and `done` not called) when `url` is not an HTTP address.
  bool get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers, Redirects redirects,
           std::function<void(HttpResponse)> done);
  // Cancels every request under way, and those asked for later; their `done` is called with
  // status 0 and `cancelled`.
  void cancelAll();
  bool cancelled() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::net
