// Laying out a payload region (data/launcher_region.h).
#include "data/launcher_region.h"
#include "stub_image.h"

namespace {

// Overwrites bytes that must already exist, so out has to reach at + width. Only the low width
// bytes of value are kept: 0x1234 with width 4 becomes 34 12 00 00.
void putLittleEndianAt(std::vector<unsigned char> &out, uint64_t at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Pads relative to the start of out, adding nothing when its size is already a multiple.
void alignTo(std::vector<unsigned char> &out, uint64_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

// Appends text with its terminator and records (offset, units) in the header field at field.
void appendText(std::vector<unsigned char> &out, uint64_t field, const std::u16string &text) {
  // Taken before the text goes in, so the offset is where its first unit lands, counted from the
  // region's start. The unit count leaves out the terminator; an empty text still gets an offset
  // and two zero bytes.
  putLittleEndianAt(out, field, out.size(), 4);
  putLittleEndianAt(out, field + 4, text.size(), 4);
  for (char16_t unit : text) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// Appends the fixed arguments, each with its terminator, and records (offset, bytes) at 88.
void appendFixedArguments(std::vector<unsigned char> &out, const std::vector<std::u16string> &arguments) {
  const uint64_t start = out.size();
  for (const std::u16string &argument : arguments) {
    for (char16_t unit : argument) {
      out.push_back(static_cast<unsigned char>(unit & 0xFF));
      out.push_back(static_cast<unsigned char>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
  }
  putLittleEndianAt(out, 88, arguments.empty() ? 0 : start, 4);
  putLittleEndianAt(out, 92, out.size() - start, 4);
}

}  // namespace

std::vector<std::u16string> fixedArgumentsOf(const LauncherRegion &region) {
  std::vector<std::u16string> arguments;
  for (uint32_t at = 0; at < region.fixedArgumentUnits;) {
    arguments.emplace_back(region.fixedArguments + at);
    at += static_cast<uint32_t>(arguments.back().size()) + 1;
  }
  return arguments;
}

std::vector<unsigned char> makeRegionHead(const RegionContent &content, uint64_t blockLength) {
  std::vector<unsigned char> region(regionHeaderSize, 0);
  for (unsigned i = 0; i < sizeof regionSignature; ++i) region[i] = regionSignature[i];
  putLittleEndianAt(region, 8, regionVersion, 4);
  putLittleEndianAt(region, 12, content.flags, 4);
  appendText(region, 48, content.targetSpec);
  appendText(region, 56, content.company);
  appendText(region, 64, content.product);
  appendText(region, 72, content.version);
  appendFixedArguments(region, content.fixedArguments);
  alignTo(region, regionPartAlignment);
  putLittleEndianAt(region, 32, region.size(), 8);
  putLittleEndianAt(region, 40, content.table.size(), 8);
  region.insert(region.end(), content.table.begin(), content.table.end());
  alignTo(region, regionPartAlignment);
  putLittleEndianAt(region, 16, region.size(), 8);
  putLittleEndianAt(region, 24, blockLength, 8);
  // Last, over every byte before the block.
  putLittleEndianAt(region, regionChecksumField, regionChecksumOf(region.data(), region.size()), 4);
  return region;
}

std::vector<unsigned char> makeLauncherRegion(const RegionContent &content) {
  std::vector<unsigned char> region = makeRegionHead(content, content.block == nullptr ? 0 : content.block->size());
  if (content.block != nullptr) region.insert(region.end(), content.block->begin(), content.block->end());
  return region;
}

// stubLength must not exceed stub.size(), and tailLength must match the block length already
// recorded in regionHead.
bool writeLinuxImageTo(const std::vector<unsigned char> &stub, uint64_t stubLength,
                       const std::vector<unsigned char> &regionHead, FILE *tail, uint64_t tailLength, ImageSink &sink) {
  if (!putBytes(sink, stub.data(), static_cast<size_t>(stubLength))) return false;
  // Aligned so the launcher can map the region straight from its file.
  const uint64_t regionOffset = (stubLength + regionFileAlignment - 1) / regionFileAlignment * regionFileAlignment;
  if (!putZeros(sink, regionOffset - stubLength) || !putBytes(sink, regionHead.data(), regionHead.size())) return false;
  if (tailLength > 0 && (tail == nullptr || !putFileBytes(sink, tail, tailLength))) {
    if (tail == nullptr) sink.error = "no block to write after the region";
    return false;
  }
  unsigned char trailer[16];
  // The length covers head and tail, but neither the padding before them nor this trailer.
  const uint64_t values[2] = {regionOffset, regionHead.size() + tailLength};
  for (unsigned k = 0; k < 2; ++k) {
    for (unsigned i = 0; i < 8; ++i) trailer[8 * k + i] = static_cast<unsigned char>(values[k] >> (8 * i));
  }
  return putBytes(sink, trailer, sizeof trailer) &&
         putBytes(sink, regionTrailerSignature, sizeof regionTrailerSignature);
}
