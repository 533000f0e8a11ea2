/*
 * Tests faceFile from request to finished file. A single-face source comes back as its own path, a
 * face of a collection is extracted into the cache folder, and failures are told apart by kind.
 * Extracted files are read back with FreeType, a reader independent of the writer. The fixture and
 * its cache folder last for the whole process, and the first test expects that folder not to exist
 * yet, so it has to run before the tests that extract.
 */
#include "face_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <filesystem>
#include <map>

#include "face_cache.h"
#include "face_file_writer.h"
#include "font_fixture.h"

namespace tarvo::fonts {
namespace {

namespace fs = std::filesystem;
using testing::fontFixture;

std::string cacheDir() { return fontFixture().temporaryDir + "/tarvo-fonts"; }

// An error is recorded as a test failure and gives an empty path, so the caller goes on. EXPECT is
// used because ASSERT cannot return from a function with a result.
std::string expectPath(const std::variant<std::string, FaceFileError>& result) {
  EXPECT_TRUE(std::holds_alternative<std::string>(result));
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : std::string();
}

// What FreeType reads from a font file's face: its PostScript name and its tables' bytes.
struct OpenedFace {
  std::string postscriptName;
  std::map<std::uint32_t, std::vector<std::uint8_t>> tables;
};
OpenedFace openWithFreeType(const std::string& file, long index) {
  OpenedFace opened;
  FT_Library library = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  EXPECT_EQ(FT_New_Face(library, file.c_str(), index, &face), 0) << file;
  if (face) {
    opened.postscriptName = FT_Get_Postscript_Name(face);
    FT_ULong count = 0;
    // With a null tag FreeType stores the number of tables in the last argument instead of a
    // length.
    FT_Sfnt_Table_Info(face, 0, nullptr, &count);
    for (FT_UInt i = 0; i < count; ++i) {
      FT_ULong tag = 0, length = 0;
      FT_Sfnt_Table_Info(face, i, &tag, &length);
      // The length has to be known first, because FT_Load_Sfnt_Table fills a buffer that the
      // caller has sized.
      std::vector<std::uint8_t> bytes(length);
      FT_Load_Sfnt_Table(face, tag, 0, bytes.data(), &length);
      opened.tables[static_cast<std::uint32_t>(tag)] = std::move(bytes);
    }
    FT_Done_Face(face);
  }
  // The face is released before the library that owns it; the name and tables have been copied by
  // then.
  FT_Done_FreeType(library);
  return opened;
}

// Sets access and modification time to a whole second, so the rounded seconds in a cache file name
// are known in advance.
void setModified(const std::string& path, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Works out the name from the source's size and time at this moment, so call it after setModified.
// The nanoseconds become a fraction: 1700000000 s and 500000000 ns give 1700000000.5.
std::string expectedCachePath(const std::string& source, const std::string& name) {
  struct stat st {};
  ::stat(source.c_str(), &st);
  return cacheDir() + "/" + faceCacheFileName(name, st.st_size, st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9);
}

TEST(FaceFile, ReturnsSingleFaceFilesUnchanged) {
  const std::string dejavu = fontFixture().dejavuDir + "/DejaVuSans.ttf";
  // The name has no influence on a single-face file: one that does not exist, or holds a slash,
  // still gives the source path.
  for (const char* name : {"DejaVuSans", "NoSuchFace", "a/b"}) {
    EXPECT_EQ(expectPath(faceFile(dejavu, name)), dejavu) << name;
  }
  EXPECT_EQ(expectPath(faceFile(fontFixture().interRoman, "x")), fontFixture().interRoman);
  EXPECT_FALSE(fs::exists(cacheDir()));
}

TEST(FaceFile, ExtractsAFaceOfACollection) {
  const std::string& collection = fontFixture().collection;
  setModified(collection, 1700000000);
  const std::string path = expectPath(faceFile(collection, "DejaVuSerif-Bold"));
  EXPECT_EQ(path, expectedCachePath(collection, "DejaVuSerif-Bold"));

  const auto bytes = testing::readFile(path);
  EXPECT_TRUE(isSoundSingleFaceFile(bytes));  // directory fields, order, alignment and checksums
  // These four bytes mark TrueType outlines, which the DejaVu fonts have.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0, 1, 0, 0}));

  const OpenedFace extracted = openWithFreeType(path, 0);
  const OpenedFace original = openWithFreeType(fontFixture().dejavuDir + "/DejaVuSerif-Bold.ttf", 0);
  EXPECT_EQ(extracted.postscriptName, "DejaVuSerif-Bold");
  // Both the set of tags and the bytes of each table must match the separate font file from which
  // the collection was built.
  EXPECT_EQ(extracted.tables, original.tables);
  // Guards the comparison above, which two empty maps would also pass.
  EXPECT_GT(original.tables.size(), 10u);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The other face of the collection gets a file of its own.
  const std::string regular = expectPath(faceFile(collection, "DejaVuSerif"));
  EXPECT_EQ(openWithFreeType(regular, 0).postscriptName, "DejaVuSerif");
}

TEST(FaceFile, CacheServesTheSameFileUntilTheSourceChanges) {
  const std::string source = fontFixture().root + "/cache-source.ttc";
  fs::copy_file(fontFixture().collection, source, fs::copy_options::overwrite_existing);
  setModified(source, 1700000100);
  const std::string first = expectPath(faceFile(source, "DejaVuSerif-Bold"));
  struct stat before {};
  ASSERT_EQ(::stat(first.c_str(), &before), 0);

  // Same source: the same file, not rewritten.
  EXPECT_EQ(expectPath(faceFile(source, "DejaVuSerif-Bold")), first);
  struct stat after {};
  ASSERT_EQ(::stat(first.c_str(), &after), 0);
  // A file put in place of the old one would have another inode number, even under the same path
  // and with the same bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Another collection with the same name, size and second shares the file.
  const std::string twin = fontFixture().root + "/cache-twin.ttc";
  fs::copy_file(source, twin, fs::copy_options::overwrite_existing);
  // A copy gets the current time, so it has to be set back to the source's second. The name holds
  // no source path, which is why both then lead to one file.
  setModified(twin, 1700000100);
  EXPECT_EQ(expectPath(faceFile(twin, "DejaVuSerif-Bold")), first);

  // A changed source gives a new file beside the old one.
  setModified(source, 1700000200);
  // The size is the same as before; only the second differs, 1700000200 against 1700000100, and
  // that alone changes the name.
  const std::string second = expectPath(faceFile(source, "DejaVuSerif-Bold"));
  EXPECT_NE(second, first);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(isSoundSingleFaceFile(testing::readFile(second)));

  // A damaged cache file is written again rather than handed out.
  testing::writeFile(first, {0, 1, 0, 0, 0, 0});
  // The request goes through the twin, which still has the time 1700000100 and so still leads to
  // the first file; the source now leads to the second.
  EXPECT_EQ(expectPath(faceFile(twin, "DejaVuSerif-Bold")), first);
  EXPECT_TRUE(isSoundSingleFaceFile(testing::readFile(first)));
}

TEST(FaceFile, ReportsMissingFacesAndWriteFailures) {
  const std::string& collection = fontFixture().collection;
  struct Case {
    std::string path;
    std::string name;
  };
  // The name with a zero byte is given its length of 17, 11 + 1 + 5, so that the part after the
  // zero is kept. A comparison that stopped at the zero would take it for "DejaVuSerif", which the
  // collection does hold.
  const Case missing[] = {
      {collection, "NoSuchFace"},
      {collection, "dejavuserif-bold"},  // names compare exactly
      {collection, "../DejaVuSerif-Bold"},
      {collection, "DejaVuSerif-Bold/"},
      {collection, std::string("DejaVuSerif\0-Bold", 17)},
      {fontFixture().root + "/no-such-file.ttc", "DejaVuSerif"},
      {fontFixture().root + "/fonts.conf", "DejaVuSerif"},  // not a font
  };
  for (const auto& c : missing) {
    const auto result = faceFile(c.path, c.name);
    // ASSERT ends the test here on a path, since std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<FaceFileError>(result)) << c.path << " " << c.name;
    EXPECT_EQ(std::get<FaceFileError>(result), FaceFileError::kMissingFace) << c.name;
  }

  // A Type 1 font holds its face, in outlines no face file can carry.
  const auto type1 = faceFile(fontFixture().type1Mono, "DejaVuSansMono");
  ASSERT_TRUE(std::holds_alternative<FaceFileError>(type1));
  EXPECT_EQ(std::get<FaceFileError>(type1), FaceFileError::kUnsupportedFormat);

  // A temporary directory that cannot hold the cache folder.
  const std::string blocker = fontFixture().root + "/blocker";
  testing::writeFile(blocker, {1});
  const std::string saved = std::getenv("TMPDIR");
  ::setenv("TMPDIR", (blocker + "/tmp").c_str(), 1);
  // TMPDIR is put back before the assertions, because a failing ASSERT leaves the test at once and
  // would pass the bad value on to later tests.
  const auto result = faceFile(collection, "DejaVuSerif-Bold");
  ::setenv("TMPDIR", saved.c_str(), 1);
  ASSERT_TRUE(std::holds_alternative<FaceFileError>(result));
  EXPECT_EQ(std::get<FaceFileError>(result), FaceFileError::kWriteFailed);
}

}  // namespace
}  // namespace tarvo::fonts
