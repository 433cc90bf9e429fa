// Laying out a payload region (data/launcher_region.h).
#include "data/launcher_region.h"
#include "stub_image.h"

namespace {

void putLittleEndianAt(std::vector<unsigned char> &out, uint64_t at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void alignTo(std::vector<unsigned char> &out, uint64_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

// Appends text with its terminator and records (offset, units) in the header field at field.
void appendText(std::vector<unsigned char> &out, uint64_t field, const std::u16string &text) {
  putLittleEndianAt(out, field, out.size(), 4);
  putLittleEndianAt(out, field + 4, text.size(), 4);
  for (char16_t unit : text) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

std::vector<unsigned char> makeLauncherRegion(const RegionContent &content) {
  std::vector<unsigned char> region(regionHeaderSize, 0);
  for (unsigned i = 0; i < sizeof regionSignature; ++i) region[i] = regionSignature[i];
  putLittleEndianAt(region, 8, regionVersion, 4);
  putLittleEndianAt(region, 12, content.flags, 4);
  appendText(region, 48, content.targetSpec);
  appendText(region, 56, content.company);
  appendText(region, 64, content.product);
  appendText(region, 72, content.version);
  alignTo(region, regionPartAlignment);
  putLittleEndianAt(region, 32, region.size(), 8);
  putLittleEndianAt(region, 40, content.table.size(), 8);
  region.insert(region.end(), content.table.begin(), content.table.end());
  alignTo(region, regionPartAlignment);
  const uint64_t blockLength = content.block == nullptr ? 0 : content.block->size();
  putLittleEndianAt(region, 16, region.size(), 8);
  putLittleEndianAt(region, 24, blockLength, 8);
  if (blockLength > 0) region.insert(region.end(), content.block->begin(), content.block->end());
  return region;
}
