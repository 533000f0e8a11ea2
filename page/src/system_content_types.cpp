// The shared MIME database of this machine, read from the XDG data directories.
#include "tarvo/page/upload_filter.h"

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvo::page {
namespace {

// Concatenates the file `name` of every "mime" folder, user data first as the database does.
std::string readDatabaseFile(const char* name) {
  std::vector<std::filesystem::path> roots{g_get_user_data_dir()};
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir) roots.emplace_back(*dir);
  std::string all;
  for (const auto& root : roots) {
    std::ifstream in(root / "mime" / name, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
    all += '\n';
  }
  return all;
}

std::string describe(const std::string& mimeType) {
  char* contentType = g_content_type_from_mime_type(mimeType.c_str());
  char* description = g_content_type_get_description(contentType ? contentType : mimeType.c_str());
  std::string text = description ? description : mimeType;
  g_free(description);
  g_free(contentType);
  return text;
}

}  // namespace

const ContentTypeCatalog& ContentTypeCatalog::system() {
  static const ContentTypeCatalog catalog(readDatabaseFile("types"), readDatabaseFile("aliases"),
                                          readDatabaseFile("globs2"), describe);
  return catalog;
}

}  // namespace tarvo::page
