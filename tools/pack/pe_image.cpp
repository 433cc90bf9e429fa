// Reading, laying out and writing PE32+ images. Offsets of the headers' fields follow the PE/COFF
// layout: the COFF header after "PE\0\0", the optional header after it, the section table after that.
#include "pe_image.h"

#include <algorithm>

#include "manifest_level.h"

#include "platform/posix_text.h"

namespace {

constexpr uint16_t machineAmd64 = 0x8664;
constexpr uint16_t magicPe32 = 0x10b;
constexpr uint16_t magicPe32Plus = 0x20b;
constexpr size_t coffHeaderSize = 20;
constexpr size_t sectionHeaderSize = 40;
constexpr size_t directoriesOffset = 112;  // in the PE32+ optional header
constexpr uint32_t sectionInitializedData = 0x00000040;
constexpr uint32_t sectionCode = 0x00000020;
constexpr uint32_t sectionRead = 0x40000000;
// Upper bound on the section count readSectionTable accepts, checked before the table is walked.
constexpr size_t maxSections = 96;

// Fields of the PE32+ optional header, as offsets from its start.
constexpr size_t fieldSizeOfInitializedData = 8;
constexpr size_t fieldEntryPoint = 16;
constexpr size_t fieldSectionAlignment = 32;
constexpr size_t fieldFileAlignment = 36;
constexpr size_t fieldSizeOfImage = 56;
constexpr size_t fieldSizeOfHeaders = 60;
constexpr size_t fieldCheckSum = 64;
constexpr size_t fieldDirectoryCount = 108;
// The page of the systems' loaders: a section mapped from the file starts on one in both.
constexpr uint64_t imagePageSize = 4096;

// Stores the message and returns false, so a check can report and leave in one return statement.
bool refuse(const std::string &name, const std::string &reason, std::string *error) {
  *error = name + ": " + reason;
  return false;
}

// A power of two shares no bit with the number below it: 512 & 511 is 0, while 768 & 767 is 512.
// Zero is excluded separately because it would pass the bit test.
bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The bytes a section takes in memory: its virtual size, or its raw size when that is zero.
uint32_t loadedSize(const PeSection &section) { return section.virtualSize ? section.virtualSize : section.rawSize; }

// Returns the index of the first section with this name, or -1.
int findSection(const PeImage &model, const std::string &name) {
  for (size_t i = 0; i < model.sections.size(); ++i) {
    if (model.sections[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The section whose loaded bytes hold rva (as the stub had them), or -1.
int sectionHolding(const PeImage &model, uint32_t rva) {
  for (size_t i = 0; i < model.sections.size(); ++i) {
    const PeSection &section = model.sections[i];
    // Comparing the distance from the section's start avoids the 32-bit overflow that adding
    // address and size could cause.
    if (rva >= section.loadedAddress && rva - section.loadedAddress < loadedSize(section)) return static_cast<int>(i);
  }
  return -1;
}

// Walks the section headers in table order and requires both addresses and file offsets to ascend
// without overlap. layOutPeImage depends on that order, since it moves sections by walking the
// same list forward. The raw bytes are copied into the model, which therefore does not refer back
// to the image.
bool readSectionTable(const Bytes &image, const std::string &name, uint32_t sizeOfHeaders, bool forRewriting, PeImage *model,
                      std::string *error) {
  const uint16_t count = readU16(image, model->peOffset + 6);
  if (count == 0 || count > maxSections) return refuse(name, std::to_string(count) + " sections is not a sound image", error);
  // Keeps the header reads below inside the image, because readPeImage has already checked that
  // sizeOfHeaders does not exceed it.
  if (model->sectionTableOffset + count * sectionHeaderSize > sizeOfHeaders) {
    return refuse(name, "its section table runs past its headers", error);
  }
  // The lowest address and file offset the next section may have. Headers of 0x400 bytes with a
  // section alignment of 0x1000 put the first section at 0x1000 or later in memory and at 0x400 or
  // later in the file.
  uint64_t nextAddress = alignUp(sizeOfHeaders, model->sectionAlignment);
  uint64_t nextOffset = sizeOfHeaders;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = model->sectionTableOffset + i * sectionHeaderSize;
    PeSection section;
    // A name of exactly eight bytes has no terminator, so the loop stops at eight or at the first
    // zero.
    for (size_t k = 0; k < 8 && image[at + k] != 0; ++k) section.name.push_back(static_cast<char>(image[at + k]));
    section.virtualSize = readU32(image, at + 8);
    // loadedAddress keeps the address the stub was linked with, while layout may change
    // virtualAddress. Directories and relocations are looked up by the former until layout ends.
    section.virtualAddress = section.loadedAddress = readU32(image, at + 12);
    section.rawSize = readU32(image, at + 16);
    section.rawOffset = readU32(image, at + 20);
    section.relocationsPointer = readU32(image, at + 24);
    section.lineNumbersPointer = readU32(image, at + 28);
    section.relocationCount = readU16(image, at + 32);
    section.lineNumberCount = readU16(image, at + 34);
    section.characteristics = readU32(image, at + 36);
    // A section without a name is reported by its position, counted from 1.
    const std::string which = "section " + (section.name.empty() ? std::to_string(i + 1) : section.name);
    if (section.virtualAddress < nextAddress || section.virtualAddress % model->sectionAlignment != 0) {
      return refuse(name, which + " is not laid out after the one before it in memory", error);
    }
    // A section without raw data occupies no file space, so its offset is ignored and nextOffset
    // stays.
    if (section.rawSize != 0) {
      if (section.rawOffset < nextOffset || section.rawSize % model->fileAlignment != 0) {
        return refuse(name, which + " is not laid out after the one before it in the file", error);
      }
      if (!fitsIn(image, section.rawOffset, section.rawSize)) return refuse(name, "truncated: " + which + " runs past the end of the file", error);
      section.data.assign(image.begin() + section.rawOffset, image.begin() + section.rawOffset + section.rawSize);
      nextOffset = static_cast<uint64_t>(section.rawOffset) + section.rawSize;
    }
    // Widened to 64 bits before adding, so a section near the top of the address space cannot wrap
    // and let the next one appear to follow it.
    nextAddress = alignUp(static_cast<uint64_t>(section.virtualAddress) + loadedSize(section), model->sectionAlignment);
    model->sections.push_back(std::move(section));
  }
  // The writer emits just the headers and the sections, so trailing bytes would be lost in a
  // rewrite. A plain read accepts them.
  if (forRewriting && image.size() > nextOffset) {
    return refuse(name, "it has data after its last section (a symbol table or appended data); use a stripped stub", error);
  }
  return true;
}

// Parses the resource tree into the model so that it can be edited and serialized again at another
// address. An image without resources is accepted here and leaves resourceSection unset, which
// finishWindowsStubTo refuses later.
bool readResources(const std::string &name, PeImage *model, std::string *error) {
  const PeDataDirectory resources = model->directories[directoryResources];
  if (resources.rva == 0 && resources.size == 0) return true;
  const int index = sectionHolding(*model, resources.rva);
  // Layout replaces the whole content of this section with the rewritten tree, so the tree has to
  // begin at the section's first byte.
  if (index < 0 || model->sections[index].loadedAddress != resources.rva) {
    return refuse(name, "its resources do not start a section of their own", error);
  }
  std::string reason;
  if (!readResourceTree(model->sections[index].data, resources.rva, &model->resources, &reason)) return refuse(name, reason, error);
  model->resourceSection = index;
  return true;
}

// Checks that the base relocations change nothing inside the sections from first on, which
// layout moves or rewrites; a relocation there would point at the old place or into new content.
bool checkRelocationsBefore(const PeImage &model, size_t first, const std::string &name, std::string *error) {
  const PeDataDirectory relocations = model.directories[directoryRelocations];
  if (relocations.size == 0) return true;
  const int index = sectionHolding(model, relocations.rva);
  if (index < 0) return refuse(name, "its base relocations lie outside every section", error);
  const PeSection &section = model.sections[index];
  const Bytes &data = section.data;
  // Directory addresses are relative to the image, so this turns the table's address into an index
  // into the section's own bytes.
  const uint32_t start = relocations.rva - section.loadedAddress;
  if (!fitsIn(data, start, relocations.size)) return refuse(name, "its base relocations run past their section", error);
  const uint32_t movingFrom = model.sections[first].loadedAddress;
  for (uint32_t at = start; at < start + relocations.size;) {
    if (!fitsIn(data, at, 8)) return refuse(name, "its base relocations are damaged", error);
    const uint32_t page = readU32(data, at);
    const uint32_t blockSize = readU32(data, at + 4);
    // A block size below 8 cannot even cover the block's header, and a size of 0 would keep the
    // loop at the same place forever.
    if (blockSize < 8 || !fitsIn(data, at, blockSize) || at + blockSize > start + relocations.size) {
      return refuse(name, "its base relocations are damaged", error);
    }
    // The two-byte entries follow the 8-byte block header. The top four bits are the type and the
    // low twelve the offset in the page: page 0x2000 with entry 0xA010 gives type 10 and target
    // 0x2010.
    for (uint32_t entry = at + 8; entry + 2 <= at + blockSize; entry += 2) {
      const uint16_t value = readU16(data, entry);
      const uint64_t target = static_cast<uint64_t>(page) + (value & 0x0FFF);
      // Type 0 is padding that rounds a block to four bytes and patches nothing, so its target
      // does not count.
      if ((value >> 12) != 0 && target >= movingFrom) {
        return refuse(name, "a base relocation points into section " + model.sections[first].name +
                                " or after it, which has to be rewritten", error);
      }
    }
    at += blockSize;
  }
  return true;
}

// Checks that nothing found by address lies in the sections from first on, except what layout
// updates: the resource and base-relocation directories.
bool checkMovable(const PeImage &model, size_t first, const std::string &name, std::string *error) {
  const int relocationSection = model.directories[directoryRelocations].size
                                    ? sectionHolding(model, model.directories[directoryRelocations].rva) : -1;
  // Both the region and the resource section get new content, which would wipe out a relocation
  // table stored in them.
  if (relocationSection >= 0 && (relocationSection == model.resourceSection ||
                                 model.sections[relocationSection].name == regionSectionName)) {
    return refuse(name, "its base relocations lie in a section that is rewritten", error);
  }
  for (size_t i = first; i < model.sections.size(); ++i) {
    const PeSection &section = model.sections[i];
    const bool movable = static_cast<int>(i) == model.resourceSection || static_cast<int>(i) == relocationSection ||
                         section.name == regionSectionName;
    // Code is refused even under an accepted name, because it reaches its data by relative
    // distances that a move would change.
    if (!movable || (section.characteristics & sectionCode)) {
      return refuse(name, "section " + section.name + " follows section " + model.sections[first].name +
                              " and would have to move; link the stub with " + regionSectionName +
                              ", the resources and the base relocations last", error);
    }
  }
  const uint32_t movingFrom = model.sections[first].loadedAddress;
  // Layout does not adjust the entry point, so it has to lie below everything that may move.
  if (model.entryPoint >= movingFrom) return refuse(name, "its entry point lies in a section that has to move", error);
  for (size_t k = 0; k < model.directories.size(); ++k) {
    // Resources and relocations are updated by layout. The security directory holds a file offset
    // and not an address, so comparing it with movingFrom would mean nothing.
    if (k == directoryResources || k == directoryRelocations || k == directorySecurity) continue;
    if (model.directories[k].size != 0 && model.directories[k].rva >= movingFrom) {
      return refuse(name, "its data directory " + std::to_string(k) + " lies in a section that has to move", error);
    }
  }
  return checkRelocationsBefore(model, first, name, error);
}

// Parses text as one version number: decimal, no leading zero, at most 65535.
bool parseVersionNumber(const std::string &text, uint16_t *number) {
  // Five digits at most keep the value under 100000, well inside 32 bits. A lone "0" passes, "01"
  // does not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Needed despite the length limit, as 65536 also has five digits.
  if (value > 65535) return false;
  *number = static_cast<uint16_t>(value);
  return true;
}

// Splits at the first three dots and gives the rest to the fourth number. "1.2.3" fails for want
// of a third dot, and "1.2.3.4.5" fails because "4.5" is not a number. On failure some entries of
// numbers may already be written.
bool parseImageVersion(const std::string &version, uint16_t numbers[4]) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = i < 3 ? version.find('.', start) : version.size();
    if (end == std::string::npos || !parseVersionNumber(version.substr(start, end - start), &numbers[i])) return false;
    start = end + 1;
  }
  return true;
}

// Reads the image leniently first, to find the region section, and only then with the stricter
// rules for rewriting. Thus a program without that section gets the message that it is not a stub,
// even if it is also signed or has appended data.
bool readRegionSection(const Bytes &image, const std::string &name, bool forRewriting, PeImage *model, int *region,
                       std::string *error) {
  // Any other program is first of all not a stub, whatever else would keep it from being rewritten.
  if (!readPeImage(image, name, model, error, false)) return false;
  *region = findSection(*model, regionSectionName);
  if (*region < 0) return refuse(name, std::string("is not a launcher stub (it has no ") + regionSectionName + " section)", error);
  // The second read rebuilds the model from the same bytes, so the sections come out in the same
  // order and the index in region still holds.
  return !forRewriting || readPeImage(image, name, model, error, true);
}

}  // namespace

bool looksLikePeImage(const Bytes &bytes) {
  // 0x40 bytes are enough to hold the four-byte offset at 0x3C that is read next.
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const uint32_t peOffset = readU32(bytes, 0x3C);
  return fitsIn(bytes, peOffset, 4) && bytes[peOffset] == 'P' && bytes[peOffset + 1] == 'E' && bytes[peOffset + 2] == 0 &&
         bytes[peOffset + 3] == 0;
}

bool isValidImageVersion(const std::string &version) {
  uint16_t numbers[4];
  return parseImageVersion(version, numbers);
}

// Fills the model from the headers and sections, checking each size before the reads that depend
// on it. With forRewriting it also refuses whatever a rewrite would lose or invalidate, and parses
// the resources. After a failure the model may be partly filled and is not to be used.
bool readPeImage(const Bytes &image, const std::string &name, PeImage *model, std::string *error, bool forRewriting) {
  *model = PeImage();
  if (!looksLikePeImage(image)) return refuse(name, "not a Windows executable (no MZ and PE headers)", error);
  model->peOffset = readU32(image, 0x3C);
  // The two extra bytes cover the magic number that opens the optional header and is read before
  // that header's size is checked.
  if (!fitsIn(image, model->peOffset + 4, coffHeaderSize + 2)) return refuse(name, "truncated: its headers end early", error);
  model->optionalHeaderOffset = model->peOffset + 4 + coffHeaderSize;
  const uint16_t machine = readU16(image, model->peOffset + 4);
  const uint16_t optionalSize = readU16(image, model->peOffset + 20);
  const uint16_t magic = readU16(image, model->optionalHeaderOffset);
  // Tested before the general mismatch so that a 32-bit build gets a message of its own.
  if (magic == magicPe32) return refuse(name, "a 32-bit (PE32) image; a stub is a 64-bit (PE32+) image", error);
  if (magic != magicPe32Plus || machine != machineAmd64) return refuse(name, "not a 64-bit x86 (PE32+) image", error);
  const size_t optional = model->optionalHeaderOffset;
  // The fixed fields end at byte 112, with the directory count in the last four, so this check
  // covers every fixed field read below.
  if (optionalSize < directoriesOffset || !fitsIn(image, optional, optionalSize)) {
    return refuse(name, "truncated: its optional header ends early", error);
  }
  const uint32_t directoryCount = readU32(image, optional + fieldDirectoryCount);
  // The list has to reach the base relocations, since the model's directories are later indexed by
  // fixed numbers without another check. The full 16 entries of 8 bytes need an optional header of
  // 112 + 128 = 240 bytes.
  if (directoryCount <= directoryRelocations || directoryCount > 16 || directoriesOffset + directoryCount * 8 > optionalSize) {
    return refuse(name, "its data directories are not the usual ones", error);
  }
  for (uint32_t k = 0; k < directoryCount; ++k) {
    model->directories.push_back({readU32(image, optional + directoriesOffset + k * 8), readU32(image, optional + directoriesOffset + k * 8 + 4)});
  }
  const PeDataDirectory security = model->directories[directorySecurity];
  // A signature covers the file's content, so rewriting the stub would invalidate it.
  if (forRewriting && (security.size != 0 || security.rva != 0)) {
    return refuse(name, "the stub is signed; pack an unsigned stub and sign the finished launcher", error);
  }
  model->sectionTableOffset = static_cast<uint32_t>(optional + optionalSize);
  model->fileAlignment = readU32(image, optional + fieldFileAlignment);
  model->sectionAlignment = readU32(image, optional + fieldSectionAlignment);
  model->entryPoint = readU32(image, optional + fieldEntryPoint);
  model->sizeOfImage = readU32(image, optional + fieldSizeOfImage);
  model->sizeOfInitializedData = readU32(image, optional + fieldSizeOfInitializedData);
  model->checksum = readU32(image, optional + fieldCheckSum);
  const uint32_t sizeOfHeaders = readU32(image, optional + fieldSizeOfHeaders);
  // Section alignment may not be smaller than file alignment, and excluding zero here also
  // protects the remainders taken in readSectionTable.
  if (!isPowerOfTwo(model->fileAlignment) || model->fileAlignment < 512 || model->fileAlignment > 65536 ||
      !isPowerOfTwo(model->sectionAlignment) || model->sectionAlignment < model->fileAlignment) {
    return refuse(name, "its file or section alignment is not one an image can have", error);
  }
  if (sizeOfHeaders > image.size()) return refuse(name, "truncated: its headers end early", error);
  // The headers are kept whole. The writer patches the fields that changed and passes the other
  // bytes through as they were.
  model->headers.assign(image.begin(), image.begin() + sizeOfHeaders);
  if (!readSectionTable(image, name, sizeOfHeaders, forRewriting, model, error)) return false;
  // A plain read leaves the resources unparsed, so an odd resource tree does not keep
  // readWindowsRegion from its section.
  return !forRewriting || readResources(name, model, error);
}

bool layOutPeImage(PeImage *model, const std::string &name, std::string *error) {
  size_t first = 0;
  while (first < model->sections.size() && !model->sections[first].resized) ++first;
  if (first == model->sections.size()) return true;
  if (!checkMovable(*model, first, name, error)) return false;

  // The sections that hold the directories layout updates, found by the addresses they had.
  int directorySections[2] = {-1, -1};
  const int updatedDirectories[2] = {directoryResources, directoryRelocations};
  for (int k = 0; k < 2; ++k) {
    const PeDataDirectory directory = model->directories[updatedDirectories[k]];
    if (directory.size != 0) directorySections[k] = sectionHolding(*model, directory.rva);
  }

  // Nothing before the first resized section changes, so it keeps its address and file offset.
  uint64_t address = model->sections[first].loadedAddress;
  uint64_t offset = alignUp(model->headers.size(), model->fileAlignment);
  for (size_t i = 0; i < first; ++i) {
    const PeSection &section = model->sections[i];
    if (section.rawSize) offset = alignUp(static_cast<uint64_t>(section.rawOffset) + section.rawSize, model->fileAlignment);
  }
  if (model->sections[first].rawSize) offset = model->sections[first].rawOffset;
  int64_t initializedDataChange = 0;
  for (size_t i = first; i < model->sections.size(); ++i) {
    PeSection &section = model->sections[i];
    section.virtualAddress = static_cast<uint32_t>(address);
    if (static_cast<int>(i) == model->resourceSection) section.data = writeResourceTree(model->resources, section.virtualAddress);
    if (section.name == regionSectionName && section.virtualAddress != section.loadedAddress) {
      return refuse(name, std::string("section ") + regionSectionName + " would have to move; link the stub with it before the resources", error);
    }
    // The region's bytes start on a page of the file as well as of memory, so a loader can map
    // them from the file instead of reading them whole at every start (Wine reads a section
    // whose file offset is off a page: all of a large block, every time).
    if (section.name == regionSectionName) offset = alignUp(offset, imagePageSize);
    const uint32_t oldRawSize = section.rawSize;
    const uint64_t contentSize = section.data.size() + section.tailLength;
    if (section.resized || static_cast<int>(i) == model->resourceSection) {
      if (contentSize == 0) return refuse(name, "section " + section.name + " would be empty", error);
      if (contentSize > 0xFFFFFFFFu) return refuse(name, "the finished image would be larger than 4 GiB", error);
      section.virtualSize = static_cast<uint32_t>(contentSize);
    }
    const uint64_t rawSize = alignUp(contentSize, model->fileAlignment);
    if (address + loadedSize(section) > 0xFFFFFFFFu - model->sectionAlignment || offset + rawSize > 0xFFFFFFFFu) {
      return refuse(name, "the finished image would be larger than 4 GiB", error);
    }
    section.rawSize = static_cast<uint32_t>(rawSize);
    section.rawOffset = rawSize ? static_cast<uint32_t>(offset) : 0;
    // A tail is padded by the writer, after it.
    if (section.tailLength == 0) section.data.resize(rawSize, 0);
    if (section.characteristics & sectionInitializedData) initializedDataChange += int64_t(section.rawSize) - oldRawSize;
    address = alignUp(address + loadedSize(section), model->sectionAlignment);
    offset += rawSize;
  }
  model->sizeOfImage = static_cast<uint32_t>(address);
  model->sizeOfInitializedData = static_cast<uint32_t>(model->sizeOfInitializedData + initializedDataChange);
  for (int k = 0; k < 2; ++k) {
    const int index = directorySections[k];
    if (index < static_cast<int>(first)) continue;
    PeDataDirectory &directory = model->directories[updatedDirectories[k]];
    const PeSection &section = model->sections[index];
    directory.rva = section.virtualAddress + (directory.rva - section.loadedAddress);
    if (updatedDirectories[k] == directoryResources) directory.size = section.virtualSize;
  }
  for (PeSection &section : model->sections) section.loadedAddress = section.virtualAddress;
  return true;
}

Bytes writePeImage(const PeImage &model) {
  Bytes out;
  ImageSink sink;
  sink.memory = &out;
  writePeImageTo(model, nullptr, sink);
  return out;
}

// Writes the laid-out model strictly forward: patched headers, then raw data by file offset, and
// the checksum at the end. The tail file supplies the bytes of a section that has a tailLength, so
// large content need not be in memory. On failure the sink may hold a partial image.
bool writePeImageTo(const PeImage &model, FILE *tail, ImageSink &sink) {
  Bytes headers = model.headers;
  const size_t optional = model.optionalHeaderOffset;
  storeU32(&headers, optional + fieldSizeOfInitializedData, model.sizeOfInitializedData);
  storeU32(&headers, optional + fieldSizeOfImage, model.sizeOfImage);
  // The checksum is not known yet, and its own field counts as zero in the sum.
  storeU32(&headers, optional + fieldCheckSum, 0);
  for (size_t k = 0; k < model.directories.size(); ++k) {
    storeU32(&headers, optional + directoriesOffset + k * 8, model.directories[k].rva);
    storeU32(&headers, optional + directoriesOffset + k * 8 + 4, model.directories[k].size);
  }
  for (size_t i = 0; i < model.sections.size(); ++i) {
    const PeSection &section = model.sections[i];
    const size_t at = model.sectionTableOffset + i * sectionHeaderSize;
    // Clears the bytes after a short name, so nothing of the stub's header remains there.
    for (size_t k = 0; k < 8; ++k) headers[at + k] = k < section.name.size() ? static_cast<unsigned char>(section.name[k]) : 0;
    storeU32(&headers, at + 8, section.virtualSize);
    storeU32(&headers, at + 12, section.virtualAddress);
    storeU32(&headers, at + 16, section.rawSize);
    storeU32(&headers, at + 20, section.rawOffset);
    storeU32(&headers, at + 24, section.relocationsPointer);
    storeU32(&headers, at + 28, section.lineNumbersPointer);
    storeU16(&headers, at + 32, section.relocationCount);
    storeU16(&headers, at + 34, section.lineNumberCount);
    storeU32(&headers, at + 36, section.characteristics);
  }
  if (!putBytes(sink, headers.data(), headers.size())) return false;
  // The sections' raw data in file order, zeros in any gap between them.
  std::vector<size_t> order;
  for (size_t i = 0; i < model.sections.size(); ++i) {
    if (model.sections[i].rawSize) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return model.sections[a].rawOffset < model.sections[b].rawOffset; });
  for (size_t i : order) {
    const PeSection &section = model.sections[i];
    // The sink has already passed this offset, and writing on would shift the data away from where
    // its header says it is. This catches an overlap with the headers too.
    if (section.rawOffset < sink.written) {
      sink.error = "section " + section.name + " overlaps the one before it";
      return false;
    }
    if (!putZeros(sink, section.rawOffset - sink.written)) return false;
    // Never more than rawSize, so data longer than the section's place in the file cannot run into
    // the next one.
    const size_t own = std::min<size_t>(section.data.size(), section.rawSize);
    if (!putBytes(sink, section.data.data(), own)) return false;
    uint64_t done = own;
    if (section.tailLength > 0) {
      if (tail == nullptr || !putFileBytes(sink, tail, section.tailLength)) {
        if (tail == nullptr) sink.error = "section " + section.name + " has no content for its tail";
        return false;
      }
      done += section.tailLength;
    }
    // Fills up to the file alignment. Own data of 0x100 bytes and a tail of 0x250 in a raw size of
    // 0x400 leave 0xB0 zeros.
    if (done < section.rawSize && !putZeros(sink, section.rawSize - done)) return false;
  }
  // Goes back to the field left at zero, once all the bytes the sum covers are written.
  return storeU32At(sink, optional + fieldCheckSum, sinkChecksum(sink));
}

// Adds the image as little-endian 16-bit words, folds each carry back in and adds the length at
// the end. With the field elsewhere, the bytes 01 02 03 give 0x0201 + 0x0003 = 0x0204, plus 3 is
// 0x0207.
uint32_t computePeChecksum(const Bytes &image, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    const auto byteAt = [&](size_t at) -> uint32_t {
      // The four checksum bytes count as zero, so the result is the same whether or not the field
      // is filled in. A missing last byte of an odd length also counts as zero.
      const bool inField = at >= checksumOffset && at < checksumOffset + 4;
      return at < image.size() && !inField ? image[at] : 0;
    };
    sum += byteAt(i) | byteAt(i + 1) << 8;
    // Folding at each step keeps the sum within 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

// The in-memory form of finishWindowsStubTo, without a tail. On failure out is emptied, so the
// caller never holds part of an image.
bool finishWindowsStub(const Bytes &stub, const std::string &stubName, const WindowsStubFinish &finish, Bytes *out,
                       std::string *error) {
  out->clear();
  ImageSink sink;
  sink.memory = out;
  if (finishWindowsStubTo(stub, stubName, finish, nullptr, 0, sink, error)) return true;
  out->clear();
  return false;
}

bool finishWindowsStubTo(const Bytes &stub, const std::string &stubName, const WindowsStubFinish &finish, FILE *tail,
                         uint64_t tailLength, ImageSink &sink, std::string *error) {
  uint16_t numbers[4];
  if (!parseImageVersion(finish.version, numbers)) {
    return refuse("--version \"" + finish.version + "\"", "not four dot-separated numbers from 0 to 65535 without leading zeros, such as 1.2.3.4", error);
  }
  std::u16string company, product, version;
  if (!utf8ToUtf16(finish.company.c_str(), &company)) return refuse("--company", "not valid UTF-8", error);
  if (!utf8ToUtf16(finish.product.c_str(), &product)) return refuse("--product", "not valid UTF-8", error);
  utf8ToUtf16(finish.version.c_str(), &version);
  if (versionInfoSize(company, product, version) > versionInfoSizeMax) {
    return refuse("--company, --product and --version", "too long for the version resource, whose 16-bit lengths count at most " +
                                                          std::to_string(versionInfoSizeMax) + " bytes", error);
  }
  std::vector<IconImage> icons;
  if (finish.icon && !readIconFile(*finish.icon, finish.iconName, &icons, error)) return false;

  PeImage model;
  int region = -1;
  if (!readRegionSection(stub, stubName, true, &model, &region, error)) return false;
  if (finish.region.empty()) return refuse(stubName, std::string("nothing to write into section ") + regionSectionName, error);
  if (model.resourceSection < 0) return refuse(stubName, "it has no resources (a stub carries its manifest)", error);

  PeSection &regionSection = model.sections[region];
  regionSection.data = finish.region;
  regionSection.tailLength = tailLength;
  regionSection.resized = true;
  // The region is constant data: readable, never written or run.
  regionSection.characteristics = sectionInitializedData | sectionRead;
  replaceVersionResource(&model.resources, buildVersionInfo(numbers, company, product, version));
  if (finish.icon) replaceIconResources(&model.resources, icons);
  // Without the element Windows runs a program as its invoker, which then needs no manifest.
  const bool asInvoker = (finish.executionLevel.empty() || finish.executionLevel == "asInvoker") &&
                         finish.uiAccess != "true";
  if (!finish.executionLevel.empty() || !finish.uiAccess.empty()) {
    bool found = false;
    for (ResourceItem &item : model.resources.items) {
      if (item.type.isName || item.type.number != resourceTypeManifest) continue;
      std::string level, uiAccess, reason;
      found = readExecutionLevel(item.data, &level, &uiAccess);
      if (!found && asInvoker) continue;
      if (!writeExecutionLevel(&item.data, finish.executionLevel.empty() ? level : finish.executionLevel,
                               finish.uiAccess, &reason)) {
        return refuse(stubName, reason, error);
      }
    }
    if (!found && !asInvoker) {
      return refuse(stubName, "it has no manifest with a requestedExecutionLevel to ask for " +
                                  (finish.executionLevel.empty() ? "uiAccess" : finish.executionLevel) + " in", error);
    }
  }
  model.sections[model.resourceSection].resized = true;

  if (!layOutPeImage(&model, stubName, error)) return false;
  if (writePeImageTo(model, tail, sink)) return true;
  *error = sink.error;
  return false;
}

bool readWindowsRegion(const Bytes &image, const std::string &name, Bytes *region, std::string *error) {
  region->clear();
  PeImage model;
  int index = -1;
  if (!readRegionSection(image, name, false, &model, &index, error)) return false;
  const PeSection &section = model.sections[index];
  // What the file holds of the loaded section: a virtual size beyond it is only a claim (a stub's
  // region, and a finished launcher's, lie whole in its raw data).
  region->assign(section.data.begin(), section.data.begin() + std::min<size_t>(section.data.size(), section.virtualSize));
  return true;
}
