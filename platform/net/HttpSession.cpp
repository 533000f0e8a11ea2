/*
 * Sends asynchronous HTTP GET requests through libsoup and reports each result to a callback. get
 * builds a Request and hands it to libsoup as the callback's data; finished takes it back, turns
 * the outcome into an HttpResponse and calls done. All requests of one HttpSession share its
 * SoupSession and a single cancellable, so cancelling reaches every one of them.
 */
#include "net/HttpSession.h"

#include "app/GObjectPtr.h"

#include <libsoup/soup.h>

namespace tarvo::net {

struct HttpSession::State {
  app::GObjectPtr<SoupSession> session = app::GObjectPtr<SoupSession>::adopt(soup_session_new());
  app::GObjectPtr<GCancellable> cancellable = app::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
};

namespace {

// One request under way; it holds its message and the session until it finishes.
struct Request {
  app::GObjectPtr<SoupSession> session;
  app::GObjectPtr<SoupMessage> message;
  std::function<void(HttpResponse)> done;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that get released, so the request is freed however this function
  // ends.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* rawError = nullptr;
  app::GUniquePtr<GBytes> body(soup_session_send_and_read_finish(SOUP_SESSION(source), result, &rawError));
  app::GUniquePtr<GError> error(rawError);
  HttpResponse response;
  response.cancelled = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
  // An error here means the exchange itself failed. A reply such as 404 is no error and arrives
  // with its status and body.
  if (!error) {
    response.status = soup_message_get_status(request->message.get());
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(request->message.get()), "Location");
    if (location) response.location = location;
    if (body) {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
      // g_bytes_get_data may return null for an empty body, and a string must not be built from a
      // null pointer.
      response.body = std::string(bytes ? bytes : "", size);
    }
  }
  request->done(std::move(response));
}

}  // namespace

HttpSession::HttpSession() : state_(std::make_unique<State>()) {}

HttpSession::~HttpSession() = default;

bool HttpSession::get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                      Redirects redirects, std::function<void(HttpResponse)> done) {
  auto request = std::make_unique<Request>();
  request->message = app::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
  // libsoup returns null for a URL it cannot parse; done is then never called, and false is the
  // only signal.
  if (!request->message) return false;
  request->session = state_->session;
  request->done = std::move(done);
  if (redirects == Redirects::Returned) soup_message_add_flags(request->message.get(), SOUP_MESSAGE_NO_REDIRECT);
  for (const auto& [name, value] : headers)
    soup_message_headers_replace(soup_message_get_request_headers(request->message.get()), name.c_str(), value.c_str());
  // Fetched beforehand because the order in which arguments are evaluated is unspecified:
  // release() could empty the pointer before the others are read.
  auto* raw = request.get();
  soup_session_send_and_read_async(raw->session.get(), raw->message.get(), G_PRIORITY_DEFAULT,
                                   state_->cancellable.get(), finished, request.release());
  return true;
}

// The cancellable is not reset, so requests started after this are cancelled as well.
void HttpSession::cancelAll() { g_cancellable_cancel(state_->cancellable.get()); }

bool HttpSession::cancelled() const { return g_cancellable_is_cancelled(state_->cancellable.get()); }

}  // namespace tarvo::net
