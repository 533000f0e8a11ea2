#pragma once
// The window video of a capture run: on every frame-clock tick the window's widget tree is
// rendered and handed to the "video" queue, which encodes it as H.264 stamped with the tick's
// frame time. The queue holds at most 8 frames; a frame that finds it full is dropped (the movie
// shows the one before a little longer). Main thread, except the encoding.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

namespace tarvo {

// Starts recording `window` into `path` and calls `then` on the main queue once it runs: when its
// first frame is taken (the movie starts there, so it spans everything after `then`), or after
// five seconds without one. A video that cannot start writes "[host] video: %s\n" and ends the
// process with status 1.
void startWindowVideo(GtkWindow* window, const std::filesystem::path& path, std::function<void()> then);

// Stops the current video, finishes its file and calls `then` on the main queue (at once when
// none runs). Without frames no file is left.
void stopWindowVideo(std::function<void()> then);

}  // namespace tarvo
