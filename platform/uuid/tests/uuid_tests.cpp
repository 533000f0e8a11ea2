/*
 * Checks the form of generated UUIDs and which texts isUuid accepts.
 */
#include "tarvo/uuid/uuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(Uuid, NewOnesAreRandomVersionFourInUpperCase) {
  const std::string first = tarvo::uuid::newUpperCase();
  const std::string second = tarvo::uuid::newUpperCase();
  // The fixed 4 is the version digit and [89AB] the variant digit; regex_match must cover the
  // whole text, so a lower-case letter fails.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, second);
  EXPECT_TRUE(tarvo::uuid::isUuid(first));
}

TEST(Uuid, RecognisesOnlyTheFullForm) {
  struct Case {
    const char* text;
    bool uuid;
  };
  // The two accepted rows differ only in case; the third has the same digits without hyphens.
  const Case cases[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5BD9CB469FA16570867728950E", false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950", false},
      {"../../etc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvo::uuid::isUuid(c.text), c.uuid) << c.text;
}

}  // namespace
