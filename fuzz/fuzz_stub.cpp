// Fuzz target for the packer's readers of outside input: Windows stubs (PE images with their
// resource trees) and icon files. The input is a flags byte (bit 0: finish with the icon; the
// other bits: the region's length), a 16-bit icon length, the icon file, then the stub. Whatever
// the writer accepts must read back: the finished image's region is the one written, its resource
// tree is sound, and finishing it again with the same inputs gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "icon_file.h"
#include "pe_image.h"
#include "pe_resources.h"

namespace {

[[noreturn]] void violation(const char *what, const std::string &detail = {}) {
  std::fprintf(stderr, "INVARIANT: %s %s\n", what, detail.c_str());
  std::abort();
}

void checkIcon(const Bytes &icon) {
  std::vector<IconImage> images;
  std::string error;
  if (!readIconFile(icon, "fuzz.ico", &images, &error)) {
    if (error.rfind("fuzz.ico: ", 0) != 0) violation("an icon refusal does not name the file:", error);
    return;
  }
  if (images.empty() || images.size() != readU16(icon, 4)) violation("the icon's image count is not its directory's");
  for (const IconImage &image : images) {
    if (image.data.empty() || image.data.size() > icon.size()) violation("an icon image is empty or larger than the file");
  }
}

void checkResourceRoundTrip(const PeImage &model) {
  if (model.resourceSection < 0) return;
  const Bytes written = writeResourceTree(model.resources, 0x10000);
  ResourceTree again;
  std::string reason;
  if (!readResourceTree(written, 0x10000, &again, &reason)) violation("a written resource tree does not read:", reason);
  if (writeResourceTree(again, 0x10000) != written) violation("a resource tree written twice differs");
}

void checkFinished(const Bytes &out, const WindowsStubFinish &finish) {
  std::string error;
  if (!looksLikePeImage(out)) violation("a finished image does not look like one");
  Bytes region;
  if (!readWindowsRegion(out, "out.exe", &region, &error)) violation("a finished image's region does not read:", error);
  if (region != finish.region) violation("a finished image's region is not the one written");
  PeImage model;
  if (!readPeImage(out, "out.exe", &model, &error)) violation("a finished image does not read:", error);
  if (computePeChecksum(out, model.optionalHeaderOffset + 64) != model.checksum) violation("a finished image's checksum is wrong");
  Bytes again;
  if (!finishWindowsStub(out, "out.exe", finish, &again, &error)) violation("a finished image does not finish again:", error);
  if (again != out) violation("finishing a finished image with the same inputs changed it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  size_t iconLength = data[1] | static_cast<size_t>(data[2]) << 8;
  if (iconLength > size - 3) iconLength = size - 3;
  const Bytes icon(data + 3, data + 3 + iconLength);
  const Bytes stub(data + 3 + iconLength, data + size);
  checkIcon(icon);

  WindowsStubFinish finish;
  finish.region.resize(static_cast<size_t>(flags >> 1) * 97 + 1);
  for (size_t i = 0; i < finish.region.size(); ++i) finish.region[i] = static_cast<unsigned char>(i * 31 + flags);
  finish.company = "Fuzz Co";
  finish.product = "Fuzz";
  finish.version = "1.2.3.4";
  if (flags & 1) {
    finish.icon = &icon;
    finish.iconName = "fuzz.ico";
  }

  PeImage model;
  std::string error;
  if (readPeImage(stub, "stub.exe", &model, &error)) checkResourceRoundTrip(model);
  else if (error.rfind("stub.exe: ", 0) != 0) violation("a stub refusal does not name the file:", error);
  Bytes region;
  readWindowsRegion(stub, "stub.exe", &region, &error);

  Bytes out;
  if (finishWindowsStub(stub, "stub.exe", finish, &out, &error)) {
    checkFinished(out, finish);
  } else if (!out.empty()) {
    violation("a refused stub left output");
  }
  return 0;
}
