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
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = directorySize + i * entrySize;
    const uint32_t size = readU32(bytes, entry + 8);
    const uint32_t offset = readU32(bytes, entry + 12);
    const std::string which = "image " + std::to_string(i + 1) + " ";
    if (size == 0) return refuseIcon(name, which + "is empty", error);
    if (offset < directorySize + count * entrySize || !fitsIn(bytes, offset, size)) {
      return refuseIcon(name, which + "lies outside the file's image data", error);
    }
    IconImage image{bytes[entry], bytes[entry + 1], bytes[entry + 2], bytes[entry + 3],
                    readU16(bytes, entry + 4), readU16(bytes, entry + 6),
                    Bytes(bytes.begin() + offset, bytes.begin() + offset + size)};
    if (!looksLikeIconImage(image.data)) return refuseIcon(name, which + "is neither a PNG nor a bitmap", error);
    images->push_back(std::move(image));
  }
  return true;
}
