#include "firmware/product_catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace tirlo {
namespace {

// A second row for an id (or an alias equal to another row's id) would be
// shadowed by the first without a word.
TEST(ProductCatalogTest, EachIdAndAliasNamesOneRow) {
  std::set<uint16_t> seen;
  for (const TProduct& p : Products()) {
    EXPECT_TRUE(seen.insert(p.Id).second) << p.Id;
    if (p.ImageAlias) {
      EXPECT_TRUE(seen.insert(p.ImageAlias).second) << p.ImageAlias;
    }
  }
}

TEST(ProductCatalogTest, UnlistedProductGetsNoRowAndNeutralTexts) {
  EXPECT_EQ(FindProduct(0x0099), nullptr);
  const TProduct& unknown = ProductOrUnknown(0x0099);
  EXPECT_STREQ(unknown.ModelType, "");
  EXPECT_STREQ(unknown.ListingText, "target");
  EXPECT_EQ(ProductOrUnknown(kProductBlinker).Id, kProductBlinker);
}

}  // namespace
}  // namespace tirlo
