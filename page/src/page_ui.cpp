// Script dialogs and file inputs of a web view, answered with the page panels.
#include "tarvo/page/page_dialogs.h"

namespace tarvo::page {
namespace {

// Null while the view is in no widget tree, or when its root is not a window; the panels are then
// started without a parent.
GtkWindow* windowOf(WebKitWebView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Holds the dialog until its panel ends, then lets WebKit continue the page.
struct DialogHold {
  explicit DialogHold(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
  // Copying a lambda that captures a hold copies the hold, so each copy takes a reference of its
  // own to match the one its destructor drops.
  DialogHold(const DialogHold& other) : dialog(webkit_script_dialog_ref(other.dialog)) {}
  DialogHold& operator=(const DialogHold&) = delete;
  ~DialogHold() { webkit_script_dialog_unref(dialog); }
  WebKitScriptDialog* dialog;
};

gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const std::string message = webkit_script_dialog_get_message(dialog);
  // The panel may answer after this handler has returned, so the callbacks keep the dialog alive
  // through the hold they capture.
  DialogHold hold(dialog);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      runAlertPanel(windowOf(view), message, [hold] { webkit_script_dialog_close(hold.dialog); });
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      runConfirmPanel(windowOf(view), message, [hold](bool confirmed) {
        // Set before the close, because closing lets the script go on with whatever answer is
        // stored by then.
        webkit_script_dialog_confirm_set_confirmed(hold.dialog, confirmed);
        webkit_script_dialog_close(hold.dialog);
      });
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
      runTextInputPanel(windowOf(view), message, defaultText ? std::optional<std::string>(defaultText) : std::nullopt,
                        [hold](std::optional<std::string> text) {
                          // Without a text the page's prompt() answers null.
                          if (text) webkit_script_dialog_prompt_set_text(hold.dialog, text->c_str());
                          webkit_script_dialog_close(hold.dialog);
                        });
      return TRUE;
    }
  }
  // A dialog type not listed above is left to WebKit's own handling.
  return FALSE;
}

gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  OpenPanelParameters parameters;
  parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
  if (const char* const* types = webkit_file_chooser_request_get_mime_types(request)) {
    // This engine reports the accepted MIME types only, never the accepted extensions.
    for (; *types; ++types) parameters.acceptedMIMETypes.emplace_back(*types);
  }
  // The request must outlive this handler until the panel answers. The completion drops this
  // reference on both branches, so it has to run exactly once.
  g_object_ref(request);
  runUploadPanel(windowOf(view), parameters, [request](std::optional<std::vector<std::filesystem::path>> files) {
    if (files) {
      // WebKit takes a null-terminated array of plain paths. The pointers borrow from files, which
      // stays alive through the call.
      std::vector<const char*> paths;
      for (const auto& file : *files) paths.push_back(file.c_str());
      paths.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, paths.data());
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
  });
  return TRUE;
}

}  // namespace

void runPageDialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(scriptDialog), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(runFileChooser), nullptr);
}

}  // namespace tarvo::page
