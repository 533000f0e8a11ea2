/*
 * Builds, runs and tears down the model of one simulator window, using a process-wide registry
 * that holds the live products, the sign-in watch and the stay-on-top default. Creation loads the
 * profile's saved state, lets the launch URL override it, joins the registry and then attaches a
 * website data store. Later changes, such as pausing or staying on top, are stored first and
 * passed on through optional callbacks. close() releases everything in a fixed order, and the last
 * live product to close also stops the sign-in watch.
 */
#include "tarvo/product/desktop_product.h"

#include "product_registry.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/url_rules.h"

#include <csignal>
#include <map>
#include <unistd.h>

namespace tarvo {
namespace {

// Query items with a non-empty value; a later item of the same name wins.
std::map<std::string, std::string> nonEmptyQueryItems(const std::string& url) {
  // Empty values are dropped before the later item can win, so "device=a&device=" still yields a.
  std::map<std::string, std::string> items;
  for (const QueryItem& item : queryItems(url)) {
    if (item.value && !item.value->empty()) items[item.name] = *item.value;
  }
  return items;
}

}  // namespace

std::unique_ptr<DesktopProduct> DesktopProduct::create(Setup setup) {
  ProductRegistry& registry = ProductRegistry::shared();
  std::unique_ptr<DesktopProduct> product(new DesktopProduct(setup));

  if (!registry.firstProductStarted) {
    registry.firstProductStarted = true;
    sweepEphemeralStores(product->removeDataStore_);
  }
  // The saved value seeds the shared default only while no product is live; a window opened beside
  // others must not overwrite the choice already in force.
  if (registry.liveProducts.empty()) registry.stayOnTopDefault = jsonBool(jsonMember(product->state_, "stayOnTop"));
  if (!registry.signInWatch && !startSignInWatch(registry, std::move(setup.broadcast))) return nullptr;
  registry.liveProducts.insert(product.get());

  // The product is registered by now, so a failure has to take it out again, and to stop the watch
  // unless another product still needs it.
  if (!product->takeDataStore()) {
    registry.liveProducts.erase(product.get());
    if (registry.liveProducts.empty()) stopSignInWatch(registry);
    product->closed_ = true;
    return nullptr;
  }

  // The desktop bridge is not registered here: a plain script message handler cannot tell which
  // frame sent a message, so the bridge is reached only through the page's frame-aware channel.
  product->configuration_->setDrawsBackground(false);
  return product;
}

// The configuration is borrowed, not owned: it must stay alive until close() drops the pointer.
// The saved state is loaded before the launch URL is adopted, so that the URL's values win.
DesktopProduct::DesktopProduct(Setup& setup)
    : configuration_(&setup.configuration),
      profile_(setup.profile),
      ephemeral_(setup.ephemeral),
      removeDataStore_(std::move(setup.removeDataStore)) {
  const nlohmann::json saved = jsonMember(readJSONDictionary(desktopHomePath(windowStateFileName)), profile_);
  if (saved.is_object()) state_ = saved;
  adoptLaunchURL(setup.url);
}

DesktopProduct::~DesktopProduct() {
  // A product released without close simply drops out of the live set.
  ProductRegistry::shared().liveProducts.erase(this);
}

bool DesktopProduct::takeDataStore() {
  PageConfiguration& configuration = *configuration_;
  if (ephemeral_) {
    if (configuration.dataStoreIdentifier()) return true;  // a child window shares its parent's store
    // Recording the process id lets a later sweep find the store if this process ends without
    // deleting it. If nothing could be recorded, a store already in the configuration is still
    // accepted.
    if (auto identifier = recordEphemeralStore(::getpid())) configuration.useDataStore(*identifier, true);
    return configuration.hasDataStore();
  }
  auto identifier = profileStoreIdentifier(profile_);
  if (!identifier) return false;
  configuration.useDataStore(*identifier, false);
  return true;
}

void DesktopProduct::adoptLaunchURL(const std::optional<std::string>& url) {
  launchURL_ = url;
  if (!url) return;
  const auto items = nonEmptyQueryItems(*url);
  auto item = [&](const char* name) -> const std::string* {
    auto found = items.find(name);
    return found == items.end() ? nullptr : &found->second;
  };
  if (const std::string* device = item("device")) {
    const nlohmann::json& current = jsonMember(state_, "device");
    // Posture, orientation and bounds were saved for the old device, so a different one discards
    // them. This must precede the orientation and posture steps below, or it would erase what the
    // same URL asks for.
    if (!current.is_string() || current.get<std::string>() != *device) {
      state_["device"] = *device;
      state_.erase("posture");
      state_.erase("orientation");
      state_.erase("bounds");
    }
  }
  if (const std::string* orientation = item("orientation");
      orientation && (*orientation == "portrait" || *orientation == "landscape"))
    state_["orientation"] = *orientation;
  if (const std::string* posture = item("posture"); posture && (*posture == "open" || *posture == "closed"))
    state_["posture"] = {{"posture", *posture}, {"foldActive", false}};
  for (const char* key : {"dynamicWidth", "dynamicHeight"}) {
    const std::string* text = item(key);
    if (!text) continue;
    const double value = leadingNumber(*text);
    // Saved bounds are dropped only when the size really changes: with 800 saved, dynamicWidth=800
    // keeps them and dynamicWidth=900 erases them. Zero and negative values are ignored.
    if (value > 0 && value != jsonNumber(jsonMember(state_, key))) {
      state_[key] = value;
      state_.erase("bounds");
    }
  }
}

bool DesktopProduct::allowsNavigation(const std::optional<std::string>& url) const {
  // Compared with the launch URL rather than the current page, so the permitted origin does not
  // drift as the page navigates.
  return sameOrigin(url, launchURL_);
}

nlohmann::json DesktopProduct::deviceState() const {
  nlohmann::json device = nlohmann::json::object();
  for (const char* key : {"device", "orientation", "posture", "bezels"}) device[key] = jsonMember(state_, key);
  // The page's present URL takes precedence over the launch URL, since its landscapeSide may have
  // changed since the start.
  std::optional<std::string> page = webURL ? webURL() : std::nullopt;
  if (!page) page = launchURL_;
  if (page) {
    for (const QueryItem& item : queryItems(*page)) {
      if (item.name != "landscapeSide") continue;
      if (item.value && (*item.value == "left" || *item.value == "right")) device["landscapeSide"] = *item.value;
      break;  // only the first occurrence counts
    }
  }
  return device;
}

std::optional<std::string> DesktopProduct::simulatorId() const {
  const nlohmann::json& id = jsonMember(state_, "simulator-id");
  if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> DesktopProduct::launchIdentityName() const {
  if (auto identity = projectIdentity(launchURL_)) return identity->name;
  return std::nullopt;
}

void DesktopProduct::closeBrowserWindows() {
  // The map is emptied before any window closes, so a callback that alters browserWindows cannot
  // disturb this loop.
  auto windows = std::exchange(browserWindows, {});
  for (auto& [key, closeWindow] : windows) {
    if (closeWindow) closeWindow();
  }
}

void DesktopProduct::close() {
  if (closed_) return;
  // Set before the teardown steps, so a step that leads back into close() returns at once.
  closed_ = true;
  auto run = [](const std::function<void()>& step) {
    if (step) step();
  };
  run(teardown.cancelWebAuthentication);
  closeBrowserWindows();
  // Only a product without a parent saves the window state; the same test below keeps a child from
  // deleting the store it shares with its parent.
  if (!parentProduct) run(links.saveWindowState);
  // The entries are process group ids, so the signal also reaches processes the commands started
  // that stayed in their group.
  for (pid_t group : std::set<pid_t>(commands)) ::killpg(group, SIGKILL);
  run(teardown.closeDevtoolsPanel);
  run(teardown.cancelFrameAnimation);
  run(teardown.endMousePassthrough);
  run(teardown.cancelSignInSessions);
  run(teardown.cancelAgentSocket);
  auto pending = std::exchange(pendingAgent, {});
  for (auto& [id, request] : pending) {
    // The timer is cancelled before the reply, and each waiting request is answered with
    // DISCONNECT instead of being left hanging.
    request.timer.cancel();
    if (request.reply) request.reply({{"code", "DISCONNECT"}, {"error", "window closed"}}, std::nullopt);
  }

  ProductRegistry& registry = ProductRegistry::shared();
  registry.liveProducts.erase(this);
  if (registry.liveProducts.empty()) stopSignInWatch(registry);

  if (ephemeral_ && !parentProduct) {
    if (auto identifier = configuration_->dataStoreIdentifier()) {
      // The closure holds its own copies of the identifier and the remover, because it may run
      // after this product has been destroyed.
      configuration_->whenDataStoreReleased(
          [identifier = *identifier, remover = removeDataStore_] { deleteEphemeralStore(identifier, remover); });
    }
  }
  configuration_ = nullptr;
}

// Within a grid the window being key is not enough: the product must also be the active cell.
bool DesktopProduct::ownsMenu() const { return links.windowIsKey && links.windowIsKey() && (!grid || activeCell); }

void DesktopProduct::setPresentationPaused(bool paused) {
  // The flag changes before the callbacks run, so that they read the new value. "visibility"
  // carries the opposite of paused.
  presentationPaused_ = paused;
  if (links.emit) links.emit("visibility", !paused);
  if (presentationChanged) presentationChanged();
  if (ownsMenu() && links.installMenu) links.installMenu();
}

void DesktopProduct::setStayOnTop(bool onTop) {
  setStayOnTopDefault(onTop);
  if (links.setWindowFloating) links.setWindowFloating(onTop);
  state_["stayOnTop"] = onTop;
  if (links.saveWindowState) links.saveWindowState();
}

void DesktopProduct::performSimulatorVerb(const std::string& verb) {
  // "show" also resumes a paused presentation, "pause" toggles it, and any other verb copies the
  // simulator id, through the linked handler when there is one.
  if (verb == "show") {
    if (presentationPaused_) setPresentationPaused(false);
    if (links.showWindow) links.showWindow();
  } else if (verb == "pause") {
    setPresentationPaused(!presentationPaused_);
  } else if (links.performAction) {
    links.performAction("copy-simulator-id", nullptr);
  } else {
    performAction("copy-simulator-id", nullptr);
  }
}

const std::set<DesktopProduct*>& DesktopProduct::liveProducts() { return ProductRegistry::shared().liveProducts; }

bool DesktopProduct::stayOnTopDefault() { return ProductRegistry::shared().stayOnTopDefault; }

void DesktopProduct::setStayOnTopDefault(bool onTop) { ProductRegistry::shared().stayOnTopDefault = onTop; }

std::optional<nlohmann::json> DesktopProduct::lastSignIn() {
  const auto& watch = ProductRegistry::shared().signInWatch;
  if (!watch) return std::nullopt;
  return watch->lastSeen();
}

}  // namespace tarvo
