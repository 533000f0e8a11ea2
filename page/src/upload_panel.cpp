// The upload panel: a file chooser filtered on what the page's file input accepts.
#include "tarvo/page/page_dialogs.h"

#include "c_owned.h"

#include <memory>
#include <utility>

namespace tarvo::page {
namespace {

// Carries the completion from runUploadPanel() to the response handler, since the panel answers
// later.
struct UploadRun {
  std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion;
};

GtkFileFilter* typeFilter(const std::string& title, const std::vector<ContentType>& types) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, title.c_str());
  for (const ContentType& type : types) gtk_file_filter_add_mime_type(filter, type.mimeType.c_str());
  // An empty list means every file, which is how the second format entry is built; a filter
  // without a rule would match nothing.
  if (types.empty()) gtk_file_filter_add_pattern(filter, "*");
  return filter;
}

std::vector<std::filesystem::path> chosenFiles(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> paths;
  // The model and each item taken from it are owned references, released here.
  GListModel* files = gtk_file_chooser_get_files(chooser);
  for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
    auto* file = G_FILE(g_list_model_get_item(files, i));
    // A file without a local path gives null and is left out of the result.
    if (char* path = g_file_get_path(file)) {
      paths.emplace_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  g_object_unref(files);
  return paths;
}

void uploadResponded(GtkNativeDialog* dialog, int response, gpointer data) {
  auto run = fromCallback<UploadRun>(data);
  std::optional<std::vector<std::filesystem::path>> result;
  // The files are read before the dialog is destroyed. A response other than accept leaves result
  // empty, which tells a cancel from an accepted but empty list.
  if (response == GTK_RESPONSE_ACCEPT) result = chosenFiles(GTK_FILE_CHOOSER(dialog));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  // Called last, when the panel is already gone, so the completion may open another one.
  run->completion(std::move(result));
}

}  // namespace

void runUploadPanel(GtkWindow* window, const OpenPanelParameters& parameters,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) {
  const bool directories = parameters.allowsDirectories;
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(
      nullptr, window, directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      directories ? uploadPrompt : nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(panel), parameters.allowsMultipleSelection);

  const UploadFilter filter =
      mapUploadFilter(parameters.acceptedMIMETypes, parameters.acceptedFileExtensions, ContentTypeCatalog::system());
  if (filter.offersFormats(directories)) {
    // The chooser's list of filters is the format popup: the accepted types first, then every file.
    const auto titles = uploadFormatItems(filter.accepted, parameters.acceptedMIMETypes);
    for (std::size_t index = 0; index < titles.size(); ++index) {
      // Index 0 gets the accepted types, index 1 an empty list and so the "*" pattern.
      GtkFileFilter* choice = typeFilter(titles[index], uploadFormatChoice(filter.accepted, int(index)));
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(panel), choice);
      if (index == 0) gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(panel), choice);
      // The chooser holds its own reference to the filter, so this one can go.
      g_object_unref(choice);
    }
  }
  g_signal_connect(panel, "response", G_CALLBACK(uploadResponded),
                   toCallback(std::make_unique<UploadRun>(UploadRun{std::move(completion)})));
  // Returns at once. The reference from gtk_file_chooser_native_new() keeps the panel alive until
  // uploadResponded() drops it.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

}  // namespace tarvo::page
