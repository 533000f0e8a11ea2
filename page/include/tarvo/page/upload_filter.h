#pragma once
// What a page's file input accepts, as file-type filters of the upload panel. Types come from the
// shared MIME database: a MIME type the database knows, a family such as "image/*" when the
// database has types of that family, a file-name extension that one of its globs names.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::page {

struct ContentType {
  std::string mimeType;                 // "image/png", or "image/*" for a whole family
  std::vector<std::string> extensions;  // file-name extensions without the dot, lower case
  std::string description;
  bool operator==(const ContentType&) const = default;
};

class ContentTypeCatalog {
 public:
  using Describe = std::function<std::string(const std::string& mimeType)>;

  // From the database's "types" list (one MIME type a line), "aliases" ("alias canonical" lines)
  // and "globs2" ("weight:type:glob[:flags]" lines).
  ContentTypeCatalog(std::string_view types, std::string_view aliases, std::string_view globs2, Describe describe);

  // The database of this machine (XDG data directories); loaded once, never changed.
  static const ContentTypeCatalog& system();

  std::optional<ContentType> forMimeType(std::string_view mimeType) const;
  // "image" gives the type "image/*" when the database has an image type.
  std::optional<ContentType> forFamily(std::string_view family) const;
  std::optional<ContentType> forExtension(std::string_view extension) const;

 private:
  ContentType make(const std::string& mimeType) const;

  std::vector<std::string> types_;
  std::vector<std::pair<std::string, std::string>> aliases_;  // alias → canonical
  std::vector<std::pair<std::string, std::string>> globs_;    // lower-case extension → type, by weight
  Describe describe_;
};

inline constexpr const char* allFilesTitle = "All Files";
inline constexpr const char* customFilesTitle = "Custom Files";
inline constexpr const char* formatLabel = "Format:";
inline constexpr const char* uploadPrompt = "Upload";

struct UploadFilter {
  std::vector<ContentType> accepted;  // in the page's order, duplicates kept
  bool unmapped = false;              // some accepted entry names no known type

  // The panel filters on `accepted` and offers the format chooser only in this case.
  bool offersFormats(bool allowsDirectories) const { return !allowsDirectories && !unmapped && !accepted.empty(); }
};

// Maps the page's accepted MIME types ("image/*" as a family) and file extensions (one leading "."
// dropped). Any entry without a type sets `unmapped`, which drops the whole filter.
UploadFilter mapUploadFilter(const std::vector<std::string>& mimeTypes, const std::vector<std::string>& extensions,
                             const ContentTypeCatalog& catalog);

// The chooser's first title: "Audio Files", "Image Files" or "Video Files" for one family type
// the page gave as its only MIME type; "Custom Files" for one type with several extensions; the
// description of one type; "Custom Files" for several.
std::string uploadFormatTitle(const std::vector<ContentType>& accepted, const std::vector<std::string>& mimeTypes);

// The chooser's items, in order: the format title, then "All Files".
std::vector<std::string> uploadFormatItems(const std::vector<ContentType>& accepted,
                                           const std::vector<std::string>& mimeTypes);

// The types the panel filters on once the chooser's item `index` is picked: the accepted types
// for the first item, none (every file) for any other.
std::vector<ContentType> uploadFormatChoice(const std::vector<ContentType>& accepted, int index);

}  // namespace tarvo::page
