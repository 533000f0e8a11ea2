/*
 * Checks that the barcode format table places each symbology from Aztec to UPCE in a single row,
 * that lookups by symbology and by name agree with it, and that a set of supported symbologies
 * yields the right format names.
 */
#include "barcode_formats.h"

#include <gtest/gtest.h>

#include <map>

namespace tarvo::vision {
namespace {

TEST(BarcodeFormatTable, EverySymbologyBelongsToExactlyOneRow) {
  std::map<Symbology, int> rowsOf;
  for (const auto& row : barcodeFormatTable()) {
    for (Symbology symbology : row.symbologies) ++rowsOf[symbology];
  }
  // Goes by enum number, so a symbology numbered outside Aztec to UPCE would not be checked here.
  for (int s = static_cast<int>(Symbology::Aztec); s <= static_cast<int>(Symbology::UPCE); ++s) {
    const auto symbology = static_cast<Symbology>(s);
    // A symbology missing from the table gets a fresh 0 from operator[], and one listed twice
    // counts 2, so both fail.
    EXPECT_EQ(rowsOf[symbology], 1) << "symbology " << s;
    ASSERT_NE(formatRowFor(symbology), nullptr);
  }
  EXPECT_EQ(barcodeFormatTable().size(), 11u);
  EXPECT_EQ(formatRowFor(Symbology::Code39FullASCIIChecksum)->name, "code_39");
  EXPECT_EQ(formatRowFor(Symbology::ITF14)->name, "itf");
  EXPECT_EQ(formatRowFor(Symbology::Code93i)->name, "code_93");
  EXPECT_EQ(formatRowNamed("upc_a"), nullptr);
  EXPECT_EQ(formatRowNamed("codabar"), nullptr);
}

TEST(BarcodeFormatTable, SupportedNamesAreSortedAndNeedOneSupportedSymbology) {
  struct Case {
    std::set<Symbology> supported;
    std::vector<std::string> names;
  };
  std::set<Symbology> all;
  for (const auto& row : barcodeFormatTable()) all.insert(row.symbologies.begin(), row.symbologies.end());
  const Case cases[] = {
      {all,
       {"aztec", "code_128", "code_39", "code_93", "data_matrix", "ean_13", "ean_8", "itf", "pdf417", "qr_code",
        "upc_e"}},
      {{Symbology::QR, Symbology::Code39FullASCII, Symbology::Code128}, {"code_128", "code_39", "qr_code"}},
      {{Symbology::I2of5Checksum}, {"itf"}},
      {{}, {}},
  };
  // Vectors compare element by element, so the order of the names counts too.
  for (const auto& c : cases) EXPECT_EQ(supportedFormatNames(c.supported), c.names);
}

}  // namespace
}  // namespace tarvo::vision
