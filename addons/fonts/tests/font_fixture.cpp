/*
 * Builds one private set of fonts per test process: a temporary root with links to installed
 * fonts, generated Type 1 and collection files, and a fontconfig file that names only this folder.
 * It then points FONTCONFIG_FILE and TMPDIR there for the whole process. The first call of
 * fontFixture does all this, so it has to come before fontconfig loads its configuration. The
 * folder is removed when the process ends.
 */
#include "font_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvo::fonts::testing {
namespace {

// Uses at(), so a font file that is cut short throws instead of being read past its end.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b.at(at)) << 24) | (std::uint32_t(b.at(at + 1)) << 16) | (std::uint32_t(b.at(at + 2)) << 8) |
         b.at(at + 3);
}
std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b.at(at)) << 8) | b.at(at + 1);
}
// Overwrites four bytes that must already exist, highest byte first; it does not make the vector
// grow.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// The link keeps the file's base name, and symlink fails when that name is taken, so two sources
// with the same base name cannot both be linked.
void linkFont(const std::string& source, const std::string& dir) {
  const std::string target = dir + "/" + source.substr(source.rfind('/') + 1);
  if (::symlink(source.c_str(), target.c_str()) != 0) throw std::runtime_error("cannot link " + source);
}

FontFixture makeFixture() {
  FontFixture f;
  const char* base = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR gives way to /tmp. mkdtemp needs a writable buffer, because
  // it replaces the six X characters in place; afterwards the pattern is the path of the new
  // folder.
  std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/tarvo-fonts-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  f.root = pattern;
  f.fontsDir = f.root + "/fonts";
  f.temporaryDir = f.root + "/tmp";
  ::mkdir(f.fontsDir.c_str(), 0700);
  ::mkdir(f.temporaryDir.c_str(), 0700);
  ::mkdir((f.root + "/cache").c_str(), 0700);

  // The serif faces are left out of this list on purpose for the tests' sake: the font folder gets
  // them through the collection built below.
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                           "DejaVuSans-BoldOblique.ttf", "DejaVuSans-ExtraLight.ttf", "DejaVuSansCondensed.ttf",
                           "DejaVuSansCondensed-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"}) {
    linkFont(f.dejavuDir + "/" + name, f.fontsDir);
  }
  linkFont("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf", f.fontsDir);
  linkFont("/usr/share/fonts/truetype/inter-vf/Inter-italic.var.ttf", f.fontsDir);
  f.interRoman = f.fontsDir + "/Inter-roman.var.ttf";
  f.interItalic = f.fontsDir + "/Inter-italic.var.ttf";

  // Same family, style and PostScript name as DejaVuSansMono.ttf, as installed Type 1 twins of
  // OpenType faces are; its path sorts first, so a catalogue that lists it offers it first.
  f.type1Mono = f.fontsDir + "/DejaVuSansMono.pfb";
  writeFile(f.type1Mono, buildType1Font("DejaVu Sans Mono", "DejaVuSansMono", "Regular"));
  f.displayCollection = f.fontsDir + "/InterDisplay.ttc";
  // A collection of a single font is still a "ttcf" file, so this covers a container whose only
  // face has index 0.
  writeFile(f.displayCollection, buildCollection({"/usr/share/fonts/truetype/inter-vf/InterDisplay-roman.var.ttf"}));

  f.collection = f.fontsDir + "/DejaVuSerifPair.ttc";
  writeFile(f.collection, buildCollection({f.dejavuDir + "/DejaVuSerif.ttf", f.dejavuDir + "/DejaVuSerif-Bold.ttf"}));

  const std::string config = f.root + "/fonts.conf";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before FONTCONFIG_FILE names it. The cache directory lies inside the root too and goes away
  // with it.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>"
                        << f.fontsDir << "</dir>\n  <cachedir>" << f.root << "/cache</cachedir>\n</fontconfig>\n";
  ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
  ::setenv("TMPDIR", f.temporaryDir.c_str(), 1);
  return f;
}

// Removes the fixture's folder when the test process ends.
struct FixtureOwner {
  FontFixture fixture = makeFixture();
  ~FixtureOwner() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the process. Symbolic links are removed as links, so the installed fonts they lead
    // to stay.
    std::filesystem::remove_all(fixture.root, ignored);
  }
};

}  // namespace

const FontFixture& fontFixture() {
  // Initialised once, on the first call, even with several threads. If makeFixture throws, nothing
  // is stored and the next call tries again.
  static const FixtureOwner owner;
  return owner.fixture;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// Type 1 encryption: eexec for the private part (key 55665), charstrings (key 4330).
std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& plain, std::uint16_t key) {
  std::vector<std::uint8_t> out;
  std::uint16_t r = key;
  for (std::uint8_t p : plain) {
    // Each byte is mixed with the high byte of the state, and the encrypted byte feeds the next
    // state, kept to 16 bits. With key 4330 (0x10EA) a first zero becomes 0x10; the state then is
    // (16 + 4330) * 52845 + 22719 modulo 65536 = 48945 (0xBF31), so a second zero becomes 0xBF.
    const std::uint8_t c = p ^ static_cast<std::uint8_t>(r >> 8);
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    out.push_back(c);
  }
  return out;
}

void append(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Writes one PFB segment: the marker 0x80, the type (1 for text, 2 for binary), the length and the
// data. The length has its lowest byte first, unlike the sfnt fields here: 300 is written as 2C 01
// 00 00.
void appendSegment(std::vector<std::uint8_t>& out, std::uint8_t type, const std::vector<std::uint8_t>& bytes) {
  out.push_back(0x80);
  out.push_back(type);
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(n >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Puts the names into PostScript source as they are. The family name and weight must not hold
// unbalanced parentheses or backslashes, and the font name must hold no blanks, as it follows a
// slash.
std::vector<std::uint8_t> buildType1Font(const std::string& familyName, const std::string& fontName,
                                         const std::string& weight) {
  std::vector<std::uint8_t> clear;
  append(clear, "%!PS-AdobeFont-1.0: " + fontName +
                    " 001.000\n"
                    "11 dict begin\n"
                    "/FontInfo 6 dict dup begin\n"
                    "/version (001.000) readonly def\n"
                    "/FullName (" +
                    familyName +
                    ") readonly def\n"
                    "/FamilyName (" +
                    familyName +
                    ") readonly def\n"
                    "/Weight (" +
                    weight +
                    ") readonly def\n"
                    "/ItalicAngle 0 def\n"
                    "/isFixedPitch true def\n"
                    "end readonly def\n"
                    "/FontName /" +
                    fontName +
                    " def\n"
                    "/PaintType 0 def\n"
                    "/FontType 1 def\n"
                    "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
                    "/Encoding StandardEncoding def\n"
                    "/FontBBox {0 0 600 700} readonly def\n"
                    "currentdict end\n"
                    "currentfile eexec\n");

  // Blank glyphs: four lenIV bytes, then "0 600 hsbw endchar".
  const std::vector<std::uint8_t> blank = encrypt({0, 0, 0, 0, 139, 248, 236, 13, 14}, 4330);
  // Readers drop the first four decrypted bytes. With key 55665 (0xD971) the first zero is
  // encrypted to 0xD9, which is no hex digit, and that tells a reader that the part is binary.
  std::vector<std::uint8_t> priv = {0, 0, 0, 0};
  append(priv,
         "dup /Private 8 dict dup begin\n"
         "/RD {string currentfile exch readstring pop} executeonly def\n"
         "/ND {noaccess def} executeonly def\n"
         "/NP {noaccess put} executeonly def\n"
         "/BlueValues [] ND\n"
         "/MinFeature {16 16} ND\n"
         "/password 5839 def\n"
         "2 index /CharStrings 2 dict dup begin\n");
  // RD reads exactly the stated number of bytes after one blank, so the count must be the
  // encrypted size: 4 + 5 = 9. In the glyph program 139 stands for 0, and 248 236 for (248 - 247)
  // * 256 + 236 + 108 = 600.
  for (const char* glyph : {".notdef", "space"}) {
    append(priv, std::string("/") + glyph + " " + std::to_string(blank.size()) + " RD ");
    priv.insert(priv.end(), blank.begin(), blank.end());
    append(priv, " ND\n");
  }
  append(priv,
         "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
         "mark currentfile closefile\n");

  std::vector<std::uint8_t> trailer;
  // Type 1 fonts end with 512 zeros, here 8 lines of 64, and cleartomark, which clears what is
  // left on the stack.
  for (int line = 0; line < 8; ++line) append(trailer, std::string(64, '0') + "\n");
  append(trailer, "cleartomark\n");

  std::vector<std::uint8_t> out;
  appendSegment(out, 1, clear);
  appendSegment(out, 2, encrypt(priv, 55665));
  appendSegment(out, 1, trailer);
  // The end marker is type 3 and has no length, so appendSegment cannot write it.
  out.push_back(0x80);
  out.push_back(0x03);
  return out;
}

// Joins single-face files into one collection. Each font keeps its own copy of its tables, even
// when two fonts hold the same bytes. The sources must be intact sfnt files with their directory
// at byte 0.
std::vector<std::uint8_t> buildCollection(const std::vector<std::string>& fontFiles) {
  std::vector<std::vector<std::uint8_t>> fonts;
  for (const auto& file : fontFiles) fonts.push_back(readFile(file));
  // Header: tag, version 1.0, count, one offset per font; then each font's directory; then tables.
  std::vector<std::uint8_t> out(12 + 4 * fonts.size(), 0);
  out[0] = 't';
  out[1] = 't';
  out[2] = 'c';
  out[3] = 'f';
  put32(out, 4, 0x00010000);
  put32(out, 8, static_cast<std::uint32_t>(fonts.size()));
  std::vector<std::size_t> directoryAt;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    directoryAt.push_back(out.size());
    // With two fonts the header takes 12 + 8 = 20 bytes, so the first directory starts at 20 and
    // the second right after its 12 + 16 * n bytes.
    put32(out, 12 + 4 * i, static_cast<std::uint32_t>(out.size()));
    const std::size_t n = be16(fonts[i], 4);
    out.insert(out.end(), fonts[i].begin(), fonts[i].begin() + static_cast<std::ptrdiff_t>(12 + 16 * n));
  }
  // A second pass, because the tables can be placed only after all directories are in.
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const auto& font = fonts[i];
    const std::size_t n = be16(font, 4);
    for (std::size_t t = 0; t < n; ++t) {
      const std::size_t record = 12 + 16 * t;
      const std::uint32_t offset = be32(font, record + 8), length = be32(font, record + 12);
      while (out.size() % 4) out.push_back(0);
      // Offsets count from the start of the whole collection, so the copied one has to be
      // replaced. This comes before the insert, while the size of the output is still the place
      // where the table will start. Checksum and length stay valid, as the table's bytes do not
      // change.
      put32(out, directoryAt[i] + record + 8, static_cast<std::uint32_t>(out.size()));
      out.insert(out.end(), font.begin() + offset, font.begin() + offset + length);
    }
  }
  while (out.size() % 4) out.push_back(0);
  return out;
}

}  // namespace tarvo::fonts::testing
