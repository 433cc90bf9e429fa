// Linux stubs: the placeholder region found through the ELF section table, and the region a
// finished launcher carries after the file, named by the trailer at its end.
#include <cstring>

#include "data/appended_region.h"
#include "data/launcher_region.h"
#include "stub_image.h"

namespace {

// Reads a Linux launcher image and gives back its built-in placeholder region and, if the launcher
// is finished, the region appended after the ELF content. readLinuxImage must test the image with
// looksLikeElfImage first, because findElfSection reads header fields at fixed offsets without
// checking the length itself. Offsets and sizes from the section table are numbers from the file,
// so they pass through spanIsInside before the bytes they name are read. The stub length it
// reports tells the writer where the stub's own bytes end.
constexpr uint64_t elfHeaderSize = 64;
constexpr uint64_t elfSectionHeaderSize = 64;
constexpr uint16_t elfMachineX86_64 = 62;
constexpr uint32_t elfSectionNoBits = 8;

// Starts at the highest byte: 3E 00 gives 0x003E, which is 62. It checks no bounds, so the caller
// must know that at + width lies inside bytes.
uint64_t littleEndianAt(const std::vector<unsigned char> &bytes, uint64_t at, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | bytes[at + i - 1];
  return value;
}

// Subtracts instead of adding, since offset + count could wrap: an offset of 2^64 - 1 with a count
// of 2 would add up to 1 and seem to fit.
bool spanIsInside(uint64_t offset, uint64_t count, uint64_t length) {
  return offset <= length && count <= length - offset;
}

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

// Finds the section called name: its file offset and size; false when the section table does not
// read or has no such section.
bool findElfSection(const std::vector<unsigned char> &image, const char *name, uint64_t *offset, uint64_t *size) {
  const uint64_t tableOffset = littleEndianAt(image, 0x28, 8);
  const uint64_t entrySize = littleEndianAt(image, 0x3A, 2);
  const uint64_t count = littleEndianAt(image, 0x3C, 2);
  const uint64_t namesIndex = littleEndianAt(image, 0x3E, 2);
  if (entrySize != elfSectionHeaderSize || count == 0 || namesIndex >= count) return false;
  // count and entrySize come from 16-bit fields, so the product cannot overflow. Once this holds,
  // every header in the table can be read.
  if (!spanIsInside(tableOffset, count * entrySize, image.size())) return false;
  const uint64_t namesHeader = tableOffset + namesIndex * entrySize;
  const uint64_t namesOffset = littleEndianAt(image, namesHeader + 24, 8);
  const uint64_t namesSize = littleEndianAt(image, namesHeader + 32, 8);
  if (!spanIsInside(namesOffset, namesSize, image.size())) return false;
  const size_t nameLength = strlen(name);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t header = tableOffset + i * entrySize;
    const uint64_t nameAt = littleEndianAt(image, header, 4);
    // The length includes the closing zero, so a section whose name merely begins with the wanted
    // one does not match, and the comparison stays within the name table.
    if (nameAt >= namesSize || namesSize - nameAt < nameLength + 1) continue;
    if (memcmp(image.data() + namesOffset + nameAt, name, nameLength + 1) != 0) continue;
    // Such a section takes no bytes in the file, so its offset leads to no content of its own.
    if (littleEndianAt(image, header + 4, 4) == elfSectionNoBits) return false;
    *offset = littleEndianAt(image, header + 24, 8);
    *size = littleEndianAt(image, header + 32, 8);
    return spanIsInside(*offset, *size, image.size());
  }
  return false;
}

}  // namespace

bool looksLikeElfImage(const std::vector<unsigned char> &bytes) {
  // After the magic, 2 stands for 64-bit and 1 for little-endian, the byte order littleEndianAt
  // expects.
  static const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1};
  return bytes.size() >= elfHeaderSize && memcmp(bytes.data(), ident, sizeof ident) == 0 &&
         littleEndianAt(bytes, 0x12, 2) == elfMachineX86_64;
}

bool readLinuxImage(const std::vector<unsigned char> &image, const std::string &name,
                    std::vector<unsigned char> *placeholder, std::vector<unsigned char> *appended,
                    uint64_t *stubLength, std::string *error) {
  if (!looksLikeElfImage(image)) return fail(error, "'" + name + "' is not a 64-bit x86-64 ELF file");
  // The content its headers describe must lie in the file, or no trailer after it could be trusted.
  if (elfContentEnd(image.data(), image.size()) == 0) {
    return fail(error, "'" + name + "' is damaged: its ELF headers name content outside the file");
  }
  uint64_t offset = 0;
  uint64_t size = 0;
  LauncherRegion parsed;
  // The order matters: image.data() + offset is formed only after findElfSection has found the
  // span to lie inside the image.
  if (!findElfSection(image, regionElfSectionName, &offset, &size) ||
      !readLauncherRegion(image.data() + offset, size, &parsed)) {
    return fail(error, "'" + name + "' is not a launcher stub: it has no placeholder region (section " +
                           regionElfSectionName + ")");
  }
  placeholder->assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                      image.begin() + static_cast<std::ptrdiff_t>(offset + size));
  // An empty appended with success tells the caller that the stub is unfinished; the stub length
  // is then the whole file.
  appended->clear();
  *stubLength = image.size();
  // A finished launcher: the trailer names its region, between the stub's content and itself.
  uint64_t regionOffset = 0;
  uint64_t regionLength = 0;
  const AppendedRegion found = findAppendedRegion(image.data(), image.size(), &regionOffset, &regionLength);
  if (found == AppendedRegion::absent) return true;
  if (found == AppendedRegion::damaged) {
    return fail(error, "'" + name + "' is damaged: the trailer at its end names no region between the ELF file's "
                           "own content and the trailer (nor does a launcher read one there)");
  }
  appended->assign(image.begin() + static_cast<std::ptrdiff_t>(regionOffset),
                   image.begin() + static_cast<std::ptrdiff_t>(regionOffset + regionLength));
  *stubLength = regionOffset;
  return true;
}

// Uses the same writer as a launcher made on disk, but with the sink pointed at memory and without
// a block (null, length 0).
std::vector<unsigned char> finishLinuxImage(const std::vector<unsigned char> &stub, uint64_t stubLength,
                                            const std::vector<unsigned char> &region) {
  std::vector<unsigned char> out;
  ImageSink sink;
  sink.memory = &out;
  writeLinuxImageTo(stub, stubLength, region, nullptr, 0, sink);
  return out;
}
