#include "tarvo/desktop/host/product_device_model.h"

#include "tarvo/desktop/app/desktop_updates.h"
#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/host/desktop_web_view.h"
#include "tarvo/desktop/host/devtools_panel.h"
#include "tarvo/desktop/host/menu_bar.h"
#include "tarvo/desktop/host/navigation_rules.h"
#include "tarvo/desktop/host/tarvo_grid.h"
#include "tarvo/desktop/host/x11_window_frame.h"
#include "tarvo/product/devtools_placement.h"
#include "tarvo/desktop/host/open_external_url.h"
#include "tarvo/desktop/host/x11_sizing_window.h"
#include "tarvo/desktop/host/x11_window_motion.h"
#include "tarvo/desktop/host/window_frame_view.h"
#include "tarvo/product/bridge/bridge_methods.h"
#include "tarvo/desktop/json_values.h"
#include "app/GObjectPtr.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "tarvo/dispatch/timer.h"
#include "tarvo/product/bridge/bridge_web_page.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/bridge/server_scan.h"
#include "tarvo/product/bridge/window_bridge_target.h"
#include "tarvo/product/desktop_product.h"
#include "tarvo/product/home_apps.h"
#include "tarvo/product/webkit_page_configuration.h"
#include "tarvo/product/webviews/web_view_host.h"
#include "tarvo/product/website_stores.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/webauth/web_authentication_host.h"
#include "tarvo/desktop/webauth/web_authentication_sheet.h"
#include "tarvo/product/agent/agent_link.h"
#include "tarvo/product/cli/command_line_tool.h"
#include "tarvo/product/signin/sign_in.h"
#include "web/AuthenticationSheet.h"

namespace tarvo {
namespace {

class ProductDeviceModel final : public HostDeviceModel, public GridCellModel {
public:
    ProductDeviceModel(WebKitUserContentManager* userContent, ProductDeviceModelServices services)
        : configuration_(userContent, desktopHomePath(websiteDataFolder))
        , userContent_(userContent)
        , services_(std::move(services))
    {
    }
    ProductDeviceModel(const ProductDeviceModel&) = delete;
    ProductDeviceModel& operator=(const ProductDeviceModel&) = delete;
    ~ProductDeviceModel() override { close(); }

    bool open(const HostPartsRequest& request)
    {
        product_ = DesktopProduct::create({configuration_, request.url, request.profile, request.ephemeral,
            diskDataStoreRemover(), [](const std::string& name, const nlohmann::json& value) {
                DesktopBridge::broadcast(name, value);
            }});
        if (product_)
            product_->personalHome = services_.personalHome;
        if (!product_)
            return false;
        product_->links.emit = [this](const std::string& event, const nlohmann::json& value) {
            if (bridge_)
                bridge_->emit(event, value);
        };
        product_->links.saveWindowState = [this] { product_->saveWindowState(); };
        product_->keepsWindowState = request.keepsWindowState;
        product_->links.prepareNavigation = [this](std::function<void()> ready) { prepareNavigation(std::move(ready)); };
        product_->showDevtools = [this](bool show) { showDevtools(show); };
        product_->teardown.closeDevtoolsPanel = [this] { devtools_.reset(); };
        product_->teardown.cancelFrameAnimation = [this] { product_->cancelFrameAnimation(false); };
        product_->teardown.endMousePassthrough = [this] { product_->endMousePassthrough(); };
        product_->links.endGesture = [this] { product_->endGesture(); };
        product_->links.windowIsKey = [this] {
            GtkWindow* window = product_->window();
            return window && gtk_window_is_active(window);
        };
        installActionHooks();
        if (!openLinks())
            return false;
        product_->webURL = [this]() -> std::optional<std::string> {
            const char* uri = web_ ? webkit_web_view_get_uri(web_->get()) : nullptr;
            return uri ? std::optional<std::string>(uri) : std::nullopt;
        };
        return true;
    }

    // Sign-in, the agent link, the command-line tool and web sign-in of this window. False when
    // the sign-in watch cannot be set up.
    bool openLinks()
    {
        SignInHooks signInHooks;
        // The trusted launch URL: the one whose document has committed, not one still loading.
        signInHooks.launchURL = [this] { return bridge_ ? bridge_->launchURL() : std::nullopt; };
        signInHooks.emit = pageEvents();
        signInHooks.bringToFront = [this] {
            if (GtkWindow* window = product_->window())
                gtk_window_present(window);
        };
        signInHooks.logFailure = [](const std::string& message) { DesktopBridge::logFailure(message); };
        signInHooks.openSheet = [this](const std::string& url, const std::string& scheme,
                                    std::function<void(SignInSheetOutcome)> done) -> std::function<void()> {
            web::AuthenticationSheetRequest request;
            request.url = url;
            request.callbackScheme = scheme;
            request.parent = product_->window();
            auto sheet = std::shared_ptr<web::AuthenticationSheet>(web::AuthenticationSheet::open(request,
                [done = std::move(done)](web::AuthenticationSheetResult result) {
                    done({result.callbackURL, result.cancelled, std::nullopt});
                }));
            if (!sheet)
                return nullptr;
            return [sheet] { sheet->cancel(); };
        };
        signIn_ = std::make_unique<SignIn>(std::move(signInHooks));
        product_->teardown.cancelSignInSessions = [this] { signIn_->close(); };

        AgentLinkHooks agentHooks;
        agentHooks.bridgePort = []() -> std::optional<long long> {
            auto daemon = readDaemonState();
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

        webAuthentication_ = std::make_unique<WebAuthenticationHost>(
            sheetWebAuthentication([this] { return product_->window(); }), [this] {
                GtkWindow* window = product_->window();
                return window && gtk_widget_get_visible(GTK_WIDGET(window));
            });
        product_->teardown.cancelWebAuthentication = [this] { webAuthentication_->cancelAll(); };
        return true;
    }

    // Events for this window's page, once its bridge exists.
    std::function<void(const std::string&, const nlohmann::json&)> pageEvents()
    {
        return [this](const std::string& name, const nlohmann::json& value) {
            if (bridge_)
                bridge_->emit(name, value);
        };
    }

    std::optional<std::string> launchURL() const override { return product_->launchURL(); }
    std::string profile() const override { return product_->profile(); }
    bool personalHome() const override { return product_->personalHome; }
    void setPersonalHome(bool personalHome) override { product_->personalHome = personalHome; }
    bool ownsMenu() const override { return product_->ownsMenu(); }
    // Taken only while a sign-in of this window waits for its callback.
    bool handleAuthURL(const std::string& url) override { return !closed_ && signIn_ && signIn_->handleAuthURL(url); }
    void performAction(const std::string& name, const nlohmann::json& payload) override
    {
        if (!closed_)
            product_->performAction(name, payload);
    }
    void setOpenWindow(OpenWindow openWindow) override { product_->openWindow = std::move(openWindow); }
    nlohmann::json deviceState() const override { return product_->deviceState(); }
    bool allowsNavigation(const std::string& url) const override { return product_->allowsNavigation(url); }
    // The launch URL's origin, the only one `allowsNavigation` lets through.
    NavigationScope navigationScope() const override
    {
        auto launch = product_->launchURL();
        return {false, launch ? httpOrigin(*launch) : std::nullopt};
    }
    // The profile's store, or the ephemeral store this window made (shared with its devtools).
    WebKitNetworkSession* networkSession() const override { return configuration_.networkSession(); }
    void adoptLaunchURL(const std::string& url) override { product_->adoptLaunchURL(url); }
    bool placeInsteadOfRestoring(std::function<page::PageRect(const page::PageRect& sized)> place) override
    {
        if (!product_ || product_->grid)
            return false;
        product_->placeInsteadOfRestoring(std::move(place));
        return true;
    }
    void updateWindowSize() override
    {
        if (!closed_)
            product_->updateWindowSize();
    }

    void prepareNavigation(std::function<void()> ready) override
    {
        if (closed_)
            return;
        ensureBridge();
        bridge_->expectLaunchURL(product_->launchURL());
        bridge_->prepareNavigation(std::move(ready));
    }

    void logFailure(const std::string& message) override { DesktopBridge::logFailure(message); }
    void endDeviceTurn() override
    {
        if (!closed_)
            product_->endDeviceTurn();
    }

    void setWindow(GtkWindow* window) override
    {
        product_->setWindow(window);
        product_->sizingWindow = nullptr;
        sizingWindow_ = makeX11SizingWindow(
            window, [this] { return jsonBool(jsonMember(product_->state(), "stayOnTop")); },
            [this](const page::PageRect& frame) { modelSize_ = {frame.width, frame.height}; });
        product_->sizingWindow = sizingWindow_.get();
        installMotion();
        watchUserResizes(window);
        // The bridge acts on the window it was made with: a new window gets a new bridge.
        if (bridge_ && window != bridgeWindow_ && !closed_)
            dropBridge();
    }

    void setWeb(DesktopWebView* web) override
    {
        web_ = web;
        installMotion();
        if (page_)
            page_->attachWebView(web ? web->get() : nullptr);
        // The user's own home-screen apps, while the window offers them, are sites of the
        // runtime page's own: the apps it opens find the storage their launch pre-fills.
        if (auto* host = web ? webviews::webViewHostOf(web->get()) : nullptr)
            host->setTrustedAppURLs([this] {
                std::vector<std::string> urls;
                if (!product_ || !product_->personalHome)
                    return urls;
                for (const auto& app : homeApps())
                    for (const char* key : {"devUrl", "bundleUrl"})
                        if (auto url = app["source"].find(key); url != app["source"].end() && url->is_string())
                            urls.push_back(url->get<std::string>());
                return urls;
            });
    }

    void setCloseHost(std::function<void()> closeHost) override { product_->closeHost = std::move(closeHost); }
    void setCaptureScreen(CaptureScreen captureScreen) override
    {
        captureScreen_ = std::move(captureScreen);
        // The menus' screenshot actions only hear of a failure.
        product_->actions.captureScreen = [this](bool toClipboard, std::function<void(std::optional<std::string>)> done) {
            if (!captureScreen_)
                return done(std::string("window closed"));
            captureScreen_(toClipboard, [done = std::move(done)](nlohmann::json, std::optional<std::string> error) {
                done(std::move(error));
            });
        };
    }
    page::PageRect captureRect(const page::PageRect& bounds) const override { return product_->captureRect(bounds); }
    void installMenu() override
    {
        if (product_->links.installMenu) {
            product_->links.installMenu();
            return;
        }
        // Rebuilt from scratch each time: nothing of an earlier menu survives.
        menuBar_ = std::make_unique<MenuBar>(product_->menuBar(), [this](const MenuNode& item) { menuChosen(item); });
        menuBar_->attach(product_->window());
    }
    void endMousePassthrough() override { product_->endMousePassthrough(); }
    // Kept for the menus' "clear data" actions.
    void setClearData(ClearWebsiteData clearData) override { clearData_ = std::move(clearData); }
    void setHostVisible(bool visible) override
    {
        if (devtools_ && product_->devtoolsOpen) {
            if (!visible)
                devtools_->hide();
            else if (!product_->grid || product_->activeCell) // inside the grid only the active cell's shows
                showDevtools(true);
        }
        if (product_->links.emit)
            product_->links.emit("visibility", visible);
    }

    void installWindowFrame(GtkWidget* root) override
    {
        if (closed_ || product_->grid)
            return;
        windowFrame_ = tarvo::installWindowFrame(product_->window(), root, *product_);
        installMotion();
    }

    void positionDevtools() override
    {
        GtkWindow* window = product_->window();
        auto frame = window ? x11WindowFrame(window) : std::nullopt;
        auto visible = window ? x11ScreenVisibleFrame(window) : std::nullopt;
        if (!devtools_ || !frame || !visible)
            return;
        // The page web view fills the window; the page may name the device's own rectangle
        // (top-left origin in the page).
        page::PageRect device = *frame;
        const auto& rect = jsonMember(product_->state(), "device-rect");
        auto number = [&](const char* name) {
            const auto& value = jsonMember(rect, name);
            return value.is_number() ? value.get<double>() : 0.0;
        };
        if (rect.is_object() && number("width") > 0 && number("height") > 0)
            device = {frame->x + number("x"), frame->y + frame->height - number("y") - number("height"), number("width"),
                number("height")};
        devtools_->position(device, *visible);
    }

    // Opens (making it the first time) or hides the devtools panel.
    void showDevtools(bool open)
    {
        if (closed_ || product_->parentProduct)
            return;
        product_->devtoolsOpen = open;
        if (!open) {
            if (devtools_)
                devtools_->hide();
            return;
        }
        const char* uri = web_ ? webkit_web_view_get_uri(web_->get()) : nullptr;
        if (!uri)
            return;
        const auto& scope = jsonMember(product_->state(), "scope-id");
        std::string url = devtoolsURL(uri, scope.is_string() ? std::optional(scope.get<std::string>()) : std::nullopt);
        if (devtools_) {
            devtools_->load(url);
        } else {
            devtools_ = DevtoolsPanel::open(configuration_, *product_, product_->window(), url, [this] {
                product_->devtoolsOpen = false;
                if (product_->links.emit)
                    product_->links.emit("devtools-closed", nullptr);
            });
            if (!devtools_)
                return;
        }
        devtools_->show();
        positionDevtools();
    }

    // The single-window grid's view of this model.
    GridCellModel* gridCellModel() override { return this; }
    std::optional<std::string> launchIdentityName() const override { return product_->launchIdentityName(); }
    std::optional<std::string> simulatorId() const override { return product_->simulatorId(); }
    bool presentationPaused() const override { return product_->presentationPaused(); }
    void setPresentationPaused(bool paused) override
    {
        if (!closed_)
            product_->setPresentationPaused(paused);
    }
    std::optional<nlohmann::json> metrics() const override { return product_->metrics; }
    GtkWidget* webWidget() const override { return web_ ? GTK_WIDGET(web_->get()) : nullptr; }
    void setGrid(bool grid) override { product_->grid = grid; }
    // Each cell keeps its own devtools panel; only the active cell's shows, so the devtools follow
    // the active cell (retargetDevtools shows it again when this cell becomes active).
    void setActiveCell(bool active) override
    {
        product_->activeCell = active;
        if (!active && devtools_)
            devtools_->hide();
    }
    void retargetDevtools() override
    {
        if (!closed_ && product_->motion.retargetDevtools)
            product_->motion.retargetDevtools();
    }
    void performSimulatorVerb(const std::string& verb) override
    {
        if (!closed_)
            product_->performSimulatorVerb(verb);
    }
    void setGridCallbacks(GridCallbacks callbacks) override
    {
        product_->relayout = std::move(callbacks.relayout);
        product_->activate = std::move(callbacks.activate);
        product_->presentationChanged = std::move(callbacks.presentationChanged);
        product_->actions.simulatorCommand = std::move(callbacks.simulatorCommand);
        product_->simulatorEntries = std::move(callbacks.simulatorEntries);
        // Kept here too: the window's motion hooks are made again when the window or web view changes.
        gridLayout_ = std::move(callbacks.setGridLayout);
        product_->motion.setGridLayout = gridLayout_;
    }

    void close() override
    {
        if (closed_)
            return;
        closed_ = true;
        resizeSettle_.cancel();
        windowFrame_.reset();
        if (resizeWatchWindow_) {
            g_signal_handlers_disconnect_by_data(resizeWatchWindow_, this);
            g_object_remove_weak_pointer(G_OBJECT(resizeWatchWindow_), reinterpret_cast<gpointer*>(&resizeWatchWindow_));
            resizeWatchWindow_ = nullptr;
        }
        if (product_)
            product_->close();
        if (commandLineTool_)
            commandLineTool_->commands().killAll();
        // The page goes before the web view does; the bridge stops taking broadcasts.
        dropBridge();
        if (product_) {
            product_->links.emit = nullptr;
            product_->links.saveWindowState = nullptr;
            product_->webURL = nullptr;
            product_->sizingWindow = nullptr;
        }
        web_ = nullptr;
    }

private:
    // GTK 4 reports no end of a live resize: the window's size settling for a moment ends it. Sizes
    // the model sets itself (sizing, animations, gestures, turns) are not the user's.
    void watchUserResizes(GtkWindow* window)
    {
        if (resizeWatchWindow_ == window)
            return;
        if (resizeWatchWindow_) {
            g_signal_handlers_disconnect_by_data(resizeWatchWindow_, this);
            g_object_remove_weak_pointer(G_OBJECT(resizeWatchWindow_), reinterpret_cast<gpointer*>(&resizeWatchWindow_));
            resizeWatchWindow_ = nullptr;
        }
        if (!window)
            return;
        resizeWatchWindow_ = window;
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&resizeWatchWindow_));
        auto changed = +[](GObject*, GParamSpec*, gpointer self) { static_cast<ProductDeviceModel*>(self)->sizeChanged(); };
        g_signal_connect(window, "notify::default-width", G_CALLBACK(changed), this);
        g_signal_connect(window, "notify::default-height", G_CALLBACK(changed), this);
    }

    void sizeChanged()
    {
        // The grid's window is the grid's: its resizes lay the cells out and size no device.
        if (closed_ || product_->grid || product_->frameLink || product_->gestureLink || product_->turning)
            return;
        resizeSettle_ = dispatch::Timer::once(std::chrono::milliseconds(250), [this] {
            if (closed_ || !product_->sizingWindow || product_->frameLink || product_->gestureLink
                || product_->turning)
                return;
            page::PageRect frame = product_->sizingWindow->frame();
            // The size the model gave the window last is not a user resize.
            if (modelSize_ && modelSize_->first == std::round(frame.width) && modelSize_->second == std::round(frame.height))
                return;
            modelSize_.reset();
            product_->keepWindowSize();
        });
    }

    // The window's own motion hooks, and those that reach this model's parts.
    void installMotion()
    {
        GtkWindow* window = product_->window();
        if (!window || closed_)
            return;
        installX11WindowMotion(*product_, window, web_ ? GTK_WIDGET(web_->get()) : nullptr);
        auto& motion = product_->motion;
        auto setWindowSolid = std::move(motion.setSolid);
        motion.setSolid = [this, setWindowSolid](bool solid) {
            if (setWindowSolid)
                setWindowSolid(solid);
            // The page's under-page colour is the window's.
            GdkRGBA colour = solid ? GdkRGBA {20 / 255.0f, 20 / 255.0f, 22 / 255.0f, 1} : GdkRGBA {0, 0, 0, 0};
            if (web_)
                webkit_web_view_set_background_color(web_->get(), &colour);
        };
        motion.installMenu = [this] { installMenu(); };
        motion.suspendWindowFrame = [this](bool suspended) {
            if (windowFrame_)
                windowFrame_->suspend(suspended);
        };
        motion.frameEdgeZone = [this] { return windowFrame_ ? windowFrame_->edgeZone() : std::vector<page::PageRect> {}; };
        motion.positionDevtools = [this] { positionDevtools(); };
        motion.retargetDevtools = [this] {
            if (product_->devtoolsOpen)
                showDevtools(true);
        };
        if (gridLayout_)
            motion.setGridLayout = gridLayout_;
        // Inside the grid: where the cell sits in the grid's content (top-left origin).
        motion.tileFrame = [this]() -> std::optional<page::PageRect> {
            GtkWidget* box = web_ ? web_->widget() : nullptr;
            GtkWidget* cell = box ? gtk_widget_get_parent(box) : nullptr;
            GtkWidget* content = cell ? gtk_widget_get_parent(cell) : nullptr;
            graphene_rect_t bounds;
            if (!product_->grid || !content || !gtk_widget_compute_bounds(cell, content, &bounds))
                return std::nullopt;
            return page::PageRect {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
        };
    }

    // What the window's actions need here; the rest (sheets, captures, the application) joins
    // with the parts that own it.
    void installActionHooks()
    {
        auto& actions = product_->actions;
        actions.evaluate = [this](const std::string& script) {
            if (bridge_)
                bridge_->evaluateInTrustedPage(script);
        };
        actions.reloadPage = [this] {
            if (web_)
                webkit_web_view_reload(web_->get());
        };
        actions.minimize = [this] {
            if (GtkWindow* window = product_->window())
                gtk_window_minimize(window);
        };
        actions.copyText = [](const std::string& text) {
            if (GdkDisplay* display = gdk_display_get_default())
                gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
        };
        actions.openFolder = [](const std::string& folder) {
            app::GUniquePtr<char> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
            if (uri && !g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr))
                std::fprintf(stderr, "[host] could not open %s\n", folder.c_str());
        };
        actions.writeSettings = [](const nlohmann::json& settings) {
            return writeConfig({{"settings", settings}}).has_value();
        };
        actions.windowFloating = [this] { return jsonBool(jsonMember(product_->state(), "stayOnTop")); };
        actions.confirm = [this](const std::string& action, std::function<void()> confirmed) {
            confirmAction(action, std::move(confirmed));
        };
        actions.clearData = [this](const std::string& data, const std::string& kind,
                                std::function<void(std::optional<std::string>)> done) {
            if (!clearData_ || !web_) {
                done(std::string("window closed"));
                return;
            }
            clearData_(web_->get(), websiteDataTypes(data), kind, std::move(done));
        };
    }

    // A sheet over the window: the second button confirms.
    void confirmAction(const std::string& action, std::function<void()> confirmed)
    {
        const std::string& profile = product_->profile();
        std::string message, detail, button;
        if (action == "erase-all") {
            message = "Erase All Content and Settings";
            detail = "Apps, accounts, cookies, cached data, and simulated device settings will be cleared, then this "
                     "simulator reloads.";
            button = "Erase";
        } else if (action == "profile-clear") {
            message = "Clear profile \u201c" + profile + "\u201d?";
            detail = "Its apps, accounts, cookies and cached data are cleared.";
            button = "Clear";
        } else {
            message = "Delete profile \u201c" + profile + "\u201d?";
            detail = "Its apps, accounts, cookies and cached data are removed.";
            button = "Delete";
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* sheet = gtk_message_dialog_new(product_->window(), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
            GTK_BUTTONS_NONE, "%s", message.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(sheet), "%s", detail.c_str());
        gtk_window_set_destroy_with_parent(GTK_WINDOW(sheet), TRUE);
        gtk_dialog_add_button(GTK_DIALOG(sheet), "Cancel", 1000);
        gtk_dialog_add_button(GTK_DIALOG(sheet), button.c_str(), 1001);
        G_GNUC_END_IGNORE_DEPRECATIONS
        auto* held = new std::function<void()>(std::move(confirmed));
        g_signal_connect_data(sheet, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
            auto* confirmed = static_cast<std::function<void()>*>(data);
            gtk_window_destroy(GTK_WINDOW(dialog));
            if (response == 1001 && *confirmed)
                (*confirmed)();
        }), held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(sheet));
    }

    void menuChosen(const MenuNode& item)
    {
        if (!item.action || closed_)
            return;
        const std::string& action = *item.action;
        if (item.standard) {
            // The toolkit's own commands: editing in the page, and the application's windows.
            static const std::pair<const char*, const char*> editing[] = {{"copy", WEBKIT_EDITING_COMMAND_COPY},
                {"cut", WEBKIT_EDITING_COMMAND_CUT}, {"paste", WEBKIT_EDITING_COMMAND_PASTE},
                {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
                {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
            for (const auto& [name, command] : editing)
                if (action == name && web_)
                    webkit_web_view_execute_editing_command(web_->get(), command);
            if (action == "hide" || action == "hide-others")
                if (GtkWindow* window = product_->window())
                    gtk_window_minimize(window);
            if (action == "bring-all-to-front" || action == "unhide") {
                GListModel* windows = gtk_window_get_toplevels();
                for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
                    auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
                    if (gtk_widget_get_visible(GTK_WIDGET(window)))
                        gtk_window_present(window);
                    g_object_unref(window);
                }
            }
            return;
        }
        product_->performAction(action, item.payload);
    }

    static WebKitWebsiteDataTypes websiteDataTypes(const std::string& data)
    {
        if (data == "caches")
            return WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
        if (data == "local-storage")
            return WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
        if (data == "indexeddb")
            return WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
        if (data == "service-workers")
            return WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS;
        return WEBKIT_WEBSITE_DATA_ALL;
    }

    void ensureBridge()
    {
        if (bridge_)
            return;
        bridgeWindow_ = product_->window();
        WindowBridgeTarget::Hooks hooks;
        hooks.gridMode = [this] { return product_->grid; };
        hooks.liveState = [this] { return product_->state(); };
        // The page's seed lists the user's own home-screen apps only where the window offers them.
        hooks.offersPersonalHomeApps = [this] { return product_->personalHome; };
        hooks.activate = [this] {
            if (product_->activate)
                product_->activate();
            else if (GtkWindow* window = product_->window())
                gtk_window_present(window);
        };
        hooks.closeWindow = [this] {
            // The "close-window" action of the menus, or straight to the window controller.
            product_->performAction("close-window", nullptr);
        };
        hooks.setStayOnTop = [this](bool onTop) { product_->setStayOnTop(onTop); };
        hooks.setDarkAppearance = [this](bool dark) {
            if (windowFrame_)
                windowFrame_->setAppearance(dark);
        };
        hooks.showDevtools = [this](bool show) { showDevtools(show); };
        hooks.captureScreen = [this](bool toClipboard, DesktopBridgeReply reply) {
            if (!captureScreen_)
                return reply(BridgeAnswer::failure("window closed"));
            captureScreen_(toClipboard, [reply = std::move(reply)](nlohmann::json value, std::optional<std::string> error) {
                reply(error ? BridgeAnswer::failure(*error) : BridgeAnswer::value(std::move(value)));
            });
        };
        target_ = std::make_unique<WindowBridgeTarget>(bridgeWindow_, std::move(hooks));

        BridgeServices services;
        useSharedRuntime(services);
        services.openExternalURL = [](const std::string& url) { return tarvo::openExternalURL(url); };
        services.openBrowserWindow = openPageBrowserWindow;
        services.browserWindows = &product_->browserWindows; // one list: the model's teardown closes them
        services.openLaunchURL = services_.openLaunchURL;
        services.personalHome = [this] { return product_->personalHome; };
        services.installPendingUpdate = [] { DesktopUpdates::shared().installPendingUpdate(); };
        // Web sign-in sets its step on the model whenever it joins; read it when the bridge asks.
        services.cancelWebAuthentication = [this] {
            if (product_->teardown.cancelWebAuthentication)
                product_->teardown.cancelWebAuthentication();
        };
        services.webAuthentication = [this](const nlohmann::json& request, DesktopBridgeReply reply) {
            webAuthentication_->handleRequest(request, std::move(reply));
        };
        bridge_ = std::make_unique<DesktopBridge>(*target_, std::move(services));
        signIn_->installOn(*bridge_);
        agent_->installOn(*bridge_);
        commandLineTool_->installOn(*bridge_);
        // The page's menu templates: kept, and shown at once while this window has the menu.
        bridge_->setMethodHandler("menus", [this](const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
            product_->menuDefinitions = value.value_or(nlohmann::json::array());
            GtkWindow* window = product_->window();
            if (product_->ownsMenu() || !window || gtk_window_is_active(window))
                installMenu();
            reply(BridgeAnswer::value(nullptr));
        });
        // The window and device-state methods belong to the window model.
        for (const auto& method : bridgeMethods()) {
            std::string name(method.name);
            if (!product_->handlesWindowMethod(name))
                continue;
            bridge_->setMethodHandler(name, [this, name](const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
                if (closed_) {
                    reply(BridgeAnswer::failure("window unavailable"));
                    return;
                }
                product_->windowMethod(name, value, [reply = std::move(reply)](nlohmann::json result, std::optional<std::string> error) {
                    reply(error ? BridgeAnswer::failure(*error) : BridgeAnswer::value(std::move(result)));
                });
            });
        }
        // A bridge made again for a new window trusts what the page shows already.
        bridge_->setLaunchURL(std::exchange(trustedLaunchURL_, std::nullopt));
        page_ = std::make_unique<BridgeWebPage>(*bridge_, userContent_);
        if (web_)
            page_->attachWebView(web_->get());
    }

    void dropBridge()
    {
        if (bridge_) {
            trustedLaunchURL_ = bridge_->launchURL();
            bridge_->close();
        }
        page_.reset();
        bridge_.reset();
        target_.reset();
        bridgeWindow_ = nullptr;
    }

    WebKitPageConfiguration configuration_;
    WebKitUserContentManager* userContent_;
    ProductDeviceModelServices services_;
    std::unique_ptr<DesktopProduct> product_;
    std::unique_ptr<SizingWindow> sizingWindow_;
    std::unique_ptr<MenuBar> menuBar_;
    std::unique_ptr<DevtoolsPanel> devtools_;
    std::unique_ptr<WindowFrameView> windowFrame_;
    DesktopWebView* web_ = nullptr;
    ClearWebsiteData clearData_;
    CaptureScreen captureScreen_;
    GtkWindow* bridgeWindow_ = nullptr;
    // The trusted launch URL of a bridge dropped with its window, for the next one.
    std::optional<std::string> trustedLaunchURL_;
    GtkWindow* resizeWatchWindow_ = nullptr;
    dispatch::Timer resizeSettle_;
    std::optional<std::pair<double, double>> modelSize_;
    std::function<void(const nlohmann::json&)> gridLayout_;
    // Made in this order, let go in the reverse: the page refers to the bridge, the bridge to the
    // window target.
    std::unique_ptr<WindowBridgeTarget> target_;
    std::unique_ptr<DesktopBridge> bridge_;
    std::unique_ptr<BridgeWebPage> page_;
    std::unique_ptr<SignIn> signIn_;
    std::unique_ptr<AgentLink> agent_;
    std::unique_ptr<CommandLineTool> commandLineTool_;
    std::unique_ptr<WebAuthenticationHost> webAuthentication_;
    bool closed_ = false;
};

} // namespace

std::unique_ptr<HostDeviceModel> makeProductDeviceModel(const HostPartsRequest& request,
    ProductDeviceModelServices services)
{
    if (!request.userContent)
        return nullptr;
    auto model = std::make_unique<ProductDeviceModel>(request.userContent, std::move(services));
    if (!model->open(request))
        return nullptr;
    return model;
}

} // namespace tarvo
