#pragma once
// Web sign-in sessions as modal sheets over a GTK window (see web/AuthenticationSheet.h).

#include "tarvo/desktop/webauth/web_authentication_host.h"

#include <gtk/gtk.h>

namespace tarvo {

// Starts sheets over the window that `window` returns when a session starts.
StartWebAuthentication sheetWebAuthentication(std::function<GtkWindow*()> window);

}  // namespace tarvo
