// Fuzz target for the readers of Linux stubs and payload regions: the packer's ELF reader, the
// trailer rule and the region reader the launcher and packer share. The input is taken both as an image and as a
// region. Whatever is accepted must hold: a stub's placeholder reads as a region, a region written
// into it reads back whole, and a region read and laid out again reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/appended_region.h"
#include "data/launcher_region.h"
#include "stub_image.h"

namespace {

[[noreturn]] void violation(const char *what) {
  std::fprintf(stderr, "INVARIANT: %s\n", what);
  std::abort();
}

std::u16string textOf(const char16_t *text) { return std::u16string(text); }

// A region read, laid out again by the packer's writer, must read back to the same parts.
void checkRegionRoundTrip(const unsigned char *bytes, uint64_t length) {
  LauncherRegion region;
  if (!readLauncherRegion(bytes, length, &region)) return;
  if (region.block + region.blockLength > bytes + length || region.table + region.tableLength > bytes + length) {
    violation("an accepted region's parts run past it");
  }
  RegionContent content;
  content.flags = region.flags;
  content.targetSpec = textOf(region.targetSpec);
  content.company = textOf(region.company);
  content.product = textOf(region.product);
  content.version = textOf(region.version);
  content.fixedArguments = fixedArgumentsOf(region);
  content.table.assign(region.table, region.table + region.tableLength);
  const std::vector<unsigned char> block(region.block, region.block + region.blockLength);
  content.block = &block;
  const std::vector<unsigned char> written = makeLauncherRegion(content);
  LauncherRegion again;
  if (!readLauncherRegion(written.data(), written.size(), &again)) violation("a written region does not read");
  if (again.flags != content.flags || textOf(again.targetSpec) != content.targetSpec ||
      textOf(again.company) != content.company || textOf(again.product) != content.product ||
      textOf(again.version) != content.version || fixedArgumentsOf(again) != content.fixedArguments) {
    violation("a written region's settings are not the ones read");
  }
  if (again.blockLength != block.size() || !std::equal(block.begin(), block.end(), again.block) ||
      again.tableLength != content.table.size() || !std::equal(content.table.begin(), content.table.end(), again.table)) {
    violation("a written region's table or block is not the one read");
  }
}

// The trailer rule the launcher applies to its own file: a region it would map lies after the
// ELF's content, aligned, and ends at the trailer.
AppendedRegion checkTrailerRule(const std::vector<unsigned char> &image) {
  uint64_t offset = 0, length = 0;
  const AppendedRegion found = findAppendedRegion(image.data(), image.size(), &offset, &length);
  if (found != AppendedRegion::found) return found;
  if (offset % regionFileAlignment != 0 || length == 0 || offset + length != image.size() - regionTrailerSize) {
    violation("an accepted trailer names a region that does not end at it");
  }
  const uint64_t contentEnd = elfContentEnd(image.data(), image.size() - regionTrailerSize);
  if (contentEnd == 0 || offset < contentEnd) violation("an accepted trailer names a region inside the ELF's content");
  return found;
}

void checkLinuxImage(const std::vector<unsigned char> &image) {
  const AppendedRegion trailer = checkTrailerRule(image);
  std::vector<unsigned char> placeholder, appended;
  uint64_t stubLength = 0;
  std::string error;
  if (!readLinuxImage(image, "fuzz", &placeholder, &appended, &stubLength, &error)) {
    if (error.find("'fuzz'") == std::string::npos) violation("a refusal does not name the file");
    return;
  }
  // The packer takes what the launcher would read, and nothing the launcher would not.
  if (trailer == AppendedRegion::damaged) violation("the packer took a file whose trailer the launcher refuses");
  if ((trailer == AppendedRegion::found) != !appended.empty()) violation("packer and launcher disagree on the region");
  if (!appended.empty() && stubLength + appended.size() + regionTrailerSize != image.size()) {
    violation("the packer's region does not end at the trailer");
  }
  LauncherRegion region;
  if (!readLauncherRegion(placeholder.data(), placeholder.size(), &region)) violation("an accepted placeholder does not read");
  if (stubLength > image.size()) violation("the stub is longer than the image");
  // Finishing with the placeholder as the region: the region must come back whole, after the same stub.
  const std::vector<unsigned char> finished = finishLinuxImage(image, stubLength, placeholder);
  std::vector<unsigned char> placeholderAgain, appendedAgain;
  uint64_t stubLengthAgain = 0;
  if (!readLinuxImage(finished, "fuzz", &placeholderAgain, &appendedAgain, &stubLengthAgain, &error)) {
    violation("a finished image does not read");
  }
  if (appendedAgain != placeholder || placeholderAgain != placeholder) violation("a finished image's region is not the one written");
  if (finishLinuxImage(finished, stubLengthAgain, placeholder) != finished) violation("finishing again changed the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The region reader reads texts in place as char16_t: give it the alignment a mapping has.
  std::vector<unsigned char> bytes(data, data + size);
  checkRegionRoundTrip(bytes.data(), bytes.size());
  checkLinuxImage(bytes);
  return 0;
}
