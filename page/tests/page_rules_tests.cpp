// Attachments, upload filters, download files and window clamping.
#include "tarvo/page/content_disposition.h"
#include "tarvo/page/download_file.h"
#include "tarvo/page/page_geometry.h"
#include "tarvo/page/upload_filter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tarvo::page {
namespace {

// Checks the rules for attachments, upload filters, download files and window placement against
// hand-written expectations. The attachment, filter and clamp tests loop over tables and print a
// row's label on failure, so a new rule is usually a new row. The upload tests map accepted
// entries against a small in-memory catalog, then feed the mapped list to the chooser's items and
// choices; one reads the machine's own type database instead. The download tests follow real files
// from temporary to saved destination, in a folder made anew for each test.
TEST(AttachmentTest, DispositionDecidesOnlyForHTTPResponsesWithTheHeader) {
  struct Case {
    const char* label;
    bool http;
    std::optional<std::string_view> header;
    bool attachment;
  };
  // The deciding token ends at the first semicolon and is compared whole, without regard to case
  // or surrounding blanks: "ATTACHMENT ; filename=..." gives "ATTACHMENT" and matches, while
  // "attachments" does not.
  const Case cases[] = {
      {"plain token", true, "attachment", true},
      {"capitals, blank, then a file name", true, "ATTACHMENT ; filename=\"a.txt\"", true},
      {"surrounding white space", true, " \tattachment\t", true},
      {"inline", true, "inline; filename=a.txt", false},
      {"token inside a longer word", true, "attachments", false},
      {"token after the first parameter", true, "inline; attachment", false},
      {"empty header", true, "", false},
      {"no header", true, std::nullopt, false},
      {"not HTTP", false, "attachment", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAttachmentResponse(c.http, c.header), c.attachment) << c.label;
}

// A small database: two image types, one audio type, jpeg with three extensions.
ContentTypeCatalog fixtureCatalog() {
  const char* types = "image/png\nimage/jpeg\naudio/mpeg\ntext/plain\n";
  const char* aliases = "image/jpg image/jpeg\n";
  // Each line reads weight:type:pattern. The three jpeg patterns make a type with several
  // extensions, and README* is a pattern that yields no extension at all.
  const char* globs =
      "# comment\n"
      "50:image/png:*.png\n"
      "50:image/jpeg:*.jpeg\n"
      "50:image/jpeg:*.jpe\n"
      "50:image/jpeg:*.jpg\n"
      "50:audio/mpeg:*.mp3\n"
      "50:text/plain:*.txt\n"
      "10:text/plain:README*\n";
  // The description is derived from the type name, so an expected title such as "desc image/png"
  // shows which type supplied it.
  return ContentTypeCatalog(types, aliases, globs, [](const std::string& type) { return "desc " + type; });
}

TEST(UploadFilterTest, MapsAcceptedEntriesAndTitlesTheChooser) {
  struct Case {
    const char* label;
    std::vector<std::string> mimeTypes;
    std::vector<std::string> extensions;
    std::vector<std::string> acceptedTypes;  // MIME types of the mapped list
    bool offersFormats;
    std::string title;  // checked when formats are offered
  };
  // A family alone gets its own title, and a single type with one extension uses its description.
  // Anything else is "Custom Files": image/jpeg alone falls there because the catalog gives it
  // three extensions. One entry that cannot be mapped withdraws the formats, although the entries
  // that were mapped stay in the list.
  const Case cases[] = {
      {"image family alone", {"image/*"}, {}, {"image/*"}, true, "Image Files"},
      {"audio family alone", {"audio/*"}, {}, {"audio/*"}, true, "Audio Files"},
      {"family with another entry", {"image/*"}, {".mp3"}, {"image/*", "audio/mpeg"}, true, "Custom Files"},
      {"one extension", {}, {".png"}, {"image/png"}, true, "desc image/png"},
      {"extension without a dot", {}, {"png"}, {"image/png"}, true, "desc image/png"},
      {"type and extension", {"image/png"}, {".jpg"}, {"image/png", "image/jpeg"}, true, "Custom Files"},
      {"type with several extensions", {"image/jpeg"}, {}, {"image/jpeg"}, true, "Custom Files"},
      {"alias of a type", {"image/jpg"}, {}, {"image/jpeg"}, true, "Custom Files"},
      {"duplicates kept", {"image/png"}, {".png"}, {"image/png", "image/png"}, true, "Custom Files"},
      {"unknown type drops the filter", {"image/png", "application/x-unknown"}, {}, {"image/png"}, false, ""},
      {"unknown extension drops the filter", {}, {".png", ".nosuch"}, {"image/png"}, false, ""},
      {"family the database lacks", {"video/*"}, {}, {}, false, ""},
      {"bare dot", {}, {"."}, {}, false, ""},
      {"nothing accepted", {}, {}, {}, false, ""},
  };
  const auto catalog = fixtureCatalog();
  for (const auto& c : cases) {
    const UploadFilter filter = mapUploadFilter(c.mimeTypes, c.extensions, catalog);
    // Only MIME types are compared, in order and with duplicates, so image/png given as both type
    // and extension must appear twice.
    std::vector<std::string> mapped;
    for (const auto& type : filter.accepted) mapped.push_back(type.mimeType);
    EXPECT_EQ(mapped, c.acceptedTypes) << c.label;
    EXPECT_EQ(filter.offersFormats(false), c.offersFormats) << c.label;
    EXPECT_FALSE(filter.offersFormats(true)) << c.label << ": folders are never filtered";
    if (c.offersFormats) {
      // The order matters: uploadFormatChoice takes an index into these items, 0 for the filter's
      // title and 1 for "All Files".
      EXPECT_EQ(uploadFormatItems(filter.accepted, c.mimeTypes), (std::vector<std::string>{c.title, "All Files"}))
          << c.label;
    }
  }
}

TEST(UploadFilterTest, ChoosingAllFilesLiftsTheFilterAndTheFirstItemRestoresIt) {
  const auto filter = mapUploadFilter({"image/*"}, {}, fixtureCatalog());
  // An empty list stands for no restriction, so index 1 must not return the mapped types.
  EXPECT_TRUE(uploadFormatChoice(filter.accepted, 1).empty());
  EXPECT_EQ(uploadFormatChoice(filter.accepted, 0), filter.accepted);
}

TEST(UploadFilterTest, CatalogReadsExtensionsOfTypesAndIgnoresWildcardGlobs) {
  const auto catalog = fixtureCatalog();
  // The globs are written in lower case, so this lookup succeeds only if case is ignored.
  const auto jpeg = catalog.forExtension("JPG");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->mimeType, "image/jpeg");
  // Extensions keep the order of the glob lines, without the leading "*.".
  EXPECT_EQ(jpeg->extensions, (std::vector<std::string>{"jpeg", "jpe", "jpg"}));
  EXPECT_EQ(catalog.forMimeType("text/plain")->extensions, std::vector<std::string>{"txt"});
  EXPECT_FALSE(catalog.forExtension("README"));
}

TEST(UploadFilterTest, SystemDatabaseKnowsCommonTypes) {
  // Depends on the MIME database installed on the machine, so only very common types and an
  // invented one are asked for.
  const auto& catalog = ContentTypeCatalog::system();
  const auto png = catalog.forExtension("png");
  ASSERT_TRUE(png) << "shared-mime-info is missing";
  EXPECT_EQ(png->mimeType, "image/png");
  EXPECT_FALSE(png->description.empty());
  EXPECT_TRUE(catalog.forFamily("image"));
  EXPECT_FALSE(catalog.forMimeType("application/x-tarvo-no-such-type"));
}

class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters with the name it chose, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/tarvo-page-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next call reads it.
  static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
};

TEST_F(DownloadFileTest, TemporaryIsPrivateNewAndBesideTheDestination) {
  const auto destination = dir_ / "report.pdf";
  const auto first = createDownloadTemporary(destination);
  // The second request is made while the first file still exists, so a name derived from the
  // destination alone would collide.
  const auto second = createDownloadTemporary(destination);
  ASSERT_TRUE(first.path) << first.error;
  ASSERT_TRUE(second.path) << second.error;
  EXPECT_NE(*first.path, *second.path);
  EXPECT_EQ(first.path->parent_path(), dir_);
  const std::string name = first.path->filename();
  ASSERT_TRUE(name.starts_with(".tarvo-download-")) << name;
  const std::string uuid = name.substr(std::string(".tarvo-download-").size());
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos) << "upper-case UUID expected: " << uuid;
  struct stat info {};
  // lstat does not follow symbolic links, so a link in place of the file would fail the
  // regular-file check.
  ASSERT_EQ(::lstat(first.path->c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(DownloadFileTest, TemporaryInAMissingFolderFailsWithTheReason) {
  const auto made = createDownloadTemporary(dir_ / "missing" / "a.txt");
  EXPECT_FALSE(made.path);
  EXPECT_FALSE(made.error.empty());
}

TEST_F(DownloadFileTest, SavingReplacesTheDestinationOnlyWhenRenamed) {
  const auto destination = dir_ / "notes.txt";
  write(destination, "old");
  const auto temporary = createDownloadTemporary(destination);
  ASSERT_TRUE(temporary.path);
  write(*temporary.path, "new");
  EXPECT_EQ(read(destination), "old") << "the old file stays until the transfer is saved";
  // No value means success; a failure returns its message.
  EXPECT_EQ(saveDownload(*temporary.path, destination), std::nullopt);
  EXPECT_EQ(read(destination), "new");
  EXPECT_FALSE(std::filesystem::exists(*temporary.path));
  // A temporary that is gone cannot be saved; the failure carries the system's text.
  const auto failed = saveDownload(*temporary.path, destination);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->empty());
  EXPECT_EQ(read(destination), "new");
}

TEST(ClampFrameTest, KeepsFramesOnTheVisibleFrameWithoutResizing) {
  // The frame spans x from 0 to 1000 and y from 40 to 740, with y growing upwards. The nonzero y
  // origin exposes code that clamps to 0.
  const PageRect visible{0, 40, 1000, 700};
  struct Case {
    const char* label;
    PageRect frame;
    PageRect expected;
  };
  // Each axis is clamped on its own, and one that cannot fit is left alone. A frame at x 900 and
  // 300 wide moves to 1000 - 300 = 700; one at y 700 and 200 high moves to 740 - 200 = 540.
  const Case cases[] = {
      {"inside stays", {100, 100, 300, 200}, {100, 100, 300, 200}},
      {"left of the screen moves right", {-50, 100, 300, 200}, {0, 100, 300, 200}},
      {"past the right edge moves left", {900, 100, 300, 200}, {700, 100, 300, 200}},
      {"partly below moves up to the bottom edge", {100, 0, 300, 200}, {100, 40, 300, 200}},
      {"past the top moves down", {100, 700, 300, 200}, {100, 540, 300, 200}},
      {"wider than the screen keeps x", {-80, 100, 1200, 200}, {-80, 100, 1200, 200}},
      {"taller than the screen keeps y, x still clamped", {-10, -30, 300, 900}, {0, -30, 300, 900}},
      {"exactly the visible frame", {0, 40, 1000, 700}, {0, 40, 1000, 700}},
  };
  for (const auto& c : cases) EXPECT_EQ(clampFrameToScreen(visible, c.frame), c.expected) << c.label;
}

}  // namespace
}  // namespace tarvo::page
