// The icon file reader. Every field is checked against the file's size before it is used: the
// file comes from the user and is copied into the launcher's resources as it is.
#include "icon_file.h"

#include <cstring>

namespace {

constexpr size_t directorySize = 6;
constexpr size_t entrySize = 16;
constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t bitmapHeaderSize = 40;  // BITMAPINFOHEADER; later headers are larger

bool refuseIcon(const std::string &name, const std::string &reason, std::string *error) {
  *error = name + ": not a usable icon file: " + reason;
  return false;
}

// True when data starts as an icon image can: a PNG stream or a bitmap info header.
bool looksLikeIconImage(const Bytes &data) {
  if (data.size() >= sizeof pngSignature && std::memcmp(data.data(), pngSignature, sizeof pngSignature) == 0) {
    return true;
  }
  return data.size() >= bitmapHeaderSize && readU32(data, 0) >= bitmapHeaderSize && readU32(data, 0) <= data.size();
}

uint32_t bigEndianAt(const Bytes &data, size_t at) {
  return static_cast<uint32_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
}

// The width and height the image itself holds: a PNG's header chunk, or a bitmap's header, whose
// height counts the colour bits and the mask below them. False when they cannot be read.
bool imageSize(const Bytes &data, uint32_t *width, uint32_t *height, bool *isPng) {
  *isPng = data.size() >= sizeof pngSignature && std::memcmp(data.data(), pngSignature, sizeof pngSignature) == 0;
  if (*isPng) {
    if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return false;
    *width = bigEndianAt(data, 16);
    *height = bigEndianAt(data, 20);
    return true;
  }
  *width = readU32(data, 4);
  const int32_t stacked = static_cast<int32_t>(readU32(data, 8));
  if (stacked <= 0 || stacked % 2 != 0) return false;
  *height = static_cast<uint32_t>(stacked / 2);
  return true;
}

// True when the directory's size for an image (0 meaning 256, or more for a PNG) is the image's own.
bool directoryFits(uint8_t listed, uint32_t actual, bool isPng) {
  if (listed == 0) return actual == 256 || (isPng && actual > 256);
  return listed == actual;
}

}  // namespace

bool readIconFile(const Bytes &bytes, const std::string &name, std::vector<IconImage> *images, std::string *error) {
  images->clear();
  if (bytes.size() < directorySize) return refuseIcon(name, "shorter than an icon directory", error);
  if (readU16(bytes, 0) != 0 || readU16(bytes, 2) != 1) {
    return refuseIcon(name, "no icon directory at its start (reserved 0, type 1)", error);
  }
  const uint16_t count = readU16(bytes, 4);
  if (count == 0) return refuseIcon(name, "it holds no images", error);
  if (!fitsIn(bytes, directorySize, static_cast<uint64_t>(count) * entrySize)) {
    return refuseIcon(name, "its directory of " + std::to_string(count) + " images runs past the end of the file",
                      error);
  }
  uint64_t copied = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = directorySize + i * entrySize;
    const uint32_t size = readU32(bytes, entry + 8);
    const uint32_t offset = readU32(bytes, entry + 12);
    const std::string which = "image " + std::to_string(i + 1) + " ";
    if (size == 0) return refuseIcon(name, which + "is empty", error);
    if (offset < directorySize + count * entrySize || !fitsIn(bytes, offset, size)) {
      return refuseIcon(name, which + "lies outside the file's image data", error);
    }
    // Images may overlap: each is copied, so many naming the same bytes would copy them each time.
    copied += size;
    if (copied > readingBudget(bytes.size())) {
      return refuseIcon(name, "its images together pass the packer's budget of " +
                                  std::to_string(readingBudget(bytes.size())) + " bytes (images that overlap)", error);
    }
    IconImage image{bytes[entry], bytes[entry + 1], bytes[entry + 2], bytes[entry + 3],
                    readU16(bytes, entry + 4), readU16(bytes, entry + 6),
                    Bytes(bytes.begin() + offset, bytes.begin() + offset + size)};
    if (!looksLikeIconImage(image.data)) return refuseIcon(name, which + "is neither a PNG nor a bitmap", error);
    // Windows picks an image by the directory's size: one that disagrees with its image is shown
    // scaled from the wrong size, or not chosen where it fits.
    uint32_t width = 0, height = 0;
    bool isPng = false;
    if (!imageSize(image.data, &width, &height, &isPng)) {
      return refuseIcon(name, which + "does not tell its size (" + (isPng ? "no PNG header chunk" : "a bitmap height that is not twice the image's") + ")", error);
    }
    if (!directoryFits(image.width, width, isPng) || !directoryFits(image.height, height, isPng)) {
      const auto listed = [](uint8_t size) { return std::to_string(size == 0 ? 256 : size); };
      return refuseIcon(name, which + "is listed as " + listed(image.width) + "x" + listed(image.height) +
                                  " but holds a " + std::to_string(width) + "x" + std::to_string(height) + " " +
                                  (isPng ? "PNG" : "bitmap"), error);
    }
    images->push_back(std::move(image));
  }
  return true;
}
