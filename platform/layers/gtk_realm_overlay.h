// The overlay of a simulator window as realm processes see it: the widget over the
// page's web view that their layer hosts go in. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "realm/desktop/realm_overlay.h"

namespace tarvo::layers {

// `overlay` is a box laid over the web view (the window controller's overlay); the
// layer hosts are appended to it and fill it.
std::shared_ptr<realm::RealmOverlay> makeGtkRealmOverlay(GtkWidget* overlay);

}  // namespace tarvo::layers
