// The links of a product window beyond its bridge: sign-in, the agent link, the command-line tool
// and web sign-in.
#include "product_device_model_class.h"

#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/webauth/web_authentication_sheet.h"
#include "web/AuthenticationSheet.h"

namespace tarvo {

// Runs once product_ exists, because each part made here except the command-line tool leaves its
// cancel hook in product_->teardown. Those hooks use their part without a null check, so close()
// leaves the parts in place.
bool ProductDeviceModel::openLinks() {
  SignInHooks signInHooks;
  // The trusted launch URL: the one whose document has committed, not one still loading.
  signInHooks.launchURL = [this] { return bridge_ ? bridge_->launchURL() : std::nullopt; };
  signInHooks.emit = pageEvents();
  signInHooks.bringToFront = [this] {
    if (GtkWindow* window = this->window()) gtk_window_present(window);
  };
  signInHooks.logFailure = [](const std::string& message) { DesktopBridge::logFailure(message); };
  signInHooks.openSheet = [this](const std::string& url, const std::string& scheme,
                                 std::function<void(SignInSheetOutcome)> done) -> std::function<void()> {
    web::AuthenticationSheetRequest request;
    request.url = url;
    request.callbackScheme = scheme;
    request.parent = window();
    // A std::function must be copyable, so the cancel function returned below shares ownership of
    // the sheet and keeps it alive for as long as a copy is held. When no sheet opens, the caller
    // gets an empty function.
    auto sheet = std::shared_ptr<web::AuthenticationSheet>(
        web::AuthenticationSheet::open(request, [done = std::move(done)](web::AuthenticationSheetResult result) {
          done({result.callbackURL, result.cancelled, std::nullopt});
        }));
    if (!sheet) return nullptr;
    return [sheet] { sheet->cancel(); };
  };
  signIn_ = std::make_unique<SignIn>(std::move(signInHooks));
  product_->teardown.cancelSignInSessions = [this] { signIn_->close(); };

  AgentLinkHooks agentHooks;
  agentHooks.bridgePort = []() -> std::optional<long long> {
    auto daemon = readDaemonState();
    // Without daemon state this is a null json, so the port comes back as nullopt. A text value
    // such as "4100" does too; the number 4100 is returned.
    const auto& port = daemon ? jsonMember(*daemon, "bridgePort") : nlohmann::json();
    return port.is_number_integer() ? std::optional<long long>(port.get<long long>()) : std::nullopt;
  };
  agentHooks.startDaemon = [](std::function<void(std::optional<std::string>)> done) {
    DesktopRuntime::sharedRuntime()->start(
        [done = std::move(done)](std::optional<std::string>, std::optional<std::string> error) { done(error); });
  };
  agentHooks.emit = pageEvents();
  agent_ = std::make_unique<AgentLink>(std::move(agentHooks));
  product_->teardown.cancelAgentSocket = [this] { agent_->close(); };

  commandLineTool_ = std::make_unique<CommandLineTool>();

  // Both functions ask for the window when called: open() gets here before setWindow() has
  // supplied one, and the window can change later.
  webAuthentication_ =
      std::make_unique<WebAuthenticationHost>(sheetWebAuthentication([this] { return window(); }), [this] {
        GtkWindow* window = this->window();
        return window && gtk_widget_get_visible(GTK_WIDGET(window));
      });
  product_->teardown.cancelWebAuthentication = [this] { webAuthentication_->cancelAll(); };
  return true;
}

// bridge_ is looked up at each event, so the returned function stays usable when one bridge is
// dropped and another is made. Events sent while there is none are lost.
std::function<void(const std::string&, const nlohmann::json&)> ProductDeviceModel::pageEvents() {
  return [this](const std::string& name, const nlohmann::json& value) {
    if (bridge_) bridge_->emit(name, value);
  };
}

}  // namespace tarvo
