#pragma once
// An HTTP client session (libsoup) that stores nothing on disk, on the main context. Requests do
// not follow redirects: the caller decides which to follow.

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
    std::optional<std::string> location; // the Location header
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

    // GETs `url` with the extra request headers; `done` is called once, on the main context, also
    // for a cancelled request. False (and `done` not called) when `url` is not an HTTP address.
    bool get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
        std::function<void(HttpResponse)> done);
    // Cancels every request under way; their `done` is called with status 0.
    void cancelAll();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace tarvo::net
