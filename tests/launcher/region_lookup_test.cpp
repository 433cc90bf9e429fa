// The launcher finds its region in its own loaded image by the section's whole name: a section
// whose name only begins with it, placed before it (region_lookup.ld), is passed over.
#include <windows.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "data/launcher_region.h"
#include "platform/platform.h"

extern "C" __attribute__((section(".zqvpayX"), used)) alignas(16) const unsigned char decoyRegion[32] =
    "a section named like the region";
extern "C" __attribute__((section(".zqvpay"), used)) alignas(16) const unsigned char realRegion[48] =
    "the region itself";

namespace {

// The image's section names in the order of its section table.
std::vector<std::string> sectionNames() {
  const unsigned char *base = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
  const IMAGE_NT_HEADERS *nt =
      reinterpret_cast<const IMAGE_NT_HEADERS *>(base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  std::vector<std::string> names;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    names.emplace_back(reinterpret_cast<const char *>(section->Name), strnlen(reinterpret_cast<const char *>(section->Name), 8));
  }
  return names;
}

TEST(RegionLookup, ASectionWhoseNameOnlyBeginsWithTheRegionsIsPassedOver) {
  const std::vector<std::string> names = sectionNames();
  size_t decoy = names.size(), region = names.size();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == ".zqvpayX") decoy = i;
    if (names[i] == regionSectionName) region = i;
  }
  ASSERT_LT(decoy, names.size()) << "the image has no decoy section";
  ASSERT_LT(region, names.size()) << "the image has no region section";
  ASSERT_LT(decoy, region) << "the decoy must come first, where a lookup by prefix would take it";
  const unsigned char *bytes = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(ownPayloadRegion(&bytes, &length), RegionSearch::found);
  EXPECT_EQ(bytes, realRegion);
  EXPECT_GE(length, sizeof realRegion);
}

}  // namespace
