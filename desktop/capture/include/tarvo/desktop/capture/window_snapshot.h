#pragma once
// One picture of a window after a preparation step in its page: the window's whole widget tree
// (device frame, page web view, layer host with the realm surfaces) rendered offscreen, taken
// once the window has drawn a frame after the preparation. It ends once, on the first of: the
// picture, an error of the preparation, 10 seconds passing, the window closing. Main thread.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

#include "tarvo/capture/pixel_image.h"

namespace tarvo {

using SnapshotDone = std::function<void(std::optional<capture::PixelImage> image, std::optional<std::string> error)>;

// The page's capture preparation: tolerant of pages that do not offer it (any http page can be
// captured), so only a preparation that exists and fails stops the capture. With
// `afterPresentedFrame` it also waits until the page has presented a frame drawn after it started.
std::string capturePreparationScript(bool withDeviceModel, bool afterPresentedFrame);

// On the next turn of the main queue: runs `preparation` (an async page function body, none for
// no preparation) in `web`, then renders `window`. With `awaitPageFrame` the picture also waits,
// at most a second, until the page's frames have stopped reaching the window for a moment (the
// frame with what a script just changed can come after the preparation's animation frames).
// `done` is called exactly once, on the main queue.
void snapshotWindow(GtkWindow* window, WebKitWebView* web, std::optional<std::string> preparation, bool awaitPageFrame,
                    SnapshotDone done);

}  // namespace tarvo
