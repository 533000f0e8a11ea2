#pragma once
// One page download: asks where to save it with a save panel over the page's window, lets WebKit
// write a private temporary file beside the destination, and renames it onto the destination when
// the transfer is complete. Lives from its start to `finish`, held by the active downloads.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <optional>

namespace tarvo::page {

class TarvoPageDownload {
 public:
  // Starts looking after the download; the object keeps itself among the active downloads.
  static TarvoPageDownload& begin(WebKitDownload* download, GtkWindow* window);
  // Downloads between their start and their end.
  static std::size_t activeCount();

  TarvoPageDownload(const TarvoPageDownload&) = delete;
  TarvoPageDownload& operator=(const TarvoPageDownload&) = delete;
  ~TarvoPageDownload();

  const std::optional<std::filesystem::path>& destination() const { return destination_; }
  const std::optional<std::filesystem::path>& temporary() const { return temporary_; }

 private:
  TarvoPageDownload(WebKitDownload* download, GtkWindow* window);

  static gboolean decideDestination(WebKitDownload*, char* suggestedName, gpointer self);
  static void downloadFinished(WebKitDownload*, gpointer self);
  static void downloadFailed(WebKitDownload*, GError* error, gpointer self);
  static void windowClosing(GtkWidget*, gpointer self);
  static void panelResponded(GtkNativeDialog*, int response, gpointer self);

  void askDestination(const std::string& suggestedName);
  void destinationChosen(std::optional<std::filesystem::path> destination);
  void windowClosed();
  // Ends the download's life: deletes a temporary file still there, lets go of the window, the
  // panel and the download, and leaves the active downloads (destroying this object).
  void finish();

  WebKitDownload* download_ = nullptr;  // strong
  GtkWindow* window_ = nullptr;         // weak: cleared when the window goes
  GtkFileChooserNative* panel_ = nullptr;
  std::optional<std::filesystem::path> destination_;
  std::optional<std::filesystem::path> temporary_;
  gulong closeObserver_ = 0;
  bool cancelling_ = false;
  bool transferEnded_ = false;
};

}  // namespace tarvo::page
