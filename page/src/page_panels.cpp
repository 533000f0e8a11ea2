// The alert, confirm and prompt panels: message dialogs over the page's window.
#include "tarvo/page/page_dialogs.h"

#include "c_owned.h"

#include <memory>
#include <utility>

namespace tarvo::page {
namespace {

// Responses of the first and second button.
constexpr int firstButton = 1000;
// Both numbers are positive, so they cannot be mistaken for GTK's predefined responses, which are
// negative.
constexpr int secondButton = 1001;

// Lives on the heap as the signal's user data until `responded` takes it back.
struct PanelRun {
  std::function<void(GtkDialog*, int)> ended;
};

void responded(GtkDialog* dialog, int response, gpointer data) {
  // Owns the run from here to the end of the function. The handler is disconnected first, so no
  // later response can reach the freed data, and the dialog is destroyed last because `ended` may
  // still read its widgets.
  auto run = fromCallback<PanelRun>(data);
  g_signal_handlers_disconnect_by_data(dialog, data);
  run->ended(dialog, response);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

GtkWidget* messagePanel(GtkWindow* window, const std::string& message, GtkButtonsType buttons) {
  // The message goes through "%s" so that percent signs in it are shown as text and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, buttons, "%s", message.c_str());
  return dialog;
}

void addOkCancel(GtkWidget* dialog) {
  gtk_dialog_add_button(GTK_DIALOG(dialog), okButtonTitle, firstButton);
  gtk_dialog_add_button(GTK_DIALOG(dialog), cancelButtonTitle, secondButton);
  // Makes Enter answer with the first button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), firstButton);
}

// Shows the panel; `ended` runs once with its response when it is answered or closed.
void begin(GtkWidget* dialog, std::function<void(GtkDialog*, int)> ended) {
  g_signal_connect(dialog, "response", G_CALLBACK(responded),
                   toCallback(std::make_unique<PanelRun>(PanelRun{std::move(ended)})));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void runAlertPanel(GtkWindow* window, const std::string& message, std::function<void()> completion) {
  GtkWidget* dialog = messagePanel(window, message, GTK_BUTTONS_OK);
  // The response is ignored: pressing the button and closing the panel both complete the alert.
  begin(dialog, [completion = std::move(completion)](GtkDialog*, int) { completion(); });
}

void runConfirmPanel(GtkWindow* window, const std::string& message, std::function<void(bool)> completion) {
  GtkWidget* dialog = messagePanel(window, message, GTK_BUTTONS_NONE);
  addOkCancel(dialog);
  // Closing the panel gives a response other than firstButton, so it counts as a refusal, like the
  // second button.
  begin(dialog,
        [completion = std::move(completion)](GtkDialog*, int response) { completion(response == firstButton); });
}

void runTextInputPanel(GtkWindow* window, const std::string& prompt, const std::optional<std::string>& defaultText,
                       std::function<void(std::optional<std::string>)> completion) {
  GtkWidget* dialog = messagePanel(window, prompt, GTK_BUTTONS_NONE);
  addOkCancel(dialog);
  GtkWidget* field = gtk_entry_new();
  gtk_widget_set_size_request(field, textInputWidth, textInputHeight);
  gtk_editable_set_text(GTK_EDITABLE(field), defaultText.value_or("").c_str());
  // Enter in the field triggers the default response that addOkCancel set, which submits the text.
  gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
  gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), field);
  // The field belongs to the dialog, and the bare pointer holds because `responded` destroys the
  // dialog only after this runs. An emptied field gives an empty string, while cancelling or
  // closing gives no value.
  begin(dialog, [completion = std::move(completion), field](GtkDialog*, int response) {
    if (response == firstButton) completion(std::string(gtk_editable_get_text(GTK_EDITABLE(field))));
    else completion(std::nullopt);
  });
}

}  // namespace tarvo::page
