/*
 * Adapts the modal sign-in sheet to the start function the host expects. It copies the callback
 * rule into a sheet request, opens the sheet over the current window and wraps it in a session
 * that owns it; the sheet's result travels back through `done`.
 */
#include "tarvo/desktop/webauth/web_authentication_sheet.h"

#include "web/AuthenticationSheet.h"

namespace tarvo {
namespace {

class SheetSession final : public WebAuthenticationSession {
 public:
  explicit SheetSession(std::unique_ptr<web::AuthenticationSheet> sheet) : sheet_(std::move(sheet)) {}
  // Cancelling destroys the sheet. A second call finds the pointer empty and does nothing.
  void cancel() override { sheet_.reset(); }

 private:
  std::unique_ptr<web::AuthenticationSheet> sheet_;
};

}  // namespace

StartWebAuthentication sheetWebAuthentication(std::function<GtkWindow*()> window) {
  return [window = std::move(window)](
             const std::string& url, const WebAuthenticationCallback& callback, bool ephemeral,
             std::function<void(WebAuthenticationOutcome)> done) -> std::unique_ptr<WebAuthenticationSession> {
    web::AuthenticationSheetRequest request;
    request.url = url;
    request.callbackScheme = callback.scheme;
    request.callbackHost = callback.host;
    request.callbackPath = callback.path;
    request.ephemeral = ephemeral;
    // The window is asked for at each start, so the parent is the one current at that moment.
    request.parent = window ? window() : nullptr;
    // A sheet with no way to end could only be closed by hand.
    if (!request.callbackScheme && !(request.callbackHost && request.callbackPath)) return nullptr;
    auto sheet =
        web::AuthenticationSheet::open(request, [done = std::move(done)](web::AuthenticationSheetResult result) {
          // No error text is passed on, so a result with neither a URL nor a cancel gets the
          // host's general message.
          done({result.callbackURL, result.cancelled, std::nullopt});
        });
    if (!sheet) return nullptr;
    return std::make_unique<SheetSession>(std::move(sheet));
  };
}

}  // namespace tarvo
