/*
 * Maps what a file input accepts to known content types and to the entries of the panel's format
 * list. The catalog parses the text of the MIME database once, in its constructor, into types,
 * aliases and globs ordered by weight; the lookups then scan those lists. mapUploadFilter() runs
 * every accepted type and extension through the lookups, and the uploadFormat functions turn the
 * result into titles and choices.
 */
#include "tarvo/page/upload_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tarvo::page {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

template <typename Each>
void forEachLine(std::string_view text, Each each) {
  // Takes "a\r\n#b\n\nc" to the lines "a" and "c": comments and empty lines are skipped, and a
  // last line needs no newline.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') each(line);
  }
}

// Empty fields are kept, so n separators give n + 1 fields. The views point into the caller's
// text.
std::vector<std::string_view> splitFields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

// A glob of the plain form "*.ext" (no other wildcards) gives "ext".
std::optional<std::string> globExtension(std::string_view glob) {
  // "*.tar.gz" gives "tar.gz" and "*.PNG" gives "png"; "*." is too short and "*.[ch]" has a
  // wildcard left, so both give nothing.
  if (glob.size() < 3 || !glob.starts_with("*.")) return std::nullopt;
  std::string_view extension = glob.substr(2);
  if (extension.find_first_of("*?[") != std::string_view::npos) return std::nullopt;
  return lowered(extension);
}

struct FamilyTitle {
  const char* mimeType;
  const char* title;
};

constexpr std::array familyTitles{
    FamilyTitle{"audio/*", "Audio Files"},
    FamilyTitle{"image/*", "Image Files"},
    FamilyTitle{"video/*", "Video Files"},
};

}  // namespace

ContentTypeCatalog::ContentTypeCatalog(std::string_view types, std::string_view aliases, std::string_view globs2,
                                       Describe describe)
    : describe_(std::move(describe)) {
  forEachLine(types, [&](std::string_view line) { types_.emplace_back(lowered(line)); });
  forEachLine(aliases, [&](std::string_view line) {
    const auto fields = splitFields(line, ' ');
    if (fields.size() == 2) aliases_.emplace_back(lowered(fields[0]), lowered(fields[1]));
  });
  std::vector<std::pair<int, std::pair<std::string, std::string>>> weighted;
  forEachLine(globs2, [&](std::string_view line) {
    // A line reads weight, type, glob: "50:image/png:*.png" is stored as weight 50, extension
    // "png", type "image/png". Fields after the third are ignored.
    const auto fields = splitFields(line, ':');
    if (fields.size() < 3) return;
    if (auto extension = globExtension(fields[2]))
      weighted.push_back({std::atoi(std::string(fields[0]).c_str()), {*extension, lowered(fields[1])}});
  });
  // Heavier globs win when an extension names several types.
  std::ranges::stable_sort(weighted, [](const auto& a, const auto& b) { return a.first > b.first; });
  // The weights have done their work once the order is fixed. The sort is stable, so among equal
  // weights the earlier line stays first.
  for (auto& [weight, glob] : weighted) globs_.push_back(std::move(glob));
}

ContentType ContentTypeCatalog::make(const std::string& mimeType) const {
  ContentType type{mimeType, {}, describe_ ? describe_(mimeType) : mimeType};
  for (const auto& [extension, owner] : globs_) {
    // An extension that the database lists twice for a type is taken once, in weight order.
    if (owner == mimeType && std::ranges::find(type.extensions, extension) == type.extensions.end())
      type.extensions.push_back(extension);
  }
  return type;
}

std::optional<ContentType> ContentTypeCatalog::forMimeType(std::string_view mimeType) const {
  std::string wanted = lowered(mimeType);
  // One alias step is followed, and the resulting name must itself be a listed type.
  for (const auto& [alias, canonical] : aliases_) {
    if (alias == wanted) {
      wanted = canonical;
      break;
    }
  }
  if (std::ranges::find(types_, wanted) == types_.end()) return std::nullopt;
  return make(wanted);
}

std::optional<ContentType> ContentTypeCatalog::forFamily(std::string_view family) const {
  const std::string prefix = lowered(family) + "/";
  // Some listed type must belong to the family. The wildcard type made here carries no extensions.
  if (family.empty() || std::ranges::none_of(types_, [&](const std::string& t) { return t.starts_with(prefix); }))
    return std::nullopt;
  const std::string familyType = prefix + "*";
  return ContentType{familyType, {}, describe_ ? describe_(familyType) : familyType};
}

std::optional<ContentType> ContentTypeCatalog::forExtension(std::string_view extension) const {
  const std::string wanted = lowered(extension);
  for (const auto& [candidate, owner] : globs_) {
    // The first match has the greatest weight, thanks to the order set in the constructor.
    if (candidate == wanted) return make(owner);
  }
  return std::nullopt;
}

UploadFilter mapUploadFilter(const std::vector<std::string>& mimeTypes, const std::vector<std::string>& extensions,
                             const ContentTypeCatalog& catalog) {
  UploadFilter filter;
  auto take = [&](std::optional<ContentType> type) {
    // An entry the catalog does not know is recorded in unmapped, while the known ones stay in the
    // order of the request.
    if (type) filter.accepted.push_back(std::move(*type));
    else filter.unmapped = true;
  };
  for (const std::string& mimeType : mimeTypes) {
    if (mimeType.ends_with("/*")) take(catalog.forFamily(std::string_view(mimeType).substr(0, mimeType.size() - 2)));
    else take(catalog.forMimeType(mimeType));
  }
  for (std::string_view extension : extensions) {
    // One leading dot is dropped, so ".png" and "png" are the same; a lone "." is left empty and
    // counts as unmapped.
    if (extension.starts_with('.')) extension.remove_prefix(1);
    take(extension.empty() ? std::nullopt : catalog.forExtension(extension));
  }
  return filter;
}

std::string uploadFormatTitle(const std::vector<ContentType>& accepted, const std::vector<std::string>& mimeTypes) {
  // A title of its own needs exactly one accepted type: a known family gets its fixed title, a
  // type with at most one extension its description, and the rest the custom title.
  if (accepted.size() != 1) return customFilesTitle;
  if (mimeTypes.size() == 1) {
    for (const auto& family : familyTitles) {
      if (mimeTypes.front() == family.mimeType) return family.title;
    }
  }
  if (accepted.front().extensions.size() > 1) return customFilesTitle;
  return accepted.front().description;
}

std::vector<std::string> uploadFormatItems(const std::vector<ContentType>& accepted,
                                           const std::vector<std::string>& mimeTypes) {
  return {uploadFormatTitle(accepted, mimeTypes), allFilesTitle};
}

std::vector<ContentType> uploadFormatChoice(const std::vector<ContentType>& accepted, int index) {
  // Index 0 is the accepted types, matching the order of uploadFormatItems(). Another index gives
  // an empty list, which stands for no restriction.
  return index == 0 ? accepted : std::vector<ContentType>{};
}

}  // namespace tarvo::page
