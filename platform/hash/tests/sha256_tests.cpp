/*
 * Checks both digest functions against published example values, formatting the byte form as hex
 * here so that the two can be compared with the same text.
 */
#include "tarvo/hash/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// FIPS 180-2's examples: the digest as bytes and as text agree.
TEST(Sha256, KnownDigestsAsBytesAndText) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // The 56-byte input leaves no room for its padding and length in one 64-byte block, so it also
  // covers hashing a second block.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvo::hash::sha256Hex(c.input.data(), c.input.size()), c.hex) << c.input;
    const auto digest =
        tarvo::hash::sha256(std::span(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()));
    std::string text;
    for (std::uint8_t byte : digest) {
      static const char digits[] = "0123456789abcdef";
      // The high nibble goes first: 0xba becomes "b", then "a".
      text += digits[byte >> 4];
      text += digits[byte & 15];
    }
    EXPECT_EQ(text, c.hex) << c.input;
  }
}

}  // namespace
