/*
 * Carries one download from its first signal to its removal from the map that owns it. WebKit's
 * request for a destination opens the save panel, the answer creates the temporary file and points
 * WebKit at it, and the "finished" signal renames that file onto the chosen path. Cancelling,
 * failure and the closing of the window end in `finish` too, which erases the object from the map.
 * Callers must therefore not touch the object once `finish` may have run.
 */
#include "tarvo/page/page_download.h"

#include "tarvo/page/download_file.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace tarvo::page {
namespace {

// Every download from its start to its end; main thread only.
std::map<TarvoPageDownload*, std::unique_ptr<TarvoPageDownload>>& activePageDownloads() {
  // Keyed by the object's own address, so that `finish` can erase its entry knowing only `this`.
  static std::map<TarvoPageDownload*, std::unique_ptr<TarvoPageDownload>> downloads;
  return downloads;
}

std::filesystem::path downloadsDirectory() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads ? downloads : g_get_home_dir();
}

}  // namespace

TarvoPageDownload& TarvoPageDownload::begin(WebKitDownload* download, GtkWindow* window) {
  // The constructor is private, which rules out make_unique. The object stays in place on the heap
  // when its pointer moves into the map, so `self` remains valid.
  std::unique_ptr<TarvoPageDownload> owned(new TarvoPageDownload(download, window));
  TarvoPageDownload& self = *owned;
  activePageDownloads().emplace(&self, std::move(owned));
  return self;
}

std::size_t TarvoPageDownload::activeCount() { return activePageDownloads().size(); }

TarvoPageDownload::TarvoPageDownload(WebKitDownload* download, GtkWindow* window)
    : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), window_(window) {
  g_signal_connect(download_, "decide-destination", G_CALLBACK(decideDestination), this);
  g_signal_connect(download_, "finished", G_CALLBACK(downloadFinished), this);
  g_signal_connect(download_, "failed", G_CALLBACK(downloadFailed), this);
  if (window_) {
    // A closed window is unrealized, and disposed when nothing else holds it; either ends it.
    closeObserver_ = g_signal_connect(window_, "unrealize", G_CALLBACK(windowClosing), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(windowClosing), this);
  }
}

TarvoPageDownload::~TarvoPageDownload() {
  if (download_) {
    g_signal_handlers_disconnect_by_data(download_, this);
    g_object_unref(download_);
  }
  // `finish` has already let go of the window and the download; what it can leave for this
  // destructor is a panel still open, as when the transfer fails while the user is choosing.
  if (window_ && closeObserver_) g_signal_handlers_disconnect_by_data(window_, this);
  if (panel_) {
    g_signal_handlers_disconnect_by_data(panel_, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(panel_));
    g_object_unref(panel_);
  }
}

gboolean TarvoPageDownload::decideDestination(WebKitDownload*, char* suggestedName, gpointer self) {
  static_cast<TarvoPageDownload*>(self)->askDestination(suggestedName ? suggestedName : "");
  return TRUE;  // the destination is set (or the download cancelled) when the panel ends
}

void TarvoPageDownload::askDestination(const std::string& suggestedName) {
  if (!window_) {
    // With no window to ask over, the download is cancelled at once. This destroys the object, so
    // the return must follow directly.
    destinationChosen(std::nullopt);
    return;
  }
  panel_ = gtk_file_chooser_native_new(nullptr, window_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel_), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(panel_), suggestedName.c_str());
  GFile* folder = g_file_new_for_path(downloadsDirectory().c_str());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(panel_), folder, nullptr);
  g_object_unref(folder);
  g_signal_connect(panel_, "response", G_CALLBACK(panelResponded), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel_));
}

void TarvoPageDownload::panelResponded(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* self = static_cast<TarvoPageDownload*>(data);
  // Stays empty when the panel is dismissed, and also when the chosen file has no local path,
  // which then counts as cancelling.
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* path = g_file_get_path(file)) {
        chosen = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  // The panel is released before the choice is acted on, because destinationChosen may destroy
  // this object. Clearing panel_ keeps the destructor from releasing it a second time.
  g_signal_handlers_disconnect_by_data(self->panel_, self);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(self->panel_));
  g_object_unref(std::exchange(self->panel_, nullptr));
  self->destinationChosen(std::move(chosen));
}

void TarvoPageDownload::destinationChosen(std::optional<std::filesystem::path> destination) {
  if (!destination) {
    cancelling_ = true;
    finish();
    return;
  }
  // Creating the file first shows an unwritable directory before any data is transferred; the
  // download is then cancelled.
  auto temporary = createDownloadTemporary(*destination);
  if (!temporary.path) {
    std::fprintf(stderr, "[page] download save failed: %s\n", temporary.error.c_str());
    cancelling_ = true;
    finish();
    return;
  }
  destination_ = std::move(destination);
  temporary_ = temporary.path;
  // WebKit writes into the private file made above.
  webkit_download_set_allow_overwrite(download_, TRUE);
  webkit_download_set_destination(download_, temporary_->c_str());
}

void TarvoPageDownload::downloadFinished(WebKitDownload*, gpointer data) {
  auto* self = static_cast<TarvoPageDownload*>(data);
  // Tells `finish` that there is nothing left to cancel.
  self->transferEnded_ = true;
  if (self->temporary_ && self->destination_) {
    // After a successful rename temporary_ is cleared, as nothing remains at that path. After a
    // failed one it stays set, so `finish` deletes the file.
    if (auto error = saveDownload(*self->temporary_, *self->destination_))
      std::fprintf(stderr, "[page] download save failed: %s\n", error->c_str());
    else self->temporary_.reset();
  }
  self->finish();
}

void TarvoPageDownload::downloadFailed(WebKitDownload*, GError* error, gpointer data) {
  auto* self = static_cast<TarvoPageDownload*>(data);
  self->transferEnded_ = true;
  // A cancelled transfer is reported as a failure too, but it was asked for and is not logged.
  // WebKit emits "finished" after "failed"; `finish` disconnects the handlers, so that signal does
  // not reach the destroyed object.
  if (!self->cancelling_)
    std::fprintf(stderr, "[page] download failed: %s\n", error ? error->message : "unknown error");
  self->finish();
}

void TarvoPageDownload::windowClosing(GtkWidget*, gpointer data) {
  static_cast<TarvoPageDownload*>(data)->windowClosed();
}

void TarvoPageDownload::windowClosed() {
  // Drops both window handlers, so a window that is unrealized and then destroyed is handled once.
  g_signal_handlers_disconnect_by_data(window_, this);
  closeObserver_ = 0;
  window_ = nullptr;
  if (panel_) {
    // The save panel goes with its window: the same as cancelling it.
    g_signal_handlers_disconnect_by_data(panel_, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(panel_));
    g_object_unref(std::exchange(panel_, nullptr));
    destinationChosen(std::nullopt);
    return;
  }
  // The transfer stops; its failure report ends this object.
  cancelling_ = true;
  // Must stay the last step, since the failure it brings leads to `finish` and destroys this
  // object.
  webkit_download_cancel(download_);
}

void TarvoPageDownload::finish() {
  if (temporary_) {
    std::error_code ignored;
    // The error code form does not throw when the file is already gone.
    std::filesystem::remove(*temporary_, ignored);
    temporary_.reset();
  }
  if (window_ && closeObserver_) g_signal_handlers_disconnect_by_data(window_, this);
  closeObserver_ = 0;
  window_ = nullptr;
  if (download_) {
    // The member is cleared and the handlers are disconnected before cancelling, so the resulting
    // failure signal cannot enter `finish` again.
    WebKitDownload* download = std::exchange(download_, nullptr);
    g_signal_handlers_disconnect_by_data(download, this);
    // A download that never got a destination is stopped here.
    if (!transferEnded_) webkit_download_cancel(download);
    g_object_unref(download);
  }
  activePageDownloads().erase(this);  // destroys this object
}

}  // namespace tarvo::page
