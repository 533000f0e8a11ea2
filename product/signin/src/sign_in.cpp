/*
 * Signs one window in and out by joining three things: the page's bridge calls, the stored record
 * and a web sign-in sheet. A login opens the sheet, the callback URL it ends on is parked as a
 * handoff, and the page is told to fetch it with a separate call. A refresh sends the stored token
 * to the record's origin and updates or removes the record by the answer. Late answers are held
 * off by a weak handle to the window, a flag for each sheet, and a comparison of the token sent
 * with the one stored.
 */
#include "tarvo/product/signin/sign_in.h"

#include "net/HttpSession.h"
#include "net/Url.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/launch_url.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/signin/sign_in_record.h"
#include "tarvo/product/url_rules.h"

#include <filesystem>
#include "json/BoundedJSON.h"

namespace tarvo {

// The window's session for service calls: nothing stored on disk, ended with the window.
struct SignIn::Session {
  net::HttpSession http;
};

namespace {

// The count starts at 0 and is compared before it is raised, so 20 redirects are followed and a
// 21st response of that kind is handled as the final answer.
constexpr int kMaxRedirects = 20;
constexpr unsigned kUnauthorized = 401;

// One session check: the first URL decides which redirects are followed.
struct Check {
  // Shared with the window, so the HTTP session outlives the request even when the window goes
  // first.
  std::shared_ptr<SignIn::Session> session;
  // Stays the same through all redirects: locations are resolved and origins compared against it,
  // not against the last hop.
  std::string firstURL;
  // The token as it was when the check began, kept to notice a sign-in that changed meanwhile.
  std::string token;
  std::string originURL;
  int redirects = 0;
  DesktopBridgeReply reply;
};

// Declared ahead because the two functions call each other: a response that redirects is sent out
// again.
void send(std::unique_ptr<Check> check, const std::string& url);

void checked(std::unique_ptr<Check> check, const net::HttpResponse& response) {
  // Redirects are followed only within the first request's origin; others are the answer.
  if (response.redirection() && check->redirects < kMaxRedirects) {
    auto next = response.location ? net::resolveURL(check->firstURL, *response.location) : std::nullopt;
    if (next && sameOrigin(*next, check->firstURL)) {
      ++check->redirects;
      send(std::move(check), *next);
      return;
    }
  }

  // The session may have changed while the request was out: answer what is stored now.
  auto record = readSignInRecord();
  // If t1 was sent and t2 has been stored since, the page gets t2's record. Without this test a
  // 401 for t1 would delete the new session.
  if (jsonMember(record, "token") != check->token) {
    check->reply(BridgeAnswer::value(std::move(record)));
    return;
  }
  // The service rejects the token that is still stored, so the record goes and null tells the page
  // there is no session.
  if (response.status == kUnauthorized) {
    clearSignInRecord();
    check->reply(BridgeAnswer::value(nullptr));
    return;
  }
  if (response.successful() && response.body) {
    auto parsed = tarvo::parseJSON(*response.body);
    const auto& user = jsonMember(parsed, "user");
    // A successful answer must be an object with an object "user"; otherwise the stored record
    // stays untouched and the page gets an error.
    if (!parsed.is_object() || !user.is_object()) {
      check->reply(BridgeAnswer::failure(sign_in_error::invalidResponse));
      return;
    }
    // writeAuth finds the same token stored, so an origin already in the record wins over the one
    // set here. This one counts only when the record named none.
    record["user"] = user;
    record["origin"] = check->originURL;
    record["validatedAt"] = isoTimeNow();
    auto written = writeAuth(record);
    check->reply(BridgeAnswer::value(written ? std::move(*written) : nlohmann::json(nullptr)));
    return;
  }
  // Whatever is left, such as a 503 or a redirect to another origin, says nothing about the token,
  // so the user stays signed in with the record unchanged.
  check->reply(BridgeAnswer::value(std::move(record)));
}

void send(std::unique_ptr<Check> check, const std::string& url) {
  auto session = check->session;
  // Taken before the move below; it stays valid because held then owns the same check.
  auto* raw = check.get();
  // The check travels with the request; a URL that is no HTTP address leaves it here.
  auto held = std::make_shared<std::unique_ptr<Check>>(std::move(check));
  const bool sent =
      session->http.get(url, {{"Authorization", "Bearer " + raw->token}}, net::HttpSession::Redirects::Returned,
                        [held](net::HttpResponse response) { checked(std::move(*held), response); });
  // No request went out, so the callback will not answer; the reply is made here with the record
  // as stored.
  if (!sent) (*held)->reply(BridgeAnswer::value(readSignInRecord()));
}

}  // namespace

SignIn::SignIn(SignInHooks hooks)
    : hooks_(std::move(hooks)), session_(std::make_shared<Session>()), self_(std::make_shared<SignIn*>(this)) {}

SignIn::~SignIn() {
  // Runs while the object is still whole, because cancelling the sheet calls out through a hook's
  // function.
  close();
  *self_ = nullptr;
}

void SignIn::installOn(DesktopBridge& bridge) {
  using Value = std::optional<nlohmann::json>;
  // The bridge may keep these handlers longer than the window lives. A weak handle lets them find
  // that out and answer with an error instead of using a dead object.
  std::weak_ptr<SignIn*> weak = self_;
  auto bind = [weak](auto method) {
    return [weak, method](const Value& value, DesktopBridgeReply reply) {
      auto self = weak.lock();
      if (!self || !*self) {
        reply(BridgeAnswer::failure("window unavailable"));
        return;
      }
      method(**self, value, std::move(reply));
    };
  };
  bridge.setMethodHandler("auth-read",
                          bind([](SignIn& s, const Value&, DesktopBridgeReply r) { s.read(std::move(r)); }));
  bridge.setMethodHandler("auth-take-handoff",
                          bind([](SignIn& s, const Value&, DesktopBridgeReply r) { s.takeHandoff(std::move(r)); }));
  // A call without a value becomes an empty object, which has no token and so is answered with the
  // invalid session error.
  bridge.setMethodHandler("auth-write", bind([](SignIn& s, const Value& v, DesktopBridgeReply r) {
                            s.write(v.value_or(nlohmann::json::object()), std::move(r));
                          }));
  bridge.setMethodHandler("auth-clear",
                          bind([](SignIn& s, const Value&, DesktopBridgeReply r) { s.clear(std::move(r)); }));
  bridge.setMethodHandler("auth-refresh",
                          bind([](SignIn& s, const Value& v, DesktopBridgeReply r) { s.refresh(v, std::move(r)); }));
  bridge.setMethodHandler("auth-login",
                          bind([](SignIn& s, const Value& v, DesktopBridgeReply r) { s.login(v, std::move(r)); }));
}

void SignIn::read(DesktopBridgeReply reply) { reply(BridgeAnswer::value(readSignInRecord())); }

void SignIn::takeHandoff(DesktopBridgeReply reply) {
  // Reading empties the slot, so a handoff is given out once and the next call gets null.
  auto handoff = std::exchange(pendingAuthHandoff_, std::nullopt);
  reply(BridgeAnswer::value(handoff ? nlohmann::json(*handoff) : nlohmann::json(nullptr)));
}

void SignIn::write(const nlohmann::json& session, DesktopBridgeReply reply) {
  auto record = writeAuth(session);
  reply(record ? BridgeAnswer::value(std::move(*record)) : BridgeAnswer::failure(sign_in_error::invalidSession));
}

void SignIn::clear(DesktopBridgeReply reply) {
  reply(clearSignInRecord() ? BridgeAnswer::value(nullptr) : BridgeAnswer::failure(sign_in_error::notCleared));
}

void SignIn::refresh(const std::optional<nlohmann::json>& origin, DesktopBridgeReply reply) {
  const auto record = readSignInRecord();
  const auto& token = jsonMember(record, "token");
  // An empty record has no token either, so a signed-out window gets null without a request to the
  // service.
  if (!token.is_string()) {
    reply(BridgeAnswer::value(nullptr));
    return;
  }
  std::optional<std::string> originText;
  // The stored origin comes first; the page's argument is used only when the record has none, so a
  // page cannot redirect an existing token to another origin.
  if (const auto& stored = jsonMember(record, "origin"); stored.is_string()) originText = stored.get<std::string>();
  else if (origin && origin->is_string()) originText = origin->get<std::string>();
  auto originURL = originText ? validLaunchURL(*originText) : std::nullopt;
  auto checkURL = originURL ? net::resolveURL(*originURL, "/api/auth/me") : std::nullopt;
  auto loginURL = originURL ? net::resolveURL(*originURL, "/auth/login") : std::nullopt;
  const auto launchURL = hooks_.launchURL ? hooks_.launchURL() : std::nullopt;
  // The origin is judged by the login page rule before the token is sent: its "/auth/login" must
  // be a page this window could open. loginURL is built only for this test.
  if (!checkURL || !loginURL || !allowedLogin(*loginURL, launchURL)) {
    reply(BridgeAnswer::failure(sign_in_error::untrustedOrigin));
    return;
  }
  auto check = std::make_unique<Check>();
  check->session = session_;
  check->firstURL = *checkURL;
  check->token = token.get<std::string>();
  check->originURL = *originURL;
  check->reply = std::move(reply);
  send(std::move(check), *checkURL);
}

void SignIn::login(const std::optional<nlohmann::json>& url, DesktopBridgeReply reply) {
  auto loginURL = url && url->is_string() ? validLaunchURL(url->get<std::string>()) : std::nullopt;
  const auto launchURL = hooks_.launchURL ? hooks_.launchURL() : std::nullopt;
  if (!loginURL || !allowedLogin(*loginURL, launchURL)) {
    reply(BridgeAnswer::failure(sign_in_error::untrustedLoginURL));
    return;
  }
  // A stored cancel function is the mark of an open sheet, so one window has at most one.
  if (cancelSheet_) {
    reply(BridgeAnswer::failure(sign_in_error::alreadyOpen));
    return;
  }
  std::weak_ptr<SignIn*> weak = self_;
  // Each sheet gets its own generation, so a late answer of an older sheet is not taken for this one.
  auto generation = std::make_shared<bool>(true);
  generationAlive_ = generation;
  auto cancel = hooks_.openSheet ? hooks_.openSheet(*loginURL, "tarvo",
                                                    [weak, generation](SignInSheetOutcome outcome) {
                                                      auto self = weak.lock();
                                                      if (!self || !*self || !*generation) return;
                                                      (*self)->sheetEnded(std::move(outcome));
                                                    })
                                 : nullptr;
  if (!cancel) {
    *generation = false;
    reply(BridgeAnswer::failure(sign_in_error::notOpened));
    return;
  }
  // Both are set only after the sheet has opened, so a failed opening leaves no callback awaited.
  cancelSheet_ = std::move(cancel);
  awaitingCallback_ = true;
  // The answer means that the sheet is open, not that the user has signed in. The result comes
  // later as "auth-handoff".
  reply(BridgeAnswer::value(nullptr));
}

void SignIn::sheetEnded(SignInSheetOutcome outcome) {
  // From here a second answer from the same sheet is dropped by the flag it captured.
  if (generationAlive_) *generationAlive_ = false;
  // Emptied before the callback is handled, so that handleAuthURL does not cancel a sheet that has
  // already ended.
  cancelSheet_ = nullptr;
  if (outcome.callbackURL) {
    if (!handleAuthURL(*outcome.callbackURL) && hooks_.logFailure) hooks_.logFailure("unexpected sign-in callback");
  } else if (!outcome.cancelled && hooks_.logFailure) {
    hooks_.logFailure(outcome.error.value_or("could not open sign-in"));
  }
  // Reset last because handleAuthURL accepts a URL only while this is true. It also ends the wait
  // after a cancel, an error or a refused URL.
  awaitingCallback_ = false;
}

bool SignIn::handleAuthURL(const std::string& url) {
  // A URL of the wrong form leaves the wait in place, so the right one can still arrive.
  if (!awaitingCallback_ || !isSignInCallback(url)) return false;
  awaitingCallback_ = false;
  // Delivered from outside while the sheet is still open: the sheet has nothing left to do.
  if (auto cancel = std::exchange(cancelSheet_, nullptr)) {
    // Cleared before cancel() so that an answer caused by the cancelling is ignored.
    if (generationAlive_) *generationAlive_ = false;
    cancel();
  }
  // Stored before the event goes out, since the event carries only null and the page has to come
  // back with "auth-take-handoff" for the URL.
  pendingAuthHandoff_ = url;
  if (hooks_.emit) hooks_.emit("auth-handoff", nullptr);
  if (hooks_.bringToFront) hooks_.bringToFront();
  return true;
}

// The object can be used again afterwards: a new login may open a sheet, and a handoff not yet
// taken stays available. A second call finds no cancel function and cancels no sheet twice.
void SignIn::close() {
  session_->http.cancelAll();
  awaitingCallback_ = false;
  if (generationAlive_) *generationAlive_ = false;
  if (auto cancel = std::exchange(cancelSheet_, nullptr)) cancel();
}

}  // namespace tarvo
